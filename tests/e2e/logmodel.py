"""What Quillet's log "z3801.log" must hold for a recorded exchange, worked out from the simulator's
record alone, and the small pieces the fault tests share: sessions run side by side, each on an
Xvfb of its own, the simulator's clock, report lines, CPU time, and the writes a program makes
while it is traced.

The model of the log replays the record in its own order, which is the order on the wire:
- an rx event is a command the program sent; the last of the six queries seen sets the poll step
  (a tick sends "*CLS" and its query back to back, so the query names the step);
- a tx event's bytes are gathered as Quillet gathers them: bytes 32..255 kept (the last 27), CR
  ends the line, every other byte dropped; each ended line is handled under the step of that
  moment. A tx event is recorded when its last byte has gone out, so a tick that the program ran
  while a long emission was still being sent would be seen too late; the tests keep emissions
  with a CR in the middle (garbage, bursts) away from the ticks;
- lines ending in "?" or starting with "scpi" give nothing; step 4 switches logging on and writes
  characters 3..14 and ","; while logging, step 0 writes the last 8 characters and ",", step 1 the
  1PPS piece (pps_piece) and CR LF;
- the model stops at a "hangup" event: what the program hears after it depends on when it found
  its port again. A "vanish" waits for a quiet line and the simulator sends nothing new on its
  "return" until the program's next command, so the model runs on across it.

Where a test stops the program, the moment is known only roughly, so the log must equal the
model's log after some line handled between a lower and an upper bound: exactly one prefix of the
piece stream, nothing missing inside it and not one byte more."""

import calendar
import os
import re
import select
import sys
import threading
import time
import traceback

from harness import Session, TestFailure, check

HEADER = b"UTC,EFC,PPS\r\n"
QUERIES = [":DIAG:ROSC:EFC:ABS?", ":PTIM:TINT?", ":PTIM:GPS:SAT:TRAC:COUN?", ":ROSC:HOLD:DUR?",
           ":PTIM:TCOD?", ":PTIM:GPS:SAT:VIS:PRED:COUN?"]
LINE_BUFFER_BYTES = 27
CR, FIRST_PRINTABLE = 13, 32


def handled_lines(events):
    """(event index, poll step, line) for every line Quillet handles, in order."""
    step = -1
    command = b""
    line = b""
    for index, event in enumerate(events):
        if event.get("kind") == "hangup":
            return
        if event.get("dir") == "rx":
            for b in event["bytes"]:
                if b == CR:
                    text = command.decode("latin-1")
                    if text in QUERIES:
                        step = QUERIES.index(text)
                    command = b""
                elif b != 10:
                    command += bytes([b])
        elif event.get("dir") == "tx":
            for b in event["bytes"]:
                if b == CR:
                    yield index, step, line
                    line = b""
                elif b >= FIRST_PRINTABLE:
                    line = (line + bytes([b]))[-LINE_BUFFER_BYTES:]


def pps_piece(line):
    """The 1PPS answer's stored and logged part: the last 10 characters when the tenth from the end
    is a sign, otherwise the last 9."""
    signs = (b"+", b"-") if isinstance(line, bytes) else ("+", "-")
    if len(line) >= 10 and line[-10:-9] in signs:
        return line[-10:]
    return line[-9:]


def piece(step, line, logging):
    """(bytes written to the log, logging afterwards) for one handled line."""
    if line.endswith(b"?") or line.startswith(b"scpi"):
        return b"", logging
    if step == 4:
        return line[2:14] + b",", True
    if step == 0 and logging:
        return line[-8:] + b",", logging
    if step == 1 and logging:
        return pps_piece(line) + b"\r\n", logging
    return b"", logging


def log_states(events):
    """[(event index, log)]: the log at start and after each handled line."""
    log = HEADER
    logging = False
    states = [(-1, log)]
    for index, step, line in handled_lines(events):
        written, logging = piece(step, line, logging)
        log += written
        states.append((index, log))
    return states


def expected_log(events):
    return log_states(events)[-1][1]


def candidate_logs(events, lower_t, upper_t):
    """Every log the program may have written when it stopped between sim times lower_t and upper_t:
    all lines of events up to lower_t handled, at most those of events up to upper_t."""
    lower = next((i for i, e in enumerate(events) if e["t"] > lower_t), len(events))
    upper = next((i for i, e in enumerate(events) if e["t"] > upper_t), len(events))
    states = log_states(events)
    before = [log for index, log in states if index < lower]
    within = [log for index, log in states if lower <= index < upper]
    out = []
    for log in [before[-1]] + within:
        if log not in out:
            out.append(log)
    return out


def check_log(log, events, lower_t, upper_t, legend):
    """Fails with the nearest candidate and the first differing byte unless log is one of them."""
    candidates = candidate_logs(events, lower_t, upper_t)
    if log in candidates:
        return candidates
    nearest = max(candidates, key=lambda c: common_prefix(c, log))
    at = common_prefix(nearest, log)
    raise TestFailure("%s: the log is no prefix of the model's piece stream (%d candidates)\n"
                      "first difference at byte %d\n  log:      %r\n  expected: %r"
                      % (legend, len(candidates), at, log, nearest))


def common_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n


# -- the simulator's clock ---------------------------------------------------------------------

class SimClock:
    """The simulator's "t" (seconds since it started) on this machine's wall clock: the record
    file's modification time is the moment its last event was written."""

    def __init__(self, sim, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(sim.record_path):
                before = os.stat(sim.record_path)
                events = sim.record()
                after = os.stat(sim.record_path)
                if events and before.st_mtime_ns == after.st_mtime_ns and before.st_size == after.st_size:
                    self.epoch = after.st_mtime_ns / 1e9 - events[-1]["t"]
                    return
            time.sleep(0.02)
        raise TestFailure("the simulator recorded nothing")

    def now(self):
        return time.time() - self.epoch


def queries(sim):
    """(sim time, query) for every one of the six queries received."""
    return [(t, c) for t, c in sim.commands() if c in QUERIES]


def wait_for_queries(session, count, timeout=60):
    session.wait_for(lambda: len(queries(session.sim)) >= count, timeout, "%d queries" % count)


def at_tick_phase(session, clock, phase):
    """Waits for the next query to arrive, then until phase seconds after it (sim time)."""
    seen = len(queries(session.sim))
    session.wait_for(lambda: len(queries(session.sim)) > seen, 10, "the next tick")
    tick_t = queries(session.sim)[-1][0]
    delay = tick_t + phase - clock.now()
    if delay > 0:
        time.sleep(delay)


# -- report lines, CPU time, traced writes -----------------------------------------------------

REPORT_PATTERN = r"^%s in module %-8s at address [0-9A-F]{4}:[0-9A-F]{4}$"
ANY_REPORT = re.compile(r" in module \S+ +at address [0-9A-F]{4}:[0-9A-F]{4}")


def has_report_line(output, message, module):
    pattern = REPORT_PATTERN % (re.escape(message), module)
    return any(re.match(pattern, line.rstrip("\r")) for line in output.splitlines())


def check_no_report(session, legend):
    check(not ANY_REPORT.search(session.stdout()),
          "%s: a fatal error report was written:\n%s" % (legend, session.stdout()))


# The line a program writes on standard error when its port goes away or comes back.
NOTICE = re.compile(r"^(quillet|tessel): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) UTC: COM1 \((\S+)\) (.*)$")


def notices(session, program):
    """(UTC seconds, device, what) for every line the program wrote about its port."""
    out = []
    for line in session.stdout().splitlines():
        m = NOTICE.match(line.rstrip("\r"))
        if m:
            check(m.group(1) == program, "%s's line names %s: %r" % (program, m.group(1), line))
            utc = calendar.timegm(time.strptime(m.group(2), "%Y-%m-%d %H:%M:%S"))
            out.append((utc, m.group(3), m.group(4)))
    return out


def cpu_seconds(pid):
    """User plus system CPU time of the process so far, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the line; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# -- sessions side by side ---------------------------------------------------------------------

class Parallel:
    """Runs run(case) for every case in its own thread; fails with every case that failed."""

    def __init__(self, run, cases):
        self.run = run
        self.cases = cases

    def go(self):
        failures = []

        def body(case):
            try:
                self.run(case)
            except Exception:
                failures.append("case %r:\n%s" % (case[0], traceback.format_exc()))

        threads = [threading.Thread(target=body, args=(case,)) for case in self.cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if failures:
            raise TestFailure("\n".join(failures))


# The harness session (its Xvfb picks its own display, and a failed start cleans up).
session = Session
