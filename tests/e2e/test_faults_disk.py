"""Quillet's log on a full disk and in a read-only file.

- "z3801.log" a symbolic link to /dev/full: every write fails with "no space". A run that ends
  with ESC after a few ticks, before any 512-byte block was due, writes the buffer out at CloseLog
  and ends through the report with "Disk full", exit status 1.
- A read-only "z3801.log" holding an earlier run's log: "Path/File access error" at start-up,
  exit status 1, "quillet: z3801.log: Permission denied" on standard error, the file left as it
  was. Permissions do not stop root, so when the tests run as
  root the simulator and the program run as the unprivileged user nobody (uid 65534) through
  setpriv, in a scratch folder that user owns."""

import os
import shutil
import stat
import tempfile

from harness import ESC, check, main
from logmodel import Parallel, has_report_line, session

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
NOBODY = 65534
OLD_LOG = b"UTC,EFC,PPS\r\n201207041530,+0012345,+2.50E-09\r\n"


def disk_full(bin_dir):
    def full(folder):
        os.symlink("/dev/full", os.path.join(folder, "z3801.log"))

    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "15"], prepare=full,
                 stderr_apart=True) as s:
        s.wait_for_commands(5)
        check(s.running(), "quillet ended before ESC:\n%s" % s.stdout())
        s.press(ESC)
        check(s.wait_exit() == 1, "quillet ends with status 1")
        check(has_report_line(s.stdout(), "Disk full", "Quillet"),
              "no \"Disk full\" report line:\n%s" % s.stdout())
        check("quillet: z3801.log: No space left on device" in s.stderr().splitlines(),
              "no detail line on standard error:\n%s" % s.stderr())


def unprivileged_bin(bin_dir):
    """A folder of wrappers that run the real binaries as nobody; None when not root."""
    if os.geteuid() != 0:
        return None
    setpriv = shutil.which("setpriv")
    check(setpriv, "running as root and setpriv is missing: cannot drop rights for this test")
    wrappers = tempfile.mkdtemp(prefix="monitor-e2e-nobody-")
    for name in ("quillet", "z3815a-sim"):
        path = os.path.join(wrappers, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec %s --reuid=%d --regid=%d --clear-groups %s \"$@\"\n"
                    % (setpriv, NOBODY, NOBODY, os.path.join(bin_dir, name)))
        os.chmod(path, 0o755)
    return wrappers


def read_only(bin_dir):
    wrappers = unprivileged_bin(bin_dir)

    def old_read_only_log(folder):
        path = os.path.join(folder, "z3801.log")
        with open(path, "wb") as f:
            f.write(OLD_LOG)
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        if wrappers:
            for name in os.listdir(folder):
                os.chown(os.path.join(folder, name), NOBODY, NOBODY)
            os.chown(folder, NOBODY, NOBODY)

    try:
        with session(wrappers or bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "16"],
                     prepare=old_read_only_log, stderr_apart=True) as s:
            check(s.wait_exit() == 1, "quillet ends with status 1")
            check(has_report_line(s.stdout(), "Path/File access error", "Quillet"),
                  "no \"Path/File access error\" report line:\n%s" % s.stdout())
            check(s.read_file("z3801.log") == OLD_LOG, "the read-only log changed")
            check("quillet: z3801.log: Permission denied" in s.stderr().splitlines(),
                  "no detail line on standard error:\n%s" % s.stderr())
    finally:
        if wrappers:
            shutil.rmtree(wrappers, ignore_errors=True)


def test(bin_dir):
    Parallel(lambda case: case[1](bin_dir), [("disk full", disk_full),
                                               ("read-only", read_only)]).go()


if __name__ == "__main__":
    main(test)
