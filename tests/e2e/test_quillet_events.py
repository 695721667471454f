"""Quillet's --on-event against the simulator: each run below makes the receiver change state on
purpose (a holdover switched on and off, a sky with no satellite tracked, a 1PPS jump, a silence,
the port pulled out and put back, a log that cannot be written), and the event program must be run
for exactly the events of that change, in order, with QUILLET_TIME, QUILLET_VALUE and
QUILLET_DEVICE set: a reading's event carries the reply and the very time of its record line in
the record log. A slow program (3 s per event) gets every event, in order, while the polls keep
their one-second pace; a missing program is named on standard error, and logging goes on."""

import collections
import os
import time

from harness import check, main
from logmodel import Parallel, QUERIES, queries, session
from watchmodel import ISO_UTC, event_program, events_run, record_rows

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
# After the last expected event, this long with no further one.
QUIET_AFTER_SECONDS = 7
PAIRS = [("holdover-start", "holdover-end"), ("satellites-none", "satellites-back"),
         ("pps-beyond", "pps-within"), ("no-reply", "reply-back"), ("port-lost", "port-back")]
READING_EVENTS = {"holdover-start", "holdover-end", "satellites-none", "satellites-back",
                  "pps-beyond", "pps-within"}
# A label event's value is the label's text as it turned: back from a time away it reads NO REPLY
# until the first byte.
LABEL_TEXTS = {"no-reply": {"NO REPLY"}, "port-lost": {"PORT LOST"}, "reply-back": {"Z3815A STATUS"},
               "port-back": {"Z3815A STATUS", "NO REPLY"}}


def log_to_full_disk(folder):
    os.symlink("/dev/full", os.path.join(folder, "z3801.log"))


# (legend, simulator options, Quillet's options, prepare, the events in the order they must come;
# a tuple holds events whose order depends on where the change falls in the poll rotation).
CASES = [
    ("holdover on and off", ["--holdover-at", "8:10"], [], None,
     [("satellites-none", "holdover-start"), ("satellites-back", "holdover-end")]),
    ("no satellites", ["--no-satellites", "8:8"], [], None, ["satellites-none", "satellites-back"]),
    ("1PPS jump", ["--pps-jump", "8:8:500"], ["--pps-limit", "400"], None,
     ["pps-beyond", "pps-within"]),
    ("silence", ["--silent-at", "8:6"], [], None, ["no-reply", "reply-back"]),
    ("port vanishes", ["--vanish", "8:4"], [], None, ["port-lost", "port-back"]),
    ("log fails", [], [], log_to_full_disk, ["log-failed"]),
]


def flatten(expected):
    out = []
    for item in expected:
        out.extend(item if isinstance(item, tuple) else (item,))
    return out


def check_order(names, expected, legend):
    check(collections.Counter(names) == collections.Counter(flatten(expected)),
          "%s: events %r, expected %r" % (legend, names, expected))
    at = 0
    for item in expected:
        group = item if isinstance(item, tuple) else (item,)
        check(sorted(names[at:at + len(group)]) == sorted(group),
              "%s: events %r, expected %r" % (legend, names, expected))
        at += len(group)
    for on, off in PAIRS:
        if on in names and off in names:
            check(names.index(on) < names.index(off), "%s: %s after %s" % (legend, on, off))


def check_variables(run, rows, legend, started, ended):
    by_time = {}
    for row in rows:
        if row[0] != "UTC":
            by_time.setdefault(row[0], []).append(row[2])
    for name, utc, value, device in run:
        check(ISO_UTC.match(utc), "%s: %s at %r" % (legend, name, utc))
        stamp = time.mktime(time.strptime(utc[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
        check(started - 2 < stamp < ended + 2, "%s: %s at %s, outside the run" % (legend, name, utc))
        check(device == "COM1", "%s: %s names device %r" % (legend, name, device))
        if name in READING_EVENTS:
            check(value in by_time.get(utc, []),
                  "%s: %s value %r at %s is no record line's reply" % (legend, name, value, utc))
        elif name in LABEL_TEXTS:
            check(value in LABEL_TEXTS[name], "%s: %s value %r" % (legend, name, value))
        else:
            check(value == "Disk full: z3801.log: No space left on device",
                  "%s: %s value %r" % (legend, name, value))


def run(case):
    legend, sim_args, args, prepare, expected = case
    folder_args = {}

    def before(s):
        program, out = event_program(s.folder)
        folder_args["out"] = out
        s.args = ["--on-event", program, "--records", "records.csv"] + args

    with session(BIN, "quillet", settings=SETTINGS, sim_args=["--seed", "23"] + sim_args,
                 prepare=prepare, before_program=before, stderr_apart=True) as s:
        started = time.time()
        wanted = len(flatten(expected))
        s.wait_for(lambda: len(events_run(folder_args["out"])) >= wanted, 60,
                   "%s: %d events" % (legend, wanted))
        time.sleep(QUIET_AFTER_SECONDS)
        ended = time.time()
        run_ = events_run(folder_args["out"])
        check_order([e[0] for e in run_], expected, legend)
        check_variables(run_, record_rows(s.path("records.csv")), legend, started, ended)
        check("quillet: event" not in s.stderr(),
              "%s: the runner complained:\n%s" % (legend, s.stderr()))


def run_slow(_case):
    """A program that takes 3 s per event: the four events of a holdover all come, in order, and
    the polls go on at one a second meanwhile."""
    out = {}

    def before(s):
        program, path = event_program(s.folder, sleep_seconds=3)
        out["path"] = path
        s.args = ["--on-event", program]

    with session(BIN, "quillet", settings=SETTINGS, sim_args=["--seed", "23", "--holdover-at", "8:10"],
                 before_program=before, stderr_apart=True) as s:
        s.wait_for(lambda: len(events_run(out["path"])) >= 4, 60, "the slow program's 4 events")
        names = [e[0] for e in events_run(out["path"])]
        check_order(names, CASES[0][4], "slow program")
        times = [t for t, _ in queries(s.sim)]
        gaps = [b - a for a, b in zip(times, times[1:])]
        check(len(times) > 20 and max(gaps) < 1.5,
              "slow program: the polls lost their pace (largest gap %.2f s)" % max(gaps))


def run_missing(_case):
    with session(BIN, "quillet", settings=SETTINGS,
                 sim_args=["--seed", "23", "--holdover-at", "8:10"],
                 before_program=lambda s: setattr(s, "args", ["--on-event", s.path("missing")]),
                 stderr_apart=True) as s:
        line = "quillet: event holdover-start not run: %s: No such file or directory" % s.path("missing")
        s.wait_for(lambda: line in s.stderr(), 40, "the missing program named")
        logged = len(s.read_file("z3801.log"))
        s.wait_for(lambda: len(s.read_file("z3801.log")) > logged, 15, "logging to go on")
        check(s.running(), "missing program: Quillet ended")


BIN = None


def test(bin_dir):
    global BIN
    BIN = bin_dir
    cases = [(c[0], run, c) for c in CASES] + [("slow program", run_slow, None),
                                               ("missing program", run_missing, None)]
    Parallel(lambda c: c[1](c[2]), cases).go()


if __name__ == "__main__":
    main(test)
