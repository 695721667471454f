"""Tessel in a real window, fed by the test itself on a pseudo-terminal: a long page of wide lines,
then a short page of narrow ones. The window then shows the short page and nothing else: every
cell outside its text is plain cream, every character of it has ink."""

import os
import select
import time
import tty

from harness import ESC, TESSEL_CREAM, TESSEL_OLIVE, Session, check, main

SETTINGS = b"1\r\n19200\r\n2\r\n"  # a tick every 2 s
QUERY = b":SYST:STAT?\r"
PROMPT = b"scpi > "
ROWS, COLUMNS = 30, 80
BYTES_PER_SECOND = 1920  # the receiver's pace at 19200 bit/s, well inside the receive queue


def answer(lines):
    return b":SYST:STAT?\r\n" + b"".join(line + b"\r\n" for line in lines) + PROMPT


LONG_PAGE = [(b"%02d " % i) + b"W" * 76 for i in range(1, 28)]
SHORT_PAGE = [b"short %d" % i for i in range(1, 6)]


class Receiver:
    """The master side of a pseudo-terminal whose slave is linked as COM1."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        self.heard = b""

    def link(self, folder):
        os.symlink(self.path, os.path.join(folder, "COM1"))

    def wait_for_query(self, count, timeout):
        deadline = time.time() + timeout
        while self.heard.count(QUERY) < count:
            check(time.time() < deadline, "no status query %d: heard %r" % (count, self.heard))
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                self.heard += os.read(self.master, 256)

    def send(self, data):
        chunk = 64
        for i in range(0, len(data), chunk):
            os.write(self.master, data[i:i + chunk])
            time.sleep(chunk / BYTES_PER_SECOND)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def test(bin_dir):
    receiver = Receiver()
    try:
        with Session(bin_dir, "tessel", settings=SETTINGS, simulator=False,
                     prepare=receiver.link) as s:
            s.window_id()
            receiver.wait_for_query(1, 10)
            receiver.send(answer(LONG_PAGE))
            receiver.wait_for_query(2, 10)
            receiver.send(answer(SHORT_PAGE))
            time.sleep(0.5)  # drawn and presented
            shot = s.screenshot(save_as=s.path("short-page.png"))

            shown = [b":SYST:STAT?"] + SHORT_PAGE + [b"scpi >"]
            wrong = []
            for r in range(1, ROWS + 1):
                text = shown[r - 1] if r <= len(shown) else b""
                for k in range(1, COLUMNS + 1):
                    ink = k <= len(text) and text[k - 1:k] != b" "
                    colours = shot.cell_colours(r, k)
                    if ink and TESSEL_OLIVE not in colours:
                        wrong.append((r, k, "ink expected", colours))
                    elif not ink and colours != {TESSEL_CREAM}:
                        wrong.append((r, k, "blank expected", colours))
            check(not wrong, "cells differ from the short page (%d), first: %r" %
                  (len(wrong), wrong[:5]))
            s.press(ESC)
            check(s.wait_exit() == 0, "ESC ends Tessel with status 0")
    finally:
        receiver.close()


if __name__ == "__main__":
    main(test)
