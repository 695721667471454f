"""`quillet --headless` with no display, no terminal and no SDL video driver: it logs exactly what
the log model gives for the simulator's record and SIGTERM ends it with status 0; a failure (COM1
leading to a missing device) gives the report line and the detail line and ends with status 1 at
once, even with a terminal on standard input and output, where the other hosts wait for a key.
With --append across five restarts, ended by SIGTERM, SIGKILL, a failure (a burst), SIGHUP and
SIGINT, every run's records are in z3801.log once, each run's part starting with one header."""

import os
import pty
import select
import signal
import time

from harness import TestFailure, check, main
from logmodel import HEADER, Parallel, SimClock, candidate_logs, check_log, has_report_line
from service_harness import ServiceFolder

# A line on the wire when the program stopped may or may not have been handled.
IN_FLIGHT_SECONDS = 0.3
LATER = 1e9


def logs_exactly(bin_dir):
    with ServiceFolder(bin_dir) as f:
        f.start_sim(["--seed", "11"])
        f.start_quillet()
        clock = SimClock(f.sim)
        f.wait_for_records(2)
        stopped_at = clock.now()
        f.process.send_signal(signal.SIGTERM)
        check(f.wait_exit() == 0, "SIGTERM ends it with status 0:\n%s" % f.stdout())
        check(f.stdout() == "", "nothing on standard output: %r" % f.stdout())
        check_log(f.read(), f.sim.record(), stopped_at - IN_FLIGHT_SECONDS, LATER, "headless")


def read_all(fd, until):
    out = b""
    while time.time() < until:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break  # the other side closed
            if not chunk:
                break
            out += chunk
    return out


def fails_at_once(bin_dir):
    with ServiceFolder(bin_dir) as f:
        os.symlink("/nonexistent/ttyUSB9", f.path("COM1"))
        master, slave = pty.openpty()
        try:
            f.start_quillet(stdin=slave, stdout=slave, stderr=slave)
            os.close(slave)
            status = f.wait_exit(timeout=10)
            text = read_all(master, time.time() + 1).decode("latin-1")
        finally:
            os.close(master)
        check(status == 1, "a failure ends it with status 1, got %r:\n%s" % (status, text))
        check(has_report_line(text, "Device unavailable", "Quillet"), "the report line:\n%s" % text)
        check("quillet: COM1 -> /nonexistent/ttyUSB9: " in text, "the detail line:\n%s" % text)
        check("Hit any key" not in text, "no key wait:\n%s" % text)


def truncated_to_line_end(log):
    return log[:log.rfind(b"\r\n") + 2]


def appends_across_restarts(bin_dir):
    ends = ["SIGTERM", "SIGKILL", "burst", "SIGHUP", "SIGINT"]
    with ServiceFolder(bin_dir) as f:
        for end in ends:
            before = f.read()
            burst = end == "burst"
            f.start_sim(["--seed", str(20 + f.runs)] + (["--burst", "4096@10.5"] if burst else []))
            f.start_quillet(["--headless", "--append"])
            clock = SimClock(f.sim)
            if burst:
                check(f.wait_exit(timeout=40) == 1, "the burst run ends with status 1")
                check(has_report_line(f.stdout(), "Communication-buffer overflow", "Quillet"),
                      "the burst run's report line:\n%s" % f.stdout())
                events = f.sim.record()
                burst_event = [e for e in events if e.get("kind") == "burst"][0]
                lower, upper = 10.5 - 0.2, burst_event["t"]
            else:
                f.wait_for_records(1)
                lower, upper = clock.now() - IN_FLIGHT_SECONDS, LATER
                f.process.send_signal(getattr(signal, end))
                status = f.wait_exit()
                check(status == (-signal.SIGKILL if end == "SIGKILL" else 0),
                      "%s: status %r" % (end, status))
                events = f.sim.record()
            f.end_run()

            log = f.read()
            check(log.startswith(before), "%s: the earlier runs' records are kept" % end)
            part = log[len(before):]
            if before and not before.endswith(b"\n"):
                check(part.startswith(b"\r\n"), "%s: a line end after an earlier run's last piece" % end)
                part = part[2:]
            check(part.startswith(HEADER) and part.count(HEADER) == 1,
                  "%s: the run's part starts with one header: %r" % (end, part[:40]))
            if end == "SIGKILL":
                # Killed, it gave up the line in progress: its part ends with a record line.
                wanted = {truncated_to_line_end(c) for c in candidate_logs(events, lower, upper)}
                if part not in wanted:
                    raise TestFailure("SIGKILL: the part %r is no candidate's complete lines" % part)
            else:
                check_log(part, events, lower, upper, end)
            check(part.count(b"\r\n") >= 2, "%s: the run logged a record line: %r" % (end, part))
        check(f.read().count(HEADER) == len(ends), "one header per run")


CASES = [("logs exactly", logs_exactly), ("fails at once", fails_at_once),
         ("appends across restarts", appends_across_restarts)]


def test(bin_dir):
    Parallel(lambda case: case[1](bin_dir), CASES).go()


if __name__ == "__main__":
    main(test)
