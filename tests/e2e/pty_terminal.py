"""One of the real programs on a pseudo-terminal of the test's own, for what tmux hides: the exact
bytes written, the terminal's modes (termios) after the program has gone, a terminal that does not
answer its questions, and one that nobody reads (its queue filled and left full, as a stalled SSH
link or a paused pane leaves it).

    with PtyProgram(bin_dir, "quillet", ["--terminal"], folder) as p:
        p.read_until(b"\\x1b[?1049h", 10)
        p.process.send_signal(signal.SIGTERM)
        assert p.wait_exit(10) == 0
"""

import fcntl
import os
import select
import struct
import subprocess
import termios
import time

from harness import TestFailure

ROWS, COLUMNS = 30, 80


class PtyProgram:
    def __init__(self, bin_dir, program, args, folder, env=None, size=(COLUMNS, ROWS)):
        self.bin_dir = bin_dir
        self.command = [os.path.join(bin_dir, program)] + list(args)
        self.folder = folder
        self.extra_env = env or {}
        self.size = size
        self.output = b""
        self.master = self.slave = None
        self.process = None

    def __enter__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", self.size[1], self.size[0], 0, 0))
        self.before = termios.tcgetattr(self.slave)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "COLORTERM", "TMUX")}
        env.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "SDL_AUDIODRIVER": "dummy"})
        env.update(self.extra_env)
        env = {k: v for k, v in env.items() if v is not None}

        def controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(self.command, cwd=self.folder, env=env, stdin=self.slave,
                                        stdout=self.slave, stderr=self.slave,
                                        start_new_session=True, preexec_fn=controlling_terminal)
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.master, self.slave):
            os.close(fd)
        return False

    def read_some(self, timeout):
        """What the program wrote within timeout seconds (b"" when nothing)."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return b""
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: the program and its terminal are gone
            return b""
        self.output += chunk
        return chunk

    def read_until(self, wanted, timeout):
        deadline = time.time() + timeout
        while wanted not in self.output:
            if time.time() > deadline:
                raise TestFailure("timed out waiting for %r; got %r" % (wanted, self.output[-300:]))
            self.read_some(0.05)

    def read_for(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.read_some(0.05)

    def answer(self, text):
        os.write(self.master, text)

    def fill_queue(self):
        """Fills the terminal's output queue through the program's side, as a reader that stopped
        leaves it: from now on the program's writes find no room until the test reads again."""
        fd = os.open(os.ttyname(self.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            # The kernel moves queued bytes on to the reading side's buffer a moment later: fill
            # until no room comes back.
            for _ in range(10):
                try:
                    while True:
                        os.write(fd, b"\0" * 4096)
                except BlockingIOError:
                    time.sleep(0.02)
        finally:
            os.close(fd)

    def wait_exit(self, timeout, reading=True):
        """The exit status (negative: the signal); fails the test when the program does not end
        in time (then it is killed)."""
        deadline = time.time() + timeout
        while self.process.poll() is None:
            if time.time() > deadline:
                self.process.kill()
                self.process.wait()
                raise TestFailure("%s did not end within %s s" % (self.command[0], timeout))
            if reading:
                self.read_some(0.05)
            else:
                time.sleep(0.05)
        self.read_for(0.2)
        return self.process.returncode

    def read_rest(self):
        """Once the program has gone: everything still queued."""
        while self.read_some(0.1):
            pass
        return self.output

    def modes_given_back(self):
        """The faults in the terminal's modes now, against those it had before (empty: none)."""
        now = termios.tcgetattr(self.slave)
        faults = []
        for name, index, flags in (("lflag", 3, ("ECHO", "ICANON", "ISIG", "IEXTEN")),
                                   ("oflag", 1, ("OPOST",)), ("iflag", 0, ("ICRNL", "IXON"))):
            for flag in flags:
                bit = getattr(termios, flag)
                if (now[index] & bit) != (self.before[index] & bit):
                    faults.append("%s %s" % (flag, "on" if now[index] & bit else "off"))
        return faults

