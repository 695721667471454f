"""Quillet's start-up failures end through the fatal error report with exit status 1 and the exact
report line on standard output: no settings file, a settings file with LF-only line ends, a port
number other than 1 or 2, a dangling COM1 entry and an updateRate that rounds to 0. Nothing is sent
to the receiver in any of them."""

import os
import re

from harness import Session, check, main


def report_line(output, message):
    pattern = r"^%s in module Quillet  at address [0-9A-F]{4}:[0-9A-F]{4}$" % re.escape(message)
    return any(re.match(pattern, line.rstrip("\r")) for line in output.splitlines())


def dangling_port(folder):
    # Never a missing entry: that would mean the machine's own first serial port.
    os.symlink(os.path.join(folder, "no-such-device"), os.path.join(folder, "COM1"))


CASES = [
    ("no settings file", dict(settings=None), "File not found"),
    ("LF-only settings", dict(settings=b"1\n9600\n1\n0\n"), "Input past end of file"),
    ("port 3", dict(settings=b"3\r\n9600\r\n1\r\n0\r\n"), "Bad file name"),
    ("dangling COM1", dict(settings=b"1\r\n9600\r\n1\r\n0\r\n", simulator=False,
                           prepare=dangling_port), "Device unavailable"),
    ("updateRate 0.5", dict(settings=b"1\r\n9600\r\n0.5\r\n0\r\n"), "Illegal function call"),
]


def test(bin_dir):
    for legend, options, message in CASES:
        with Session(bin_dir, "quillet", **options) as s:
            check(s.wait_exit() == 1, "%s: the report ends with status 1" % legend)
            check(report_line(s.stdout(), message),
                  "%s: no %r report line in the output:\n%s" % (legend, message, s.stdout()))
            if s.sim:
                check(s.sim.received_bytes() == b"",
                      "%s: nothing may be sent: %r" % (legend, s.sim.received_bytes()))


if __name__ == "__main__":
    main(test)
