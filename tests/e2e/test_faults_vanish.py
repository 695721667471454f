"""The port goes away and comes back, as a USB adapter that is pulled out and put back: the
simulator removes its COM1 link and closes its pseudo-terminal at 16 s, and after 5 s links a new
one (another /dev/pts/N) under the same name.

Both programs keep running: one line on standard error when the port is lost and one when it is
back, each with the UTC time and the device; no CPU to speak of while it is away (under 1 % of a
core, measured from /proc); their commands on the wire again within 2 s of the return (one look
for the port a second, then the next tick). Quillet's receiver label reads PORT LOST in colour 12
while the port is away and Z3815A STATUS in colour 7 once bytes come again, and its log holds
exactly what the exchange gives, with record lines from before and after. Tessel says PORT LOST
at the right end of row 30 while away, and nothing there once bytes come again. With a receiver
that never answers, either label reads NO REPLY from the third tick on."""

import time

from harness import (ESC, LIGHT_GREY, LIGHT_RED, TESSEL_CREAM, check, cpu_seconds_precise,
                     main)
from logmodel import (NOTICE, QUERIES, Parallel, SimClock, check_log, check_no_report, log_states,
                      notices, queries, session)

VANISH_AT, AWAY_SECONDS = 16, 5
VANISH = "%d:%d" % (VANISH_AT, AWAY_SECONDS)
# Looked for once a second, then sent at the next 1-second tick; the rest allows for a loaded
# machine.
BACK_ON_THE_WIRE_SECONDS, BACK_TOLERANCE = 2.0, 0.25
CPU_SHARE_LIMIT = 0.01
# The CPU is measured over the away time, less this much at each end.
CPU_MARGIN_SECONDS = 0.6
# Where each program's label stands (row, column, cells), its texts, and the screen's background.
LABELS = {
    "quillet": ((22, 5, 13), "PORT LOST    ", "NO REPLY     ", ("Z3815A STATUS", LIGHT_GREY)),
    "tessel": ((30, 72, 9), "PORT LOST", " NO REPLY", (" " * 9, None)),
}

CASES = [
    ("quillet", b"1\r\n9600\r\n1\r\n0\r\n"),
    # A status page takes 0.8 s at 19200 bit/s, so the line is quiet now and then in each second.
    ("tessel", b"1\r\n19200\r\n1\r\n"),
]


def event(sim, kind):
    return next((e for e in sim.record() if e.get("kind") == kind), None)


def label(s, program):
    shot = s.screenshot()
    (row, column, count), _, _, _ = LABELS[program]
    background = TESSEL_CREAM if program == "tessel" else None
    if background is None:
        return shot.text(row, column, count), shot.ink(row, column)
    # Tessel's label is right-aligned: its last cell always has ink while it says something.
    return (shot.text(row, column, count, background),
            shot.ink(row, column + count - 1, background))


def wait_for_label(s, program, text, colour, timeout, what):
    seen = []

    def shown():
        seen.append(label(s, program))
        return seen[-1] == (text, colour)

    try:
        s.wait_for(shown, timeout, what)
    except AssertionError:
        raise AssertionError("%s: the label read %r" % (what, seen[-1]))


def run(bin_dir, case):
    program, settings = case
    with session(bin_dir, program, settings=settings,
                 sim_args=["--seed", "21", "--vanish", VANISH]) as s:
        clock = SimClock(s.sim)
        s.wait_for(lambda: event(s.sim, "vanish"), VANISH_AT + 20, "the port to vanish")
        vanish = event(s.sim, "vanish")
        lost_at = time.time()
        _, port_lost, _, answering = LABELS[program]
        wait_for_label(s, program, port_lost, LIGHT_RED, 3, "PORT LOST while away")

        # The CPU used while away: the away time less a margin at each end.
        time.sleep(max(0.0, vanish["t"] + CPU_MARGIN_SECONDS - clock.now()))
        window = vanish["t"] + AWAY_SECONDS - CPU_MARGIN_SECONDS - clock.now()
        check(window > 2, "%s: only %.1f s of the away time left to measure" % (program, window))
        before = cpu_seconds_precise(s.process.pid)
        time.sleep(window)
        used = cpu_seconds_precise(s.process.pid) - before
        check(event(s.sim, "return") is None, "%s: the port came back while measuring" % program)
        print("%s: %.4f s of CPU in %.1f s away (%.2f %% of a core)"
              % (program, used, window, 100 * used / window))
        check(used < CPU_SHARE_LIMIT * window, "%s used %.3f s of CPU in %.1f s while the port "
              "was away" % (program, used, window))

        s.wait_for(lambda: event(s.sim, "return"), 10, "the port to come back")
        back = event(s.sim, "return")
        check(back["command"] != vanish["command"], "the port comes back on another terminal")
        s.wait_for(lambda: any(t > back["t"] for t, _ in s.sim.commands()), 10,
                   "commands after the return")
        first = next(t for t, _ in s.sim.commands() if t > back["t"])
        print("%s: first command %.2f s after the return" % (program, first - back["t"]))
        check(first - back["t"] <= BACK_ON_THE_WIRE_SECONDS + BACK_TOLERANCE,
              "%s: first command %.2f s after the return" % (program, first - back["t"]))
        check(not any(back["t"] - AWAY_SECONDS < t < back["t"] for t, _ in s.sim.commands()),
              "nothing reaches the receiver while the port is away")

        wait_for_label(s, program, *answering, 5, "the answering label after the return")
        if program == "quillet":
            # A whole record line after the return: a time code, an EFC and a 1PPS reading.
            asked = len(queries(s.sim))
            s.wait_for(lambda: len(queries(s.sim)) >= asked + 8, 20, "a rotation after the return")

        lines = notices(s, program)
        for line in s.stdout().splitlines():
            if NOTICE.match(line):
                print(line)
        check([(d, w.split(":")[0]) for _, d, w in lines] ==
              [(vanish["command"], "lost"), (back["command"], "back")],
              "%s: one line for the loss, one for the return:\n%s" % (program, s.stdout()))
        check(all(abs(utc - lost_at) < 60 for utc, _, _ in lines), "the lines carry the UTC time")
        check_no_report(s, program)

        ended_from = clock.now()
        s.press(ESC)
        check(s.wait_exit() == 0, "%s ends with status 0 after ESC" % program)
        if program == "quillet":
            events = s.sim.record()
            log = s.read_file("z3801.log")
            check_log(log, events, ended_from - 1.5, clock.now(), program)
            vanish_index = next(i for i, e in enumerate(events) if e.get("kind") == "vanish")
            before_log = [log for index, log in log_states(events) if index < vanish_index][-1]
            records_before = before_log.count(b"\r\n") - 1
            records_after = log.count(b"\r\n") - 1 - records_before
            print("quillet: %d record lines before the port went, %d after it came back"
                  % (records_before, records_after))
            check(records_before >= 1 and records_after >= 1,
                  "record lines from before and after:\n%r" % log)


def silent(bin_dir, program):
    """NO REPLY from the third tick on; before it the label still says the receiver answers."""
    _, _, no_reply, answering = LABELS[program]
    # Quillet: the set-up command, then "*CLS" and a query per tick; Tessel: "*CLS", then a query
    # per tick.
    first, per_tick = (1, 2) if program == "quillet" else (1, 1)
    with session(bin_dir, program, sim_args=["--silent"]) as s:
        commands = s.wait_for_commands(first + 2 * per_tick)
        shown = label(s, program)
        if len(s.sim.commands()) < first + 3 * per_tick:
            check(shown == answering, "%s, two silent ticks: %r" % (program, shown))
        s.wait_for_commands(first + 3 * per_tick)
        wait_for_label(s, program, no_reply, LIGHT_RED, 3, "NO REPLY after three silent ticks")
        if program == "quillet":
            check(commands[1][1] == "*CLS" and commands[2][1] == QUERIES[0], "polling as usual")
        s.press(ESC)
        check(s.wait_exit() == 0, "%s ends with status 0 after ESC" % program)


def test(bin_dir):
    Parallel(lambda case: silent(bin_dir, case[1]) if case[0] == "silent" else run(bin_dir, case),
             CASES + [("silent", "quillet"), ("silent", "tessel")]).go()


if __name__ == "__main__":
    main(test)
