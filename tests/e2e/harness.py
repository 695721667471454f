"""Shared pieces of the end-to-end tests: a private Xvfb, the receiver simulator on a
pseudo-terminal linked as COM1 in a scratch folder, one of the real programs started there, screenshots
of its window, keys typed into it, and the simulator's own record of every byte it sent and received.

A test script is a plain program: it calls `main(test_function)` and exits 0 when the test passed.

    from harness import main, Session

    def test(bin_dir):
        with Session(bin_dir, "quillet", settings=b"1\\r\\n9600\\r\\n1\\r\\n0\\r\\n") as s:
            s.wait_for_commands(2)
            shot = s.screenshot()
            assert shot.pixel(320, 240) == CREAM
            s.press("Escape")
            assert s.wait_exit() == 0

    if __name__ == "__main__":
        main(test)

Nothing here touches the machine's real serial ports: COM1 is always the simulator's pseudo-terminal
(or, for failure tests, a missing or dangling entry made by the test).
"""

import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

ESC = "Escape"


def level8(level6):
    """A 6-bit palette level as the window shows it."""
    return (level6 * 255 + 31) // 63


def rgb(red6, green6, blue6):
    return (level8(red6), level8(green6), level8(blue6))


# Colours of Quillet's palette after start-up and of the default palette.
CREAM = rgb(63, 63, 53)
WHITE = rgb(63, 63, 63)
BLACK = rgb(0, 0, 0)
ROSE = rgb(63, 40, 40)
LIGHT_GREY = rgb(42, 42, 42)
DARK_GREY = rgb(21, 21, 21)
LIGHT_BLUE = rgb(21, 21, 63)
LIGHT_GREEN = rgb(21, 63, 21)
LIGHT_RED = rgb(63, 21, 21)
GREEN = rgb(0, 42, 0)
# Tessel's palette.
TESSEL_CREAM = rgb(63, 63, 56)
TESSEL_OLIVE = rgb(32, 32, 0)
DARK_BLUE = rgb(0, 0, 42)


class TestFailure(AssertionError):
    pass


def check(condition, what):
    if not condition:
        raise TestFailure(what)


UNIFONT = "/usr/share/unifont/unifont.hex"
_glyphs = {}


def glyphs():
    """The 8x16 glyphs of the printable ASCII characters as 16 row bytes each, to their character."""
    if not _glyphs:
        with open(UNIFONT) as f:
            for line in f:
                code, _, bits = line.strip().partition(":")
                c = int(code, 16)
                if 32 <= c <= 126 and len(bits) == 32:
                    _glyphs[bytes.fromhex(bits)] = chr(c)
    return _glyphs


class Image:
    """A screenshot of the program's window, 640x480 when the window has its own size."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def cell_pixels(self, row, column):
        """The 8x16 pixels of a text cell (row 1..30, column 1..80)."""
        x0, y0 = 8 * (column - 1), 16 * (row - 1)
        return [self.pixel(x0 + dx, y0 + dy) for dy in range(16) for dx in range(8)]

    def cell_colours(self, row, column):
        return set(self.cell_pixels(row, column))

    def cell_has_ink(self, row, column, ink):
        return ink in self.cell_colours(row, column)

    def text(self, row, column, count, background=CREAM):
        """The characters shown from (row, column) on, ink being every pixel that is not the
        background; a shape that is no printable ASCII glyph reads as '\\0'."""
        out = ""
        for k in range(column, column + count):
            pixels = self.cell_pixels(row, k)
            rows = bytes(sum(0x80 >> dx for dx in range(8) if pixels[dy * 8 + dx] != background)
                         for dy in range(16))
            out += glyphs().get(rows, "\0")
        return out

    def ink(self, row, column, background=CREAM):
        """The one colour of a cell's ink, or None when it has none or several."""
        colours = self.cell_colours(row, column) - {background}
        return colours.pop() if len(colours) == 1 else None

    def save_png(self, path):
        ppm = b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(self.data)
        subprocess.run(["convert", "ppm:-", path], input=ppm, check=True)


def parse_ppm(blob):
    # P6 header: magic, width, height, maxval, separated by whitespace (no comments from convert).
    parts = []
    pos = 0
    while len(parts) < 4:
        while blob[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not blob[pos:pos + 1].isspace():
            pos += 1
        parts.append(blob[start:pos])
    pos += 1
    check(parts[0] == b"P6", "screenshot is not a PPM")
    width, height = int(parts[1]), int(parts[2])
    check(parts[3] == b"255", "screenshot must have 8-bit channels")
    return Image(width, height, blob[pos:pos + width * height * 3])


def end_process(process):
    """Ends a process the test started: SIGTERM, then SIGKILL when it is still there after 5 s."""
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(predicate, timeout, what):
    """Polls predicate every 50 ms; fails the test when it is not true within timeout seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TestFailure("timed out waiting for %s" % what)


class Xvfb:
    """A private X server. It picks its own display number (-displayfd): choosing a free number
    from outside races with other tests starting at the same moment, and two tests sharing one
    display type keys into each other's windows."""

    def __init__(self):
        self.process = None
        self.display = None

    def start(self):
        for _ in range(3):
            read_end, write_end = os.pipe()
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            number = b""
            deadline = time.time() + 15
            while time.time() < deadline and not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 0.2)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
            os.close(read_end)
            if number.strip().isdigit():
                self.display = ":%d" % int(number)
                return self
            self.stop()
        raise TestFailure("Xvfb did not start")

    def stop(self):
        end_process(self.process)
        self.process = None


class Simulator:
    """z3815a-sim serving COM1 (or COM2) in a folder, recording every byte to sim.jsonl there."""

    def __init__(self, bin_dir, folder, args=(), com="COM1"):
        self.bin_dir = bin_dir
        self.folder = folder
        self.args = list(args)
        self.com = com
        self.record_path = os.path.join(folder, "sim.jsonl")
        self.process = None
        self.pty = None

    def start(self):
        cmd = [os.path.join(self.bin_dir, "z3815a-sim"), "--dir", self.folder, "--com", self.com,
               "--record", self.record_path] + self.args
        self.stderr = open(os.path.join(self.folder, "sim.stderr"), "wb")
        self.process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.stderr,
                                        stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline().decode(errors="replace").strip()
        check(" -> " in line, "z3815a-sim did not report its port: %r" % line)
        self.pty = line.split(" -> ", 1)[1]
        return self

    def stop(self):
        end_process(self.process)
        status = self.process.returncode if self.process else None
        self.process = None
        return status

    def record(self):
        """Every event the simulator recorded, as dicts with t, dir ("rx"/"tx"), kind, bytes."""
        events = []
        if not os.path.exists(self.record_path):
            return events
        with open(self.record_path, "rb") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    event = json.loads(line)
                except ValueError:
                    continue  # a line being written right now
                event["bytes"] = bytes.fromhex(event.get("hex", ""))
                events.append(event)
        return events

    def received_bytes(self):
        return b"".join(e["bytes"] for e in self.record() if e.get("dir") == "rx")

    def sent_bytes(self):
        return b"".join(e["bytes"] for e in self.record() if e.get("dir") == "tx")

    def commands(self):
        """(time, command text) for every CR-ended line the simulator received, in order."""
        result = []
        pending = b""
        for e in self.record():
            if e.get("dir") != "rx":
                continue
            for b in e["bytes"]:
                if b == 13:
                    result.append((e["t"], pending.decode("latin-1")))
                    pending = b""
                elif b != 10:
                    pending += bytes([b])
        return result

    def answers(self):
        """(command, answer line without its line end) for every answer line sent, in order."""
        out = []
        for e in self.record():
            if e.get("dir") == "tx" and e.get("kind") == "answer":
                out.append((e.get("command", ""), e["bytes"].rstrip(b"\r\n").decode("latin-1")))
        return out


def cpu_seconds_precise(pid):
    """CPU time of the process's threads so far, to the nanosecond: the first field of each
    thread's /proc/PID/task/TID/schedstat (a thread that has ended no longer counts)."""
    total = 0
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended just now
    return total / 1e9


class Session:
    """A scratch folder with Z3815A.SET, a private Xvfb, the simulator on COM1, and the program.

    settings: the bytes of Z3815A.SET, or None for no file.
    sim_args: extra z3815a-sim options; simulator=False starts none (COM1 then is whatever
    the test put in the folder through prepare(folder)).
    stderr_apart: standard error goes to a file of its own (stderr()) instead of joining
    standard output's.
    before_program: called with the session once the simulator runs, just before the program
    starts (to hold its port, say).
    args: the program's command-line arguments.
    """

    def __init__(self, bin_dir, program="quillet", settings=b"1\r\n9600\r\n1\r\n0\r\n", sim_args=(),
                 simulator=True, prepare=None, keep=False, env=None, stderr_apart=False,
                 before_program=None, args=()):
        self.bin_dir = bin_dir
        self.program = program
        self.settings = settings
        self.sim_args = sim_args
        self.want_simulator = simulator
        self.prepare = prepare
        self.before_program = before_program
        self.args = list(args)
        self.keep = keep
        self.extra_env = env or {}
        self.stderr_apart = stderr_apart
        self.folder = None
        self.xvfb = Xvfb()
        self.sim = None
        self.process = None
        self.window = None
        self.started_at = None

    # -- life cycle --------------------------------------------------------------------------
    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="monitor-e2e-")
        if self.settings is not None:
            with open(os.path.join(self.folder, "Z3815A.SET"), "wb") as f:
                f.write(self.settings)
        if self.prepare:
            self.prepare(self.folder)
        self.xvfb.start()
        if self.want_simulator:
            self.sim = Simulator(self.bin_dir, self.folder, self.sim_args).start()
        if self.before_program:
            self.before_program(self)
        self.start_program()
        return self

    def __exit__(self, kind, value, tb):
        self.kill_program()
        if self.sim:
            self.sim.stop()
        self.xvfb.stop()
        if kind is not None or self.keep:
            print("scratch folder kept: %s" % self.folder, file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.xvfb.display
        env["SDL_AUDIODRIVER"] = env.get("SDL_AUDIODRIVER", "dummy")
        env.update(self.extra_env)
        return env

    def start_program(self):
        self.stdout_path = os.path.join(self.folder, "program.stdout")
        self.stdout_file = open(self.stdout_path, "wb")
        self.stderr_path = os.path.join(self.folder, "program.stderr")
        stderr = open(self.stderr_path, "wb") if self.stderr_apart else subprocess.STDOUT
        self.started_at = time.time()
        self.process = subprocess.Popen([os.path.join(self.bin_dir, self.program)] + self.args,
                                        cwd=self.folder,
                                        env=self.env(), stdin=subprocess.DEVNULL,
                                        stdout=self.stdout_file, stderr=stderr)
        if self.stderr_apart:
            stderr.close()

    def kill_program(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def signal(self, signum):
        self.process.send_signal(signum)

    def wait_exit(self, timeout=15):
        """The program's exit status; fails the test when it does not end in time."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s did not end within %s s" % (self.program, timeout))

    def running(self):
        return self.process.poll() is None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        """Standard error, when the session keeps it apart."""
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def path(self, name):
        return os.path.join(self.folder, name)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    # -- the window --------------------------------------------------------------------------
    def window_id(self, timeout=10):
        if self.window:
            return self.window
        title = {"quillet": "Quillet", "tessel": "Tessel"}.get(self.program, self.program)
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=self.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ids = found.stdout.split()
            if ids:
                self.window = ids[-1].decode()
                return self.window
            check(self.running(), "%s ended before its window appeared:\n%s" % (self.program, self.stdout()))
            time.sleep(0.1)
        raise TestFailure("no %s window" % title)

    def screenshot(self, save_as=None):
        blob = subprocess.run(["import", "-window", self.window_id(), "-depth", "8", "ppm:-"], env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        image = parse_ppm(blob)
        if save_as:
            image.save_png(save_as)
        return image

    def press(self, key):
        """Types one key (an xdotool key name such as Escape, a, F1, Left) into the window."""
        wid = self.window_id()
        # Without a window manager the keyboard follows the pointer: put it over the window.
        subprocess.run(["xdotool", "mousemove", "--window", wid, "100", "100"], env=self.env(), check=True)
        subprocess.run(["xdotool", "key", key], env=self.env(), check=True)

    # -- waiting on the exchange ---------------------------------------------------------------
    def wait_for(self, predicate, timeout, what):
        wait_for(predicate, timeout, what)

    def wait_for_commands(self, count, timeout=30):
        """Waits until the simulator has received at least count command lines; returns them."""
        self.wait_for(lambda: len(self.sim.commands()) >= count, timeout, "%d commands" % count)
        return self.sim.commands()


def main(test):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder with quillet, tessel and z3815a-sim")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("missing tool: %s (scripts/install-deps installs it)" % tool, file=sys.stderr)
            sys.exit(1)
    try:
        test(os.path.abspath(args.bin))
    except Exception:
        traceback.print_exc()
        print("FAIL")
        sys.exit(1)
    print("PASS")
