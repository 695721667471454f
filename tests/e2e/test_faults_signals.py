"""Quillet stopped by a signal at a random moment (the seed is printed; FAULTS_SEED=N replays it).

SIGTERM, SIGINT and SIGHUP end it as ESC does: exit status 0 and "z3801.log" written out, holding
every piece handled before the signal. The moment falls anywhere, also while an answer is on the
wire, and the program stops at its next loop pass without draining the receive queue; so the log
must be the model's log as it stood at some line handled between shortly before the signal (a
line whose bytes were still on their way) and the end of the program, and nothing else.

SIGKILL within the first ticks, before any 512-byte block was due: the log of an earlier run is
left exactly as it was, since the file is cut only when the first block is written out."""

import os
import random
import signal
import time

from harness import check, main
from logmodel import Parallel, SimClock, check_log, session, wait_for_queries

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
# By the ninth query the first record line (ticks 5, 7 and 8) has been handled.
QUERIES_BEFORE = 9
LATEST_EXTRA_SECONDS = 4.0
IN_FLIGHT_SECONDS = 0.1
OLD_LOG = b"UTC,EFC,PPS\r\n201207041530,+0012345,+2.50E-09\r\nan earlier run's log, kept\r\n"
KILL_WITHIN_SECONDS = (1.0, 8.0)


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


def kill(bin_dir, case):
    legend, _, wait = case

    def old_log(folder):
        with open(os.path.join(folder, "z3801.log"), "wb") as f:
            f.write(OLD_LOG)

    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "14"],
                 prepare=old_log) as s:
        time.sleep(wait)
        check(s.running(), "quillet ended:\n%s" % s.stdout())
        s.signal(signal.SIGKILL)
        s.wait_exit()
        log = s.read_file("z3801.log")
        check(log == OLD_LOG, "SIGKILL after %.2f s: the earlier log changed: %r" % (wait, log))
        print("SIGKILL at %.2f s: the earlier log is intact" % wait)


def test(bin_dir):
    seed = int(os.environ.get("FAULTS_SEED", str(int(time.time()) % 100000)))
    print("seed %d" % seed)
    rng = random.Random(seed)
    cases = [(name, signum, rng.uniform(0, LATEST_EXTRA_SECONDS))
             for name, signum in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                                  ("SIGHUP", signal.SIGHUP))]
    cases.append(("SIGKILL", signal.SIGKILL, rng.uniform(*KILL_WITHIN_SECONDS)))
    Parallel(lambda case: (kill if case[1] == signal.SIGKILL else stop_by)(bin_dir, case),
             cases).go()


if __name__ == "__main__":
    main(test)
