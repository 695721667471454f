"""The command lines Quillet puts on the wire and when: ":PTIM:TCOD:FORM F2" once, soon after the
start; the first "*CLS" and EFC query one tick interval later; then with a 1-second tick the whole
rotation of six queries, each right behind its "*CLS", on a fixed schedule, and its restart. Every
line ends with CR alone."""

from harness import ESC, Session, check, main

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
F2 = ":PTIM:TCOD:FORM F2"
CLS = "*CLS"
QUERIES = [":DIAG:ROSC:EFC:ABS?", ":PTIM:TINT?", ":PTIM:GPS:SAT:TRAC:COUN?", ":ROSC:HOLD:DUR?",
           ":PTIM:TCOD?", ":PTIM:GPS:SAT:VIS:PRED:COUN?"]
TICKS = 8
# Slack for a shared, noisy machine; the schedule itself does not drift.
SLACK_SECONDS = 0.45


def test(bin_dir):
    with Session(bin_dir, "quillet", settings=SETTINGS) as s:
        commands = s.wait_for_commands(1 + 2 * TICKS, timeout=TICKS + 20)
        raw = s.sim.received_bytes()  # the record goes with the scratch folder
        s.press(ESC)
        check(s.wait_exit() == 0, "ESC ends quillet with status 0")

    texts = [text for _, text in commands]
    expected = [F2]
    for tick in range(TICKS):
        expected += [CLS, QUERIES[tick % 6]]
    check(texts[:len(expected)] == expected,
          "commands in order:\n got %r\nwant %r" % (texts[:len(expected)], expected))
    check(raw.startswith(("\r".join(expected[:3]) + "\r").encode()),
          "each command line ends with CR alone: %r" % raw[:60])
    check(texts.count(F2) == 1, "the time-code form is selected once")

    times = [t for t, _ in commands]
    f2_time = times[0]
    # Record times count from the simulator's start, just before the program's.
    check(f2_time < 10, "the set-up command comes soon after the start, not %.2f s" % f2_time)
    for tick in range(TICKS):
        cls_time, query_time = times[1 + 2 * tick], times[2 + 2 * tick]
        due = f2_time + (tick + 1) * 1.0
        check(abs(cls_time - due) <= SLACK_SECONDS,
              "tick %d: *CLS at %+.2f s from its due time" % (tick + 1, cls_time - due))
        check(query_time - cls_time < 0.2, "tick %d: the query follows *CLS at once" % (tick + 1))


if __name__ == "__main__":
    main(test)
