"""The port hangs up and comes back (the simulator hangs its pseudo-terminal up at 11.5 s for 10 s).

What the programs do: the receiving thread sees the hangup (end of file or an error on the port),
releases the port, says so in one line on standard error, naming the hang-up as the reason, and looks for it again once a second
through COM1, without spinning; no failure is reported and every tick still runs. Where the
kernel lets the simulator hang the terminal itself up, the same path can be opened again at once
and the programs are back a second later, sending into a line nobody reads until the simulator
serves it again; otherwise a new pseudo-terminal comes back behind COM1 after 10 s and the
programs open that one. Either way they poll it as before.

Checked here: both keep running, use well under 1 s of CPU time over 5 s of hangup, write one
line for the loss and one for the return, reach the receiver again within 2 s of its return,
end with status 0 on ESC without a report, and Quillet's log holds every piece handled before
the hangup and, after it, record lines with time codes sent after the return."""

import time

from harness import ESC, check, main
from logmodel import (HEADER, NOTICE, Parallel, SimClock, candidate_logs, check_no_report,
                      cpu_seconds, notices, session)

HANGUP = "11.5:10"
CPU_WINDOW_SECONDS = 5
CPU_LIMIT_SECONDS = 0.5
# A line being received when the port hung up may be lost with it.
LOST_WITH_THE_PORT_SECONDS = 0.2
BACK_ON_THE_WIRE_SECONDS = 2.25

CASES = [
    ("quillet", b"1\r\n9600\r\n1\r\n0\r\n"),
    ("tessel", b"1\r\n19200\r\n1\r\n"),
]


def event(sim, kinds):
    return next((e for e in sim.record() if e.get("kind") in kinds), None)


def run(bin_dir, case):
    program, settings = case
    with session(bin_dir, program, settings=settings,
                 sim_args=["--seed", "12", "--hangup", HANGUP]) as s:
        clock = SimClock(s.sim)
        s.wait_for(lambda: event(s.sim, ["hangup"]) is not None, 30, "the hangup")
        hangup_t = event(s.sim, ["hangup"])["t"]

        before = cpu_seconds(s.process.pid)
        time.sleep(CPU_WINDOW_SECONDS)
        used = cpu_seconds(s.process.pid) - before
        check(s.running(), "%s ended after the hangup:\n%s" % (program, s.stdout()))
        check(used < CPU_LIMIT_SECONDS, "%s used %.2f s of CPU in %d s of hangup"
              % (program, used, CPU_WINDOW_SECONDS))
        print("%s: %.2f s of CPU in %d s of hangup" % (program, used, CPU_WINDOW_SECONDS))

        reconnects = ["reconnect", "reconnect-new-pty"]
        s.wait_for(lambda: event(s.sim, reconnects) is not None, 15, "the reconnect")
        back = event(s.sim, reconnects)
        s.wait_for(lambda: any(t > back["t"] for t, _ in s.sim.commands()), 10,
                   "commands after the reconnect")
        first = next(t for t, _ in s.sim.commands() if t > back["t"])
        print("%s: %s, first command %.2f s later" % (program, back["kind"], first - back["t"]))
        # On the same path the program was back long before and its commands were waiting.
        check(first - back["t"] <= BACK_ON_THE_WIRE_SECONDS,
              "%s: first command %.2f s after the reconnect" % (program, first - back["t"]))
        if program == "quillet":
            # A whole rotation and more at 1-second ticks: a record line after the return. (On
            # the same path what was sent while nobody served it arrives at once, so the
            # commands received are no measure of the ticks.)
            s.wait_for(lambda: clock.now() > back["t"] + 9, 15, "a rotation after the reconnect")

        lines = notices(s, program)
        for line in s.stdout().splitlines():
            if NOTICE.match(line):
                print(line)
        check([w.split(":")[0] for _, _, w in lines] == ["lost", "back"],
              "%s: one line for the loss, one for the return:\n%s" % (program, s.stdout()))
        check(lines[0][2].startswith("lost: hung up"),
              "%s: the loss line names the hang-up: %r" % (program, lines[0][2]))

        check_no_report(s, program)
        s.press(ESC)
        check(s.wait_exit() == 0, "%s ends with status 0 after ESC" % program)
        if program == "quillet":
            events = s.sim.record()
            log = s.read_file("z3801.log")
            # Up to the hangup the log is exactly the model's; the model stops there, as what
            # the program hears after it depends on when it found its port again.
            before = candidate_logs(events, hangup_t - LOST_WITH_THE_PORT_SECONDS, clock.now())
            kept = [c for c in before if log.startswith(c)]
            check(kept, "%s: the log does not begin with what came before the hangup:\n%r"
                  % (program, log))
            check(log.startswith(HEADER) and kept[-1].count(b"\r\n") >= 2,
                  "a record line from before the hangup is kept: %r" % log)
            codes = [e["bytes"][2:14] for e in events if e.get("kind") == "answer"
                     and e.get("command") == ":PTIM:TCOD?" and e["t"] > back["t"]]
            after = log[len(kept[-1]):].split(b"\r\n")
            check(any(line[:12] in codes for line in after if len(line) > 12),
                  "%s: no record line with a time code sent after the return:\n%r"
                  % (program, log[len(kept[-1]):]))


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
