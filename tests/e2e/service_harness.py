"""Quillet run the way a service runs it: `quillet --headless` in a scratch folder, with no DISPLAY,
WAYLAND_DISPLAY, SDL_VIDEODRIVER or TERM and no terminal (a session of its own, standard input from
/dev/null), the simulator on COM1. A folder lives across several runs (restarts), each run with a
simulator of its own, so that the log model can check what each run added to z3801.log."""

import os
import shutil
import subprocess
import sys
import tempfile

from harness import Simulator, TestFailure, check, wait_for
from logmodel import HEADER

SETTINGS_1S = b"1\r\n9600\r\n1\r\n0\r\n"
SCREEN_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "TERM")


def screenless_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in SCREEN_VARIABLES}
    env.update(extra or {})
    return env


def record_lines(log):
    """The complete lines of a log that are not headers."""
    lines = log.split(b"\r\n")[:-1]
    return [line for line in lines if line and line + b"\r\n" != HEADER]


class ServiceFolder:
    """A scratch folder with Z3815A.SET; start_sim() and start_quillet() start the pieces of one run,
    end_run() stops what still runs. Every process started here is ended by its pid."""

    def __init__(self, bin_dir, settings=SETTINGS_1S):
        self.bin_dir = bin_dir
        self.settings = settings
        self.folder = None
        self.sim = None
        self.process = None
        self.runs = 0

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="monitor-service-")
        with open(self.path("Z3815A.SET"), "wb") as f:
            f.write(self.settings)
        return self

    def __exit__(self, kind, value, tb):
        self.end_run()
        if kind is not None:
            print("scratch folder kept: %s" % self.folder, file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name="z3801.log"):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def start_sim(self, args=()):
        self.sim = Simulator(self.bin_dir, self.folder, args)
        self.sim.record_path = self.path("sim-%d.jsonl" % (self.runs + 1))
        self.sim.start()
        return self.sim

    def start_quillet(self, args=("--headless",), env=None, **popen):
        self.runs += 1
        self.out_path = self.path("quillet-%d.out" % self.runs)
        self.err_path = self.path("quillet-%d.err" % self.runs)
        if not popen:
            popen = {"stdout": open(self.out_path, "wb"), "stderr": open(self.err_path, "wb")}
        self.process = subprocess.Popen([os.path.join(self.bin_dir, "quillet")] + list(args),
                                        cwd=self.folder, env=screenless_env(env),
                                        stdin=popen.pop("stdin", subprocess.DEVNULL),
                                        start_new_session=True, **popen)
        return self.process

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("quillet did not end within %s s" % timeout)

    def wait_for_records(self, count, timeout=40):
        """Waits until z3801.log holds count more record lines than now."""
        before = len(record_lines(self.read()))
        wait_for(lambda: len(record_lines(self.read())) >= before + count, timeout,
                 "%d more record lines" % count)
        check(self.process.poll() is None, "quillet ended:\n%s" % self.stdout())

    def end_run(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None
        if self.sim:
            self.sim.stop()
            self.sim = None
