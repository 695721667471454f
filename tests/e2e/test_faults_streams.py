"""Streams that no receiver should send.

- LF-only line ends to Quillet: only a carriage return ends a line, so no line ever ends; through
  the time-code query of tick 5 and beyond nothing is logged but the header, and nothing fails.
- Random bytes 0..255 after every answer, to both programs: neither fails or stops. Quillet's log
  is still exactly what its rules give for the bytes sent (the garbage goes out right after the
  answers, far from the ticks). Tessel draws every byte, control codes included."""

from harness import ESC, check, main
from logmodel import (HEADER, Parallel, SimClock, at_tick_phase, check_log, check_no_report,
                      session, wait_for_queries)

QUERIES_BEFORE_ESC = 9  # past the first time code
QUIET_PHASE = 0.75

CASES = [
    ("lf-only", "quillet", b"1\r\n9600\r\n1\r\n0\r\n", ["--seed", "17", "--lf-only"]),
    ("garbage", "quillet", b"1\r\n9600\r\n1\r\n0\r\n", ["--seed", "18", "--garbage", "100"]),
    ("garbage", "tessel", b"1\r\n19200\r\n1\r\n", ["--seed", "19", "--garbage", "100"]),
]


def run(bin_dir, case):
    legend, program, settings, sim_args = case
    legend = "%s, %s" % (program, legend)
    with session(bin_dir, program, settings=settings, sim_args=sim_args) as s:
        clock = SimClock(s.sim)
        if program == "quillet":
            wait_for_queries(s, QUERIES_BEFORE_ESC)
            at_tick_phase(s, clock, QUIET_PHASE)
        else:
            s.wait_for(lambda: len(s.sim.commands()) >= QUERIES_BEFORE_ESC, 30, "status queries")
        pressed_t = clock.now()
        check(s.running(), "%s: ended:\n%s" % (legend, s.stdout()))
        events = s.sim.record()
        check(any(e.get("kind") == "garbage" for e in events) or "--lf-only" in sim_args,
              "%s: no garbage was sent" % legend)
        s.press(ESC)
        check(s.wait_exit() == 0, "%s: ends with status 0" % legend)
        check_no_report(s, legend)
        if program == "quillet":
            log = s.read_file("z3801.log")
            check_log(log, s.sim.record(), pressed_t, clock.now(), legend)
            if "--lf-only" in sim_args:
                sent = s.sim.sent_bytes()
                check(b"\n" in sent and b"\r" not in sent, "%s: the stream holds no CR" % legend)
                check(log == HEADER, "%s: only the header is logged: %r" % (legend, log))


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
