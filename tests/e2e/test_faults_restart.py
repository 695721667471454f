"""The receiver restarts and comes back in its own default time-code form, two ways:
- "same port": it resets in place (the simulator's SIGUSR1), as a unit on a real UART that is power
  cycled, with the port never going away; a power-up banner and a prompt come unasked;
- "new simulator": the simulator ends and another one starts behind the same COM1, which Quillet
  finds again as a port that went away and came back.

Quillet sends ":PTIM:TCOD:FORM F2" again when the port is back (before its next query), and after
the first time-code reply in another form (once: the next one is in F2 again). The reply that
showed it is handled as any other, so exactly one record line after an in-place reset carries the
default form's text; every later record line has the 12-digit UTC. The log is what the model of
the exchange gives (tests/e2e/logmodel.py), across the two simulators' records as well: the
prompt the new one sent before Quillet opened the port was flushed by that open."""

import os
import re
import signal

from harness import ESC, Simulator, check, main
from logmodel import (HEADER, QUERIES, Parallel, SimClock, at_tick_phase, check_log,
                      check_no_report, log_states, queries, session)

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"  # a 1-second tick
SELECT_F2 = ":PTIM:TCOD:FORM F2"
TIME_CODE_QUERY = QUERIES[4]
GOOD_RECORD = re.compile(rb"^\d{12},")  # the UTC field whole; a reading may be missing
ROTATION = len(QUERIES)
QUIET_PHASE = 0.4  # seconds after a tick: its exchange is over, the next tick is not due


def after_a_visible_count_tick(s, clock):
    """Waits for a quiet moment after the tick of the last step, so that whatever the receiver
    sends unasked then is taken as a visible count and writes nothing to the log."""
    for _ in range(2 * ROTATION):
        at_tick_phase(s, clock, QUIET_PHASE)
        if queries(s.sim)[-1][1] == QUERIES[5]:
            return
    raise AssertionError("no tick of the last step")


def records(log):
    return log[len(HEADER):].split(b"\r\n")[:-1]


def end_and_check_log(s, clock, events, legend):
    at_tick_phase(s, clock, QUIET_PHASE)
    ended_from = clock.now()
    s.press(ESC)
    check(s.wait_exit() == 0, "%s: quillet ends with status 0 after ESC" % legend)
    check_no_report(s, legend)
    log = s.read_file("z3801.log")
    check_log(log, events(), ended_from - 1.5, clock.now(), legend)
    return log


def same_port(bin_dir):
    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "25"]) as s:
        clock = SimClock(s.sim)
        s.wait_for(lambda: len(queries(s.sim)) >= 3 * ROTATION, 40, "three rotations")
        after_a_visible_count_tick(s, clock)
        s.sim.process.send_signal(signal.SIGUSR1)
        s.wait_for(lambda: any(e.get("kind") == "banner" for e in s.sim.record()), 5,
                   "the power-up banner")
        reset_at = next(i for i, e in enumerate(s.sim.record()) if e.get("kind") == "reset")
        asked = len(queries(s.sim))
        s.wait_for(lambda: len(queries(s.sim)) >= asked + 3 * ROTATION, 40,
                   "three rotations after the reset")
        log = end_and_check_log(s, clock, s.sim.record, "same port")

        # The set-up command once more, right after the first time code in the default form.
        commands = [c for t, c in s.sim.commands()]
        check(commands.count(SELECT_F2) == 2, "the set-up command at start-up and once after "
              "the reset: %r" % [c for c in commands if not c.startswith("*")])
        again = len(commands) - 1 - commands[::-1].index(SELECT_F2)
        check(commands[again - 1] == TIME_CODE_QUERY,
              "sent after the first time-code reply of the reset receiver: %r"
              % commands[again - 3:again + 1])

        events = s.sim.record()
        before_reset = [lg for index, lg in log_states(events) if index < reset_at][-1]
        # Record lines begun before the reset: their time code came from the receiver before it.
        begun = len(records(before_reset)) + (0 if before_reset.endswith(b"\r\n") else 1)
        check(all(GOOD_RECORD.match(r) for r in records(log)[:begun]),
              "the records begun before the reset: %r" % records(log)[:begun])
        after = records(log)[begun:]
        check(len(after) >= 2, "record lines begun after the reset: %r" % after)
        check(not GOOD_RECORD.match(after[0]) and after[0].startswith(b" "),
              "the first record line after the reset has the default form's text: %r" % after[0])
        check(all(GOOD_RECORD.match(r) for r in after[1:]),
              "every later record line has a 12-digit UTC: %r" % after)
        print("same port: %d record lines after the reset, the first %r" % (len(after), after[0]))


def new_simulator(bin_dir):
    with session(bin_dir, "quillet", settings=SETTINGS, sim_args=["--seed", "26"]) as s:
        clock = SimClock(s.sim)
        s.wait_for(lambda: len(queries(s.sim)) >= 3 * ROTATION, 40, "three rotations")
        after_a_visible_count_tick(s, clock)
        check(s.sim.stop() == 0, "the first simulator ends with status 0")
        first_events = s.sim.record()
        os.rename(s.sim.record_path, s.path("sim-first.jsonl"))

        s.sim = Simulator(s.bin_dir, s.folder, ["--seed", "27"]).start()
        second_clock = SimClock(s.sim)
        shift = second_clock.epoch - clock.epoch

        def events():
            second = s.sim.record()
            # What the new simulator sent before Quillet opened the port went with that open.
            first_command = next((i for i, e in enumerate(second) if e.get("dir") == "rx"),
                                 len(second))
            second = [e for i, e in enumerate(second) if i >= first_command or e.get("dir") != "tx"]
            for e in second:
                e["t"] += shift
            return first_events + second

        s.wait_for(lambda: len(queries(s.sim)) >= 3 * ROTATION, 40,
                   "three rotations with the new simulator")
        commands = [c for t, c in s.sim.commands()]
        check(commands[0] == SELECT_F2, "the set-up command is the first the new simulator "
              "hears: %r" % commands[:3])
        check(commands.count(SELECT_F2) == 1, "and the only one: %r" % commands)
        log = end_and_check_log(s, clock, events, "new simulator")

        before = records([lg for index, lg in log_states(events()) if index < len(first_events)][-1])
        after = records(log)[len(before):]
        check(len(before) >= 1 and len(after) >= 2, "records before and after: %r" % log)
        check(all(GOOD_RECORD.match(r) for r in records(log)),
              "every record line has a 12-digit UTC: %r" % records(log))
        print("new simulator: %d record lines before, %d after" % (len(before), len(after)))


def test(bin_dir):
    Parallel(lambda case: case[1](bin_dir),
             [("same port", same_port), ("new simulator", new_simulator)]).go()


if __name__ == "__main__":
    main(test)
