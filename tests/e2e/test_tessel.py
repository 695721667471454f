"""Tessel against the simulator: "*CLS" once at start, ":SYST:STAT?" at every tick, and after the
second status page the window shows, cell by cell, what the receiver sent (dark olive ink on pale
cream), written over the first page with each line end blanking the rest of its row and the prompt
everything below it; ESC ends it with status 0 and nothing more sent."""

import time

from harness import ESC, TESSEL_CREAM, TESSEL_OLIVE, Session, check, main

INTERVAL = 4  # seconds; a page takes about 0.9 s at 19200 bit/s, so ticks never cut one short
SETTINGS = b"1\r\n19200\r\n%d\r\n" % INTERVAL  # three items: all Tessel reads
QUERY = b":SYST:STAT?"
PROMPT = b"scpi > "
ROWS, COLUMNS = 30, 80


class Screen:
    """The text grid as the display surface keeps it, for the bytes a receiver sends."""

    def __init__(self):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row, self.column = 1, 1

    def scroll(self):
        del self.cells[0]
        self.cells.insert(ROWS - 2, [" "] * COLUMNS)  # row 30 stays where it is

    def line_end(self):
        self.column = 1
        if self.row <= 28:
            self.row += 1
        else:
            self.scroll()
            self.row = 29

    def blank(self, row, column):
        """Row `row` from `column` to its end."""
        for k in range(column, COLUMNS + 1):
            self.cells[row - 1][k - 1] = " "

    def blank_below_prompt(self):
        if self.row > ROWS - 1:
            return
        self.blank(self.row, self.column)
        for r in range(self.row + 1, ROWS):
            self.blank(r, 1)

    def put(self, ch):
        if self.column == COLUMNS + 1:
            self.line_end()
        self.cells[self.row - 1][self.column - 1] = ch
        self.column += 1

    def write_byte(self, b):
        if self.column == COLUMNS + 1:
            self.line_end()  # a one-character text does not fit a full line
        if b == 13:
            self.blank(self.row, self.column)
            self.line_end()
        elif b == 10:
            self.line_end()
        elif b == 9:
            self.put(" ")
            while self.column % 8 != 1:
                self.put(" ")
        elif b == 12:
            for r in range(ROWS - 1):
                self.cells[r] = [" "] * COLUMNS
            self.row, self.column = 1, 1
        elif b == 11:
            self.row, self.column = 1, 1
        elif b == 7:
            pass  # the bell
        elif b in (28, 29, 30, 31):
            raise AssertionError("the simulator's page holds control byte %d" % b)
        else:
            self.put(chr(b))


def expected_screen(sent):
    """The screen after the first tick's clear, from the echo of the first query on."""
    start = sent.find(QUERY)
    check(start >= 0, "no echo of the status query")
    screen = Screen()
    tail = b""
    for b in sent[start:]:
        tail = (tail + bytes([b]))[-7:]
        if b != 10:
            screen.write_byte(b)
        if tail == PROMPT:
            screen.blank_below_prompt()
            screen.row, screen.column = 1, 1
    return screen


def pages_complete(sent):
    start = sent.find(QUERY)
    return 0 if start < 0 else sent[start:].count(PROMPT)


def test(bin_dir):
    with Session(bin_dir, "tessel", settings=SETTINGS) as s:
        s.wait_for(lambda: pages_complete(s.sim.sent_bytes()) >= 2, 4 * INTERVAL, "two status pages")
        time.sleep(0.5)  # the last bytes drawn and presented
        before = s.sim.sent_bytes()
        shot = s.screenshot(save_as=s.path("second-page.png"))
        check(s.sim.sent_bytes() == before, "the receiver kept sending during the screenshot")

        screen = expected_screen(before)
        wrong = []
        for r in range(1, ROWS + 1):
            for k in range(1, COLUMNS + 1):
                colours = shot.cell_colours(r, k)
                if screen.cells[r - 1][k - 1] == " ":
                    if colours != {TESSEL_CREAM}:
                        wrong.append((r, k, "blank expected", colours))
                elif TESSEL_OLIVE not in colours or not colours <= {TESSEL_CREAM, TESSEL_OLIVE}:
                    wrong.append((r, k, screen.cells[r - 1][k - 1], colours))
        check(not wrong, "cells differ from the page sent (%d), first: %r" % (len(wrong), wrong[:5]))
        check("".join(screen.cells[0]).startswith(":SYST:STAT?"), "the echo belongs on row 1")

        commands = s.sim.commands()
        texts = [c for _, c in commands]
        check(texts[0] == "*CLS" and texts.count("*CLS") == 1, "one *CLS first: %r" % texts)
        check(set(texts[1:]) == {":SYST:STAT?"} and len(texts) >= 3, "queries: %r" % texts)
        # The first query one interval after start-up, each later one an interval after it.
        gaps = [b - a for (a, _), (b, _) in zip(commands[1:], commands[2:])]
        check(all(abs(g - INTERVAL) < 0.5 for g in gaps), "query spacing %r" % gaps)
        check(abs(commands[1][0] - commands[0][0] - INTERVAL) < 1.0, "first tick late or early")

        s.press(ESC)
        check(s.wait_exit() == 0, "ESC should end Tessel with status 0")
        after = [c for _, c in s.sim.commands()]
        check(after[len(texts):] in ([], [":SYST:STAT?"]), "ESC sends nothing: %r" % after)


if __name__ == "__main__":
    main(test)
