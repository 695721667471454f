"""A port that cannot be opened at start-up: the report line stays as it is, right after it one
line on standard error names COM1, where it leads and why not, and the program ends with status
1. Cases: a dangling COM1 link (both programs), a COM1 that is a regular file, and a port another
program holds. (A missing COM1 would mean the machine's own first serial port, which no test
opens; the unit tests cover that line with the system port pointed elsewhere.)"""

import fcntl
import os

from harness import Session, check, main
from logmodel import Parallel, has_report_line

QUILLET_SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
TESSEL_SETTINGS = b"1\r\n9600\r\n1\r\n"


def dangling(folder):
    os.symlink(os.path.join(folder, "no-such-device"), os.path.join(folder, "COM1"))


def regular_file(folder):
    with open(os.path.join(folder, "COM1"), "w") as f:
        f.write("not a port")


held_ports = {}


def hold_port(session):
    fd = os.open(session.sim.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    held_ports[session.folder] = fd


# (legend, program, session options, report message, detail line given the session)
CASES = [
    ("dangling link", "quillet", dict(settings=QUILLET_SETTINGS, simulator=False, prepare=dangling),
     "Device unavailable",
     lambda s: "quillet: COM1 -> %s: No such file or directory" % s.path("no-such-device")),
    ("dangling link", "tessel", dict(settings=TESSEL_SETTINGS, simulator=False, prepare=dangling),
     "Device unavailable",
     lambda s: "tessel: COM1 -> %s: No such file or directory" % s.path("no-such-device")),
    ("regular file", "quillet",
     dict(settings=QUILLET_SETTINGS, simulator=False, prepare=regular_file),
     "Device unavailable", lambda s: "quillet: COM1: not a terminal"),
    ("held by another program", "quillet",
     dict(settings=QUILLET_SETTINGS, before_program=hold_port),
     "Permission denied", lambda s: "quillet: COM1 -> %s: held by another program" % s.sim.pty),
]


def run(bin_dir, case):
    legend, program, options, message, detail = case
    module = {"quillet": "Quillet", "tessel": "Tessel"}[program]
    with Session(bin_dir, program, **options) as s:
        try:
            status = s.wait_exit()
        finally:
            if s.folder in held_ports:
                os.close(held_ports.pop(s.folder))
        check(status == 1, "%s, %s: a failure ends with status 1, not %d" % (program, legend, status))
        output = s.stdout()
        check(has_report_line(output, message, module),
              "%s, %s: no %r report line:\n%s" % (program, legend, message, output))
        if s.sim:
            check(s.sim.received_bytes() == b"", "nothing is sent: %r" % s.sim.received_bytes())
        lines = [line.rstrip("\r") for line in output.splitlines()]
        check(detail(s) in lines, "%s, %s: no line %r:\n%s" % (program, legend, detail(s), output))
        print("%s, %s: %s" % (program, legend, detail(s)))


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
