"""A receiver that never answers: both programs keep running and send at every 1-second tick
(Quillet "*CLS" and the query of the next step, Tessel ":SYST:STAT?") for six ticks and more;
nothing fails, Quillet's log holds only its header, and ESC ends each with status 0."""

from harness import ESC, check, main
from logmodel import HEADER, QUERIES, Parallel, check_no_report, session

TICKS = 7
# The ticks keep a fixed schedule; this allows for a loaded machine.
TICK_SECONDS, TICK_TOLERANCE = 1.0, 0.4

CASES = [
    ("quillet", b"1\r\n9600\r\n1\r\n0\r\n", ":PTIM:TCOD:FORM F2",
     lambda k: ["*CLS", QUERIES[k % 6]]),
    ("tessel", b"1\r\n9600\r\n1\r\n", "*CLS", lambda k: [":SYST:STAT?"]),
]


def run(bin_dir, case):
    program, settings, first, per_tick = case
    with session(bin_dir, program, settings=settings, sim_args=["--silent"]) as s:
        per = len(per_tick(0))
        commands = s.wait_for_commands(1 + TICKS * per, timeout=TICKS + 20)
        check(s.running(), "%s ended:\n%s" % (program, s.stdout()))
        texts = [c for _, c in commands]
        expected = [first] + [c for k in range(TICKS) for c in per_tick(k)]
        check(texts[:len(expected)] == expected,
              "%s sends %r, expected %r" % (program, texts[:len(expected)], expected))
        # The first command of each tick, one interval after the one before.
        starts = [commands[1 + k * per][0] for k in range(TICKS)]
        gaps = [b - a for a, b in zip(starts, starts[1:])]
        check(all(abs(g - TICK_SECONDS) < TICK_TOLERANCE for g in gaps),
              "%s: seconds between ticks %r" % (program, gaps))
        if per == 2:
            pairs = [commands[2 + k * 2][0] - commands[1 + k * 2][0] for k in range(TICKS)]
            check(all(p < 0.1 for p in pairs), "%s: *CLS and its query back to back: %r"
                  % (program, pairs))
        check(s.sim.sent_bytes() == b"", "the simulator stayed silent")
        check_no_report(s, program)
        s.press(ESC)
        check(s.wait_exit() == 0, "%s ends with status 0 after ESC" % program)
        if program == "quillet":
            log = s.read_file("z3801.log")
            check(log == HEADER, "nothing but the header is logged: %r" % log)


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
