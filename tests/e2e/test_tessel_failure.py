"""Tessel's start-up failures end through the fatal error report with status 1: an updateRate of
0.5 rounds to a tick interval of 0 ("Illegal function call") after the link is open, with nothing
sent and the detail line on standard error naming the settings file's third line; a dangling COM1
entry ends it with "Device unavailable"."""

import os
import re

from harness import Session, check, main


def report_line(output, message):
    pattern = r"^%s in module Tessel   at address [0-9A-F]{4}:[0-9A-F]{4}$" % re.escape(message)
    return any(re.match(pattern, line.rstrip("\r")) for line in output.splitlines())


def test(bin_dir):
    with Session(bin_dir, "tessel", settings=b"1\r\n9600\r\n0.5\r\n", stderr_apart=True) as s:
        check(s.wait_exit() == 1, "the fatal error report ends with status 1")
        check(report_line(s.stdout(), "Illegal function call"),
              "no report line in the output:\n%s" % s.stdout())
        detail = ("tessel: Z3815A.SET, line 3: update rate 0.5 rounds to 0 seconds between polls; "
                  "it must be 1 to 86400 seconds")
        check(detail in s.stderr().splitlines(), "no detail line:\n%s" % s.stderr())
        check(s.sim.received_bytes() == b"", "nothing may be sent: %r" % s.sim.received_bytes())

    # COM1 points nowhere (never left missing: that would mean the machine's own first port).
    def dangling_port(folder):
        os.symlink(os.path.join(folder, "no-such-device"), os.path.join(folder, "COM1"))

    with Session(bin_dir, "tessel", settings=b"1\r\n9600\r\n1\r\n", simulator=False,
                 prepare=dangling_port) as s:
        check(s.wait_exit() == 1, "the fatal error report ends with status 1")
        check(report_line(s.stdout(), "Device unavailable"),
              "no report line in the output:\n%s" % s.stdout())


if __name__ == "__main__":
    main(test)
