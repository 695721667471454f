"""Quillet's start-up failures end through the fatal error report with exit status 1, the exact
report line on standard output and, right after it, one line on standard error that names the file
and the reason: no settings file, a settings file with spaces where commas belong, a port number
other than 1 or 2, a speed that is none of the eleven or not a number, a settings file that is a
FIFO (refused at once, never waited on), a directory or a link to /dev/zero, a dangling COM1 entry,
an updateRate that rounds to 0 and one that is no number at all. Nothing is sent to the receiver in any of them.

Started with no graphical display at all (DISPLAY and WAYLAND_DISPLAY unset, no SDL_VIDEODRIVER)
in a folder with a good settings file, Quillet does not run invisibly: "Illegal function call",
status 1, within a second."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from harness import Session, check, main

GOOD = b"1\r\n9600\r\n1\r\n0\r\n"
ELEVEN = "75 110 150 300 600 1200 1800 2400 4800 9600 19200"


def report_line(output, message):
    pattern = r"^%s in module Quillet  at address [0-9A-F]{4}:[0-9A-F]{4}$" % re.escape(message)
    return any(re.match(pattern, line.rstrip("\r")) for line in output.splitlines())


def dangling_port(folder):
    # Never a missing entry: that would mean the machine's own first serial port.
    os.symlink(os.path.join(folder, "no-such-device"), os.path.join(folder, "COM1"))


def settings_fifo(folder):
    os.mkfifo(os.path.join(folder, "Z3815A.SET"))


def settings_directory(folder):
    os.mkdir(os.path.join(folder, "Z3815A.SET"))


def settings_zero(folder):
    os.symlink("/dev/zero", os.path.join(folder, "Z3815A.SET"))


CASES = [
    # legend, session options, message, detail line on standard error (None: not checked here)
    ("no settings file", dict(settings=None), "File not found",
     "quillet: Z3815A.SET: No such file or directory"),
    ("items separated by spaces", dict(settings=b"1 9600 1 0\n"), "Input past end of file",
     'quillet: Z3815A.SET: the data ends before the line speed (item 2 of 4); the port number '
     'reads "1 9600 1 0": items are separated by commas or line ends, not by spaces: 1,9600,10,0'),
    ("port 3", dict(settings=b"3\r\n9600\r\n1\r\n0\r\n"), "Bad file name",
     'quillet: Z3815A.SET, line 1: port "3" is not 1 or 2'),
    ("speed 115200", dict(settings=b"1\r\n115200\r\n1\r\n0\r\n"), "Bad file name",
     'quillet: Z3815A.SET, line 2: speed "115200" is not one of ' + ELEVEN),
    ("speed 9600 baud", dict(settings=b"1,9600 baud,1,0"), "Bad file name",
     'quillet: Z3815A.SET, line 1: speed "9600 baud" is not written in digits alone'),
    ("settings a FIFO", dict(settings=None, prepare=settings_fifo), "Path/File access error",
     "quillet: Z3815A.SET: is a FIFO, not a regular file"),
    ("settings a directory", dict(settings=None, prepare=settings_directory),
     "Path/File access error", "quillet: Z3815A.SET: is a directory"),
    ("settings a link to /dev/zero", dict(settings=None, prepare=settings_zero),
     "Path/File access error", "quillet: Z3815A.SET: is a character device, not a regular file"),
    ("dangling COM1", dict(settings=GOOD, simulator=False, prepare=dangling_port),
     "Device unavailable", None),
    ("updateRate 0.5", dict(settings=b"1\r\n9600\r\n0.5\r\n0\r\n"), "Illegal function call",
     "quillet: Z3815A.SET, line 3: update rate 0.5 rounds to 0 seconds between polls; it must be "
     "1 to 86400 seconds"),
    ("updateRate abc", dict(settings=b"1\n9600\nabc\n0\n"), "Illegal function call",
     'quillet: Z3815A.SET, line 3: update rate "abc" is not a number; it must be 1 to 86400 '
     'seconds'),
]


def without_display(bin_dir):
    folder = tempfile.mkdtemp(prefix="monitor-e2e-nodisplay-")
    try:
        with open(os.path.join(folder, "Z3815A.SET"), "wb") as f:
            f.write(GOOD)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        started = time.time()
        run = subprocess.run([os.path.join(bin_dir, "quillet")], cwd=folder, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=10)
        took = time.time() - started
        out, err = run.stdout.decode("latin-1"), run.stderr.decode("latin-1")
        check(run.returncode == 1, "no display: status %d, not 1" % run.returncode)
        check(report_line(out, "Illegal function call"), "no display: no report line:\n%s" % out)
        check("quillet: no graphical display (DISPLAY is not set)" in err.splitlines(),
              "no display: no detail line:\n%s" % err)
        check(took < 1.0, "no display: ended after %.2f s, not within a second" % took)
        check(not os.path.exists(os.path.join(folder, "z3801.log")), "no display: a log was made")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test(bin_dir):
    for legend, options, message, detail in CASES:
        with Session(bin_dir, "quillet", stderr_apart=True, **options) as s:
            check(s.wait_exit(timeout=10) == 1, "%s: the report ends with status 1" % legend)
            check(report_line(s.stdout(), message),
                  "%s: no %r report line in the output:\n%s" % (legend, message, s.stdout()))
            if detail is not None:
                check(detail in s.stderr().splitlines(),
                      "%s: no detail line %r on standard error:\n%s" % (legend, detail, s.stderr()))
            check(detail is None or detail not in s.stdout(),
                  "%s: the detail is on standard output" % legend)
            if s.sim:
                check(s.sim.received_bytes() == b"",
                      "%s: nothing may be sent: %r" % (legend, s.sim.received_bytes()))
    without_display(bin_dir)


if __name__ == "__main__":
    main(test)
