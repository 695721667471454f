"""Quillet's window taken away from outside, not closed by the user: its X client killed
(xdotool windowkill, as xkill does; the server drops the connection) or the window destroyed by
another client (xdotool windowclose). Either ends the program as closing the window does: exit
status 0, nothing from Xlib on the terminal, and "z3801.log" written out with every piece handled,
the line in progress included."""

import subprocess

from harness import check, main
from logmodel import (Parallel, SimClock, at_tick_phase, check_log, check_no_report, session,
                      wait_for_queries)

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
QUERIES_BEFORE = 10  # past the first record line and the next time code
QUIET_PHASE = 0.75


def run(bin_dir, case):
    legend, command, seed = case
    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", seed],
                 stderr_apart=True) as s:
        clock = SimClock(s.sim)
        wait_for_queries(s, QUERIES_BEFORE)
        at_tick_phase(s, clock, QUIET_PHASE)
        gone_t = clock.now()
        subprocess.run(["xdotool", command, s.window_id()], env=s.env(), check=True)
        status = s.wait_exit(timeout=10)
        exit_t = clock.now()
        check(status == 0, "%s: status %d, not 0:\n%s" % (legend, status, s.stderr()))
        check(s.stderr() == "", "%s: something on standard error:\n%s" % (legend, s.stderr()))
        check_no_report(s, legend)
        log = s.read_file("z3801.log")
        check_log(log, s.sim.record(), gone_t, exit_t, legend)
        check(not log.endswith(b"\r\n"), "%s: the line in progress is written out: %r" % (legend, log))
        print("%s: ended with %d bytes logged" % (legend, len(log)))


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), [("client killed", "windowkill", "21"),
                                               ("window destroyed", "windowclose", "22")]).go()


if __name__ == "__main__":
    main(test)
