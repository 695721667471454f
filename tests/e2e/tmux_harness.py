"""End-to-end tests in a text terminal: a private tmux server (its own socket, -L) with one 80x30
pane and no status line, DISPLAY and WAYLAND_DISPLAY unset, one of the real programs started in it
against the receiver simulator in a scratch folder; the pane read back with capture-pane (its text,
and with -e its colours), keys sent with send-keys, the pane resized, the exit status read from the
dead pane (remain-on-exit).

    from tmux_harness import TmuxSession

    with TmuxSession(bin_dir, "tessel", args=["--terminal"]) as t:
        t.wait_for_text("Receiver Status", 20)
        t.keys("Escape")
        assert t.wait_exit() == 0
"""

import itertools
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from harness import Simulator, TestFailure, check, wait_for

ROWS, COLUMNS = 30, 80
_counter = itertools.count()


class Cell:
    def __init__(self, char, fg, bg):
        self.char, self.fg, self.bg = char, fg, bg

    def __repr__(self):
        return "Cell(%r, %r, %r)" % (self.char, self.fg, self.bg)


def parse_colours(lines):
    """capture-pane -e lines as rows of Cells; a colour is ("rgb", (r, g, b)), ("index", n) or
    None for the terminal's default."""
    rows = []
    fg = bg = None
    for line in lines:
        cells = []
        i = 0
        while i < len(line):
            if line[i] == "\x1b" and line[i + 1:i + 2] == "[":
                end = i + 2
                while end < len(line) and not ("@" <= line[end] <= "~"):
                    end += 1
                if end < len(line) and line[end] == "m":
                    fg, bg = _sgr(line[i + 2:end], fg, bg)
                i = end + 1
                continue
            cells.append(Cell(line[i], fg, bg))
            i += 1
        rows.append(cells)
    return rows


def _sgr(params, fg, bg):
    numbers = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
    k = 0
    while k < len(numbers):
        n = numbers[k]
        if n == 0:
            fg = bg = None
        elif n in (38, 48) and k + 1 < len(numbers):
            if numbers[k + 1] == 5 and k + 2 < len(numbers):
                colour = ("index", numbers[k + 2])
                k += 2
            elif numbers[k + 1] == 2 and k + 4 < len(numbers):
                colour = ("rgb", tuple(numbers[k + 2:k + 5]))
                k += 4
            else:
                colour = None
            if n == 38:
                fg = colour
            else:
                bg = colour
        elif 30 <= n <= 37:
            fg = ("index", n - 30)
        elif 90 <= n <= 97:
            fg = ("index", n - 82)
        elif 40 <= n <= 47:
            bg = ("index", n - 40)
        elif 100 <= n <= 107:
            bg = ("index", n - 92)
        elif n == 39:
            fg = None
        elif n == 49:
            bg = None
        k += 1
    return fg, bg


CUBE = [0, 95, 135, 175, 215, 255]


def indexed_rgb(index):
    if index >= 232:
        g = 8 + 10 * (index - 232)
        return (g, g, g)
    i = index - 16
    return (CUBE[i // 36], CUBE[i // 6 % 6], CUBE[i % 6])


def nearest256(rgb):
    """The colour 16..255 nearest by squared distance (the first of equals), as the program picks."""
    def distance(i):
        return sum((a - b) ** 2 for a, b in zip(rgb, indexed_rgb(i)))
    return min(range(16, 256), key=distance)


class TmuxSession:
    """A scratch folder with Z3815A.SET, the simulator on COM1 and the program in a tmux pane.

    settings: bytes of Z3815A.SET or None for no file; args: the program's options; env: extra
    variables for the program (COLORTERM, ...); stderr_to: a file name in the folder for the
    program's standard error, or None to leave it on the terminal; before: a shell command run
    in the pane just before the program (what the user's screen shows when it starts)."""

    def __init__(self, bin_dir, program, args=(), settings=b"1\r\n9600\r\n1\r\n0\r\n", env=None,
                 sim_args=(), simulator=True, stderr_to="program.stderr", size=(COLUMNS, ROWS),
                 before=None):
        self.bin_dir = bin_dir
        self.program = program
        self.args = list(args)
        self.settings = settings
        self.extra_env = env or {}
        self.sim_args = sim_args
        self.want_simulator = simulator
        self.stderr_to = stderr_to
        self.size = size
        self.before = before
        self.socket = "monitor-e2e-%d-%d" % (os.getpid(), next(_counter))
        self.folder = None
        self.sim = None

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def tmux(self, *args, check_status=True):
        env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run(["tmux", "-L", self.socket, "-f", self.config] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        if check_status and result.returncode != 0:
            raise TestFailure("tmux %s: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
        return result.stdout.decode("utf-8", errors="replace")

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="monitor-tmux-")
        self.config = os.path.join(self.folder, "tmux.conf")
        with open(self.config, "w") as f:
            f.write('set -g default-terminal "tmux-256color"\n'
                    "set -g status off\n")
        if self.settings is not None:
            with open(os.path.join(self.folder, "Z3815A.SET"), "wb") as f:
                f.write(self.settings)
        if self.want_simulator:
            self.sim = Simulator(self.bin_dir, self.folder, self.sim_args).start()
        variables = " ".join("%s=%s" % (k, shlex.quote(str(v))) for k, v in self.extra_env.items())
        command = "cd %s && %senv -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 %s %s %s" % (
            shlex.quote(self.folder), self.before + "; " if self.before else "", variables,
            shlex.quote(os.path.join(self.bin_dir, self.program)),
            " ".join(shlex.quote(str(a)) for a in self.args))
        if self.stderr_to:
            command += " 2>%s" % shlex.quote(os.path.join(self.folder, self.stderr_to))
        command += "; echo $? > exit-status; exec sleep 3600"
        self.tmux("new-session", "-d", "-x", str(self.size[0]), "-y", str(self.size[1]), command)
        return self

    def __exit__(self, kind, value, tb):
        self.tmux("kill-server", check_status=False)
        if self.sim:
            self.sim.stop()
        if kind is not None:
            print("scratch folder kept: %s" % self.folder, file=sys.stderr)
            if self.folder:
                try:
                    print("pane:\n" + self.text(), file=sys.stderr)
                except Exception:
                    pass
        elif self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    # -- the pane ----------------------------------------------------------------------------
    def lines(self, escapes=False):
        out = self.tmux("capture-pane", "-p", "-N", *(["-e"] if escapes else []))
        lines = out.split("\n")
        return lines[:-1] if lines and lines[-1] == "" else lines

    def text(self):
        return "\n".join(self.lines())

    def row(self, row):
        """Row 1..30 as text, padded to the pane's width."""
        lines = self.lines()
        line = lines[row - 1] if row - 1 < len(lines) else ""
        return line.ljust(self.size[0])

    def cells(self):
        return parse_colours(self.lines(escapes=True))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def resize(self, columns, rows):
        self.tmux("resize-window", "-x", str(columns), "-y", str(rows))

    def flag(self, name):
        return self.tmux("display-message", "-p", "#{%s}" % name).strip()

    def program_pid(self):
        """The program's process id, while it runs (the pane's shell is its parent)."""
        shell = int(self.flag("pane_pid"))
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            children = f.read().split()
        check(len(children) == 1, "the pane's shell runs one program: %r" % children)
        return int(children[0])

    def running(self):
        return not os.path.exists(self.path("exit-status"))

    def wait_exit(self, timeout=15):
        """The program's exit status (128 + n after signal n)."""
        def ended():
            return os.path.exists(self.path("exit-status")) and self.read_status() is not None
        self.wait_for(ended, timeout, "the program to end")
        return self.read_status()

    def read_status(self):
        with open(self.path("exit-status")) as f:
            text = f.read().strip()
        return int(text) if text.isdigit() else None

    def wait_for(self, predicate, timeout, what):
        wait_for(predicate, timeout, what)

    def wait_for_text(self, text, timeout=20):
        self.wait_for(lambda: text in self.text(), timeout, repr(text))

    def path(self, name):
        return os.path.join(self.folder, name)


def require_tmux():
    if shutil.which("tmux") is None:
        print("missing tool: tmux (scripts/install-deps installs it)", file=sys.stderr)
        sys.exit(1)
