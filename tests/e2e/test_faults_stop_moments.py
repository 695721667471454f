"""Stop signals at the moments that have no main loop to end.

- While the window opens: the display server does not answer (its process is stopped), so the
  program waits in its connection to it; SIGTERM ends it at once with exit status 0, before any
  settings are read: nothing is sent to the receiver and an earlier log is left as it was.
- In the fatal error report's key wait, with a pseudo-terminal as standard input and output (so
  the wait happens): SIGTERM ends the wait and the program, with exit status 1."""

import os
import pty
import select
import signal
import subprocess
import threading
import time

from harness import Session, check, main
from logmodel import Parallel

OLD_LOG = b"UTC,EFC,PPS\r\n201207041530,+0012345,+2.50E-09\r\n"
SETTLE_SECONDS = 1.0
PROMPT = b"Hit any key to return to system"


class FrozenDisplaySession(Session):
    """The display server is stopped just before the program starts."""

    def start_program(self):
        os.kill(self.xvfb.process.pid, signal.SIGSTOP)
        super().start_program()

    def thaw(self):
        if self.xvfb.process:
            os.kill(self.xvfb.process.pid, signal.SIGCONT)


class TerminalSession(Session):
    """The program's standard input, output and error are one pseudo-terminal."""

    def start_program(self):
        master, slave = pty.openpty()
        self.master = master
        self.output = b""
        self.started_at = time.time()
        self.process = subprocess.Popen(
            [os.path.join(self.bin_dir, self.program)], cwd=self.folder, env=self.env(),
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.2)
                if ready:
                    chunk = os.read(self.master, 4096)
                    if not chunk:
                        return
                    self.output += chunk
                elif self.process.poll() is not None:
                    return
            except OSError:
                return  # the far side is closed

    def stdout(self):
        return self.output.decode("latin-1")


def while_the_window_opens(bin_dir):
    def old_log(folder):
        with open(os.path.join(folder, "z3801.log"), "wb") as f:
            f.write(OLD_LOG)

    s = FrozenDisplaySession(bin_dir, "quillet", prepare=old_log)
    with s:
        try:
            time.sleep(SETTLE_SECONDS)
            check(s.running(), "quillet ended before the signal:\n%s" % s.stdout())
            s.signal(signal.SIGTERM)
            started = time.time()
            status = s.wait_exit(timeout=5)
            took = time.time() - started
            check(status == 0, "while the window opens: status %d, not 0" % status)
            check(took < 2, "while the window opens: ended %.2f s after SIGTERM" % took)
            check(s.sim.received_bytes() == b"", "sent: %r" % s.sim.received_bytes())
            check(s.read_file("z3801.log") == OLD_LOG, "the earlier log changed")
            print("SIGTERM while the window opens: ended after %.2f s" % took)
        finally:
            s.thaw()


def in_the_key_wait(bin_dir):
    with TerminalSession(bin_dir, "quillet", settings=None, simulator=False) as s:
        s.wait_for(lambda: PROMPT in s.output or not s.running(), 15, "the key wait")
        check(s.running(), "quillet did not wait for a key:\n%s" % s.stdout())
        time.sleep(SETTLE_SECONDS)  # past the pause, into the wait itself
        check(s.running(), "quillet ended without a key:\n%s" % s.stdout())
        s.signal(signal.SIGTERM)
        started = time.time()
        status = s.wait_exit(timeout=5)
        took = time.time() - started
        check(status == 1, "in the key wait: status %d, not 1" % status)
        check(took < 2, "in the key wait: ended %.2f s after SIGTERM" % took)
        check("File not found in module Quillet  at address " in s.stdout(),
              "no report line:\n%s" % s.stdout())
        print("SIGTERM in the key wait: ended after %.2f s" % took)


def test(bin_dir):
    Parallel(lambda case: case[1](bin_dir), [("while the window opens", while_the_window_opens),
                                               ("in the key wait", in_the_key_wait)]).go()


if __name__ == "__main__":
    main(test)
