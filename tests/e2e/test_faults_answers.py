"""Quillet under a receiver that drops, delays or garbles its answers: it keeps running, and after
ESC "z3801.log" holds exactly the pieces that the log rules give for what was sent, worked out
from the simulator's record (logmodel.py), byte for byte, with nothing outside those pieces.

The cases run side by side, each in its own folder, window and simulator. The answers come well
away from the ticks (1-second ticks; no delay, or a delay of 0.5 s or 1.5 s after the query), so
that the order in the record is the order in which Quillet saw the tick and the line. ESC is
pressed 0.75 s after a query, when no answer is on the wire."""

from harness import ESC, check, main
from logmodel import (HEADER, Parallel, SimClock, at_tick_phase, check_log, check_no_report,
                      log_states, session, wait_for_queries)

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
QUIET_PHASE = 0.75
# Two and a half rotations: the first record line needs the second rotation's EFC and 1PPS.
QUERIES_BEFORE_ESC = 15

CASES = [
    # legend, simulator options
    ("drops", ["--seed", "3", "--drop", "35"]),
    # Each answer is handled under its own query's step.
    ("delay 0.5 s", ["--seed", "4", "--delay", "0.5"]),
    # Each answer arrives after the next tick: it is written as the piece of the following step.
    ("delay 1.5 s", ["--seed", "5", "--delay", "1.5"]),
    # Random bytes 0..255 (CR among them) after the answers: lines of their own and prompt lines
    # that no longer start with "scpi".
    ("garbage", ["--seed", "6", "--garbage", "60"]),
    # Lines of 100 to 300 characters: only their last 27 reach the reply.
    ("long lines", ["--seed", "7", "--long-lines", "60"]),
    ("drops, delay and garbage", ["--seed", "8", "--drop", "20", "--delay", "0.5",
                                  "--garbage", "40"]),
]


def run(bin_dir, case):
    legend, sim_args = case
    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=sim_args) as s:
        clock = SimClock(s.sim)
        wait_for_queries(s, QUERIES_BEFORE_ESC)
        at_tick_phase(s, clock, QUIET_PHASE)
        pressed_t = clock.now()
        check(s.running(), "%s: quillet ended early:\n%s" % (legend, s.stdout()))
        s.press(ESC)
        check(s.wait_exit() == 0, "%s: quillet ends with status 0" % legend)
        exit_t = clock.now()
        check_no_report(s, legend)

        events = s.sim.record()
        log = s.read_file("z3801.log")
        candidates = check_log(log, events, pressed_t, exit_t, legend)
        check(len(log) > len(HEADER), "%s: the run logged no piece; choose another seed" % legend)
        lines = len(log_states(events)) - 1
        print("%s: %d bytes logged, %d lines handled, %d candidate(s)"
              % (legend, len(log), lines, len(candidates)))


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
