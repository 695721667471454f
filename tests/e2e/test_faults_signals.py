"""Quillet stopped by a signal at a random moment (the seed is printed; FAULTS_SEED=N replays it).

SIGTERM, SIGINT and SIGHUP end it as ESC does: exit status 0 and "z3801.log" written out, holding
every piece handled before the signal. The moment falls anywhere, also while an answer is on the
wire, and the program stops at its next loop pass without draining the receive queue; so the log
must be the model's log as it stood at some line handled between shortly before the signal (a
line whose bytes were still on their way) and the end of the program, and nothing else.

SIGKILL before the first record line has ended (within the first seven queries): the log of an
earlier run is left exactly as it was, since the file is cut only at the first write-out, which
comes with the end of the first record line. SIGKILL after a few record lines: every record line
that had ended is in the file, and nothing of the line in progress."""

import os
import random
import signal
import time

from harness import check, main
from logmodel import (Parallel, SimClock, at_tick_phase, candidate_logs, check_log, queries,
                      session, wait_for_queries)

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
# By the ninth query the first record line (ticks 5, 7 and 8) has been handled.
QUERIES_BEFORE = 9
LATEST_EXTRA_SECONDS = 4.0
IN_FLIGHT_SECONDS = 0.1
OLD_LOG = b"UTC,EFC,PPS\r\n201207041530,+0012345,+2.50E-09\r\nan earlier run's log, kept\r\n"
# The eighth query (the 1PPS of the second rotation) brings the first record line's end.
QUERIES_BEFORE_FIRST_LINE_END = 7
KILL_AFTER_QUERIES = (1, QUERIES_BEFORE_FIRST_LINE_END - 1)
KILL_PHASE_SECONDS = (0.0, 0.9)
QUERIES_BEFORE_LATE_KILL = 20  # three record lines and more


def stop_by(bin_dir, case):
    legend, signum, wait = case
    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "13"]) as s:
        clock = SimClock(s.sim)
        wait_for_queries(s, QUERIES_BEFORE)
        time.sleep(wait)
        signal_t = clock.now()
        s.signal(signum)
        check(s.wait_exit() == 0, "%s: quillet ends with status 0" % legend)
        exit_t = clock.now()
        log = s.read_file("z3801.log")
        candidates = check_log(log, s.sim.record(), signal_t - IN_FLIGHT_SECONDS, exit_t, legend)
        check(log.count(b"\r\n") >= 2, "%s: a record line was handled before: %r" % (legend, log))
        print("%s at %.2f s: %d bytes logged, %d candidate(s)"
              % (legend, signal_t, len(log), len(candidates)))


def kill_before_first_line(bin_dir, case):
    legend, _, (after, phase) = case

    def old_log(folder):
        with open(os.path.join(folder, "z3801.log"), "wb") as f:
            f.write(OLD_LOG)

    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "14"],
                 prepare=old_log) as s:
        wait_for_queries(s, after)
        time.sleep(phase)
        check(s.running(), "quillet ended:\n%s" % s.stdout())
        sent = len(queries(s.sim))
        check(sent <= QUERIES_BEFORE_FIRST_LINE_END, "%s came too late: %d queries" % (legend, sent))
        s.signal(signal.SIGKILL)
        s.wait_exit()
        log = s.read_file("z3801.log")
        check(log == OLD_LOG, "%s after %d queries: the earlier log changed: %r" % (legend, sent, log))
        print("%s after %d queries: the earlier log is intact" % (legend, sent))


def kill_after_lines(bin_dir, case):
    legend = case[0]
    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "20"]) as s:
        clock = SimClock(s.sim)
        wait_for_queries(s, QUERIES_BEFORE_LATE_KILL)
        at_tick_phase(s, clock, 0.75)
        kill_t = clock.now()
        s.signal(signal.SIGKILL)
        s.wait_exit()
        log = s.read_file("z3801.log")
        # The logs the program may have held, each cut after its last complete line.
        candidates = candidate_logs(s.sim.record(), kill_t - IN_FLIGHT_SECONDS, kill_t)
        complete = [c[:c.rfind(b"\r\n") + 2] for c in candidates]
        check(log in complete, "%s: the file is not the record lines ended before the kill:\n"
              "  file:     %r\n  expected: %r" % (legend, log, complete[-1]))
        check(log.count(b"\r\n") >= 4, "%s: three record lines had ended: %r" % (legend, log))
        print("%s: %d record lines in the file" % (legend, log.count(b"\r\n") - 1))


def test(bin_dir):
    seed = int(os.environ.get("FAULTS_SEED", str(int(time.time()) % 100000)))
    print("seed %d" % seed)
    rng = random.Random(seed)
    cases = [(name, signum, rng.uniform(0, LATEST_EXTRA_SECONDS))
             for name, signum in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                                  ("SIGHUP", signal.SIGHUP))]
    cases.append(("SIGKILL before the first line end", signal.SIGKILL,
                  (rng.randint(*KILL_AFTER_QUERIES), rng.uniform(*KILL_PHASE_SECONDS))))
    cases.append(("SIGKILL after record lines", signal.SIGKILL, None))

    def run(case):
        if case[1] != signal.SIGKILL:
            stop_by(bin_dir, case)
        elif case[2] is None:
            kill_after_lines(bin_dir, case)
        else:
            kill_before_first_line(bin_dir, case)

    Parallel(run, cases).go()


if __name__ == "__main__":
    main(test)
