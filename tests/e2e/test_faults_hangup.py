"""The port hangs up and comes back (the simulator hangs its pseudo-terminal up at 11.5 s for 10 s).

What the programs do: they carry on as with a receiver that went silent. The receiving thread sees
the hangup (end of file or an error on the port), latches nothing and rests 150 ms between looks
at the port instead of spinning on it; no failure is reported. Every tick still runs and sends its
command lines; on the hung-up port the write fails at once and SendCommand returns, as it does for
an unplugged receiver. The port is opened only at start-up, and a hung-up descriptor stays hung up:
when the far side comes back, on the same path or as a new pseudo-terminal behind the same COM1
entry, the running program does not follow it and receives nothing more until it is started
again. Everything handled before the hangup stays in Quillet's log, and ESC still ends either
program with status 0 and the log written out.

Checked here: both keep running, use well under 1 s of CPU time over 5 s of hangup, keep calling
write with their commands at every tick (seen with strace on the main thread, when strace is
installed), end with status 0 on ESC without a report, and Quillet's log holds every piece
handled before the hangup, nothing more."""

import time

from harness import ESC, check, main
from logmodel import (HEADER, Parallel, SimClock, check_log, check_no_report, cpu_seconds,
                      session, traced_writes)

HANGUP = "11.5:10"
CPU_WINDOW_SECONDS = 5
CPU_LIMIT_SECONDS = 0.5
TRACE_SECONDS = 3.5
# A line being received when the port hung up may be lost with it.
LOST_WITH_THE_PORT_SECONDS = 0.2

CASES = [
    ("quillet", b"1\r\n9600\r\n1\r\n0\r\n", "write(%d, \"*CLS\\r\", 5)"),
    ("tessel", b"1\r\n19200\r\n1\r\n", "write(%d, \":SYST:STAT?\\r\", 12)"),
]


def hangup_event(sim):
    return next((e for e in sim.record() if e.get("kind") == "hangup"), None)


def run(bin_dir, case):
    program, settings, traced_call = case
    with session(bin_dir, program, settings=settings,
                 sim_args=["--seed", "12", "--hangup", HANGUP]) as s:
        clock = SimClock(s.sim)
        s.wait_for(lambda: hangup_event(s.sim) is not None, 30, "the hangup")
        hangup_t = hangup_event(s.sim)["t"]

        before = cpu_seconds(s.process.pid)
        time.sleep(CPU_WINDOW_SECONDS)
        used = cpu_seconds(s.process.pid) - before
        check(s.running(), "%s ended after the hangup:\n%s" % (program, s.stdout()))
        check(used < CPU_LIMIT_SECONDS, "%s used %.2f s of CPU in %d s of hangup"
              % (program, used, CPU_WINDOW_SECONDS))

        print("%s: %.2f s of CPU in %d s of hangup" % (program, used, CPU_WINDOW_SECONDS))

        writes = traced_writes(s.process.pid, TRACE_SECONDS, s.folder)
        if writes is None:
            print("%s: strace is not installed; the writes during the hangup are not checked"
                  % program)
        else:
            prefix = traced_call.split("%d")[0]
            suffix = traced_call.split("%d")[1]
            commands = [w for w in writes if w.startswith(prefix) and suffix in w]
            check(len(commands) >= int(TRACE_SECONDS) - 1,
                  "%s: %d command writes in %.1f s of hangup:\n%s"
                  % (program, len(commands), TRACE_SECONDS, "".join(writes)))
            print("%s during the hangup: %s" % (program, commands[-1].strip()))

        check_no_report(s, program)
        s.press(ESC)
        check(s.wait_exit() == 0, "%s ends with status 0 after ESC" % program)
        events = s.sim.record()
        after = [e for e in events if e.get("dir") == "rx" and e["t"] > hangup_t]
        print("%s: %d command reads by the simulator after the hangup" % (program, len(after)))
        if program == "quillet":
            log = s.read_file("z3801.log")
            check_log(log, events, hangup_t - LOST_WITH_THE_PORT_SECONDS, clock.now(), program)
            check(log.startswith(HEADER) and log.count(b"\r\n") >= 2,
                  "the record line from before the hangup is kept: %r" % log)


def test(bin_dir):
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
