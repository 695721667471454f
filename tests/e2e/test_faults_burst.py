"""A burst of 4096 bytes, far more than the 512-byte receive queue: each program ends through the
fatal error report with "Communication-buffer overflow" on standard output, the line naming the
port and what happened on standard error, and exit status 1.
Quillet's "z3801.log" is written out: the header and the pieces of the lines handled before the
burst, nothing more. Tessel's burst comes at 3 s; Quillet's at 10.5 s, after its first record
line (time code at tick 5, EFC and 1PPS at ticks 7 and 8), so that the log holds pieces."""

import re

from harness import check, main
from logmodel import HEADER, Parallel, check_log, has_report_line, session

MESSAGE = "Communication-buffer overflow"
DETAIL = (r"^%s: COM1 \(/dev/pts/\d+\): more than 512 bytes arrived before the program could take "
          r"them, and the rest were lost$")
CASES = [
    ("quillet", "Quillet", b"1\r\n9600\r\n1\r\n0\r\n", "4096@10.5"),
    ("tessel", "Tessel", b"1\r\n19200\r\n1\r\n", "4096@3"),
]
# A line still arriving when the burst came may be lost with the queue, so the bound is a little
# earlier than the burst's own record.
LOST_WITH_THE_QUEUE_SECONDS = 0.2


def run(bin_dir, case):
    program, module, settings, burst = case
    with session(bin_dir, program, settings=settings, sim_args=["--seed", "9", "--burst", burst]) as s:
        check(s.wait_exit(timeout=40) == 1, "%s ends with status 1" % program)
        check(has_report_line(s.stdout(), MESSAGE, module),
              "%s: no %r report line:\n%s" % (program, MESSAGE, s.stdout()))
        check(re.search(DETAIL % program, s.stdout(), re.M),
              "%s: no detail line after the report:\n%s" % (program, s.stdout()))
        events = s.sim.record()
        bursts = [e for e in events if e.get("kind") == "burst"]
        check(bursts, "%s: the simulator sent no burst" % program)
        if program == "quillet":
            log = s.read_file("z3801.log")
            # The burst event is recorded when its last byte went out; it starts at its due time.
            burst_t = float(burst.split("@")[1])
            check_log(log, events, burst_t - LOST_WITH_THE_QUEUE_SECONDS, bursts[0]["t"], program)
            check(log.startswith(HEADER) and log.count(b"\r\n") >= 2,
                  "the log holds a record line from before the burst: %r" % log)


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
