"""Quillet's --records against the simulator's record: one line per reply handled as a reading,
each with its query, the reply exactly as sent, the value Quillet stored in its shortest form and
the poll step, and its arrival time within 50 ms of the moment the simulator finished sending
it; a header line where each run starts; z3801.log exactly as without the option. The run is
stopped with SIGTERM and started again on the same file (appending), and its rotation (the file
moved away in the middle of the run) is followed with a new file and its header. quillet-plot and
quillet-stats read the rotated file, two runs in it."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import check, main
from logmodel import QUERIES, SimClock, check_log, session
from watchmodel import RECORD_HEADER, handled_readings, record_rows

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
ARRIVAL_TOLERANCE_SECONDS = 0.05
READINGS_PER_PART = 14


def utc_seconds(text):
    whole = time.mktime(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
    return whole + int(text[20:23]) / 1000.0


def expected_value(step, reply):
    """The value as Quillet stores it, in the shortest form that reads back: from the reply's
    fixed positions, as the readout's parser reads a plain number (enough for the simulator's
    answers, which are plain numbers with a sign)."""
    if step == 4:
        return reply[2:14]
    cut = {0: 8, 2: 2, 3: 2, 5: 3}.get(step)
    if step == 1:
        cut = 10 if len(reply) >= 10 and reply[-10] in "+-" else 9
    return float(reply[-cut:])


def check_rows(rows, readings, clock, legend):
    check(len(rows) == len(readings),
          "%s: %d record lines for %d readings" % (legend, len(rows), len(readings)))
    worst = 0.0
    for row, (t, step, reply) in zip(rows, readings):
        check(len(row) == 5, "%s: a line of %d fields: %r" % (legend, len(row), row))
        utc, query, got_reply, value, got_step = row
        check(got_step == str(step) and query == QUERIES[step],
              "%s: %r for step %d" % (legend, row, step))
        check(got_reply == reply, "%s: reply %r, the simulator sent %r" % (legend, got_reply, reply))
        want = expected_value(step, reply)
        if step == 4:
            check(value == want, "%s: time code %r, expected %r" % (legend, value, want))
        else:
            check(float(value) == want and value == repr_shortest(float(value), step),
                  "%s: value %r for reply %r" % (legend, value, reply))
        late = utc_seconds(utc) - (clock.epoch + t)
        worst = max(worst, abs(late))
        check(abs(late) <= ARRIVAL_TOLERANCE_SECONDS,
              "%s: %r arrived %.3f s from the simulator's sending" % (legend, row, late))
    print("%s: %d lines, arrival within %.1f ms of sending" % (legend, len(rows), worst * 1000))


def repr_shortest(value, step):
    """The shortest text that reads back to the value; whole numbers without a fraction."""
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    text = repr(value)
    mantissa, _, exponent = text.partition("e")
    return mantissa + ("e" + exponent if exponent else "")


def run_part(folder_setup, legend, rotate=False):
    with session(BIN, "quillet", settings=SETTINGS, sim_args=["--seed", "5"],
                 prepare=folder_setup, keep=False,
                 before_program=lambda s: setattr(s, "args", ["--records", RECORDS])) as s:
        clock = SimClock(s.sim)
        half = READINGS_PER_PART // 2
        s.wait_for(lambda: len(handled_readings(s.sim)) >= half, 60, "%s: readings" % legend)
        if rotate:
            os.rename(RECORDS, RECORDS + ".1")
        s.wait_for(lambda: len(handled_readings(s.sim)) >= READINGS_PER_PART, 60,
                   "%s: readings" % legend)
        time.sleep(0.5)
        s.signal(signal.SIGTERM)
        check(s.wait_exit() == 0, "%s: exit status" % legend)
        readings = handled_readings(s.sim)
        check_log(s.read_file("z3801.log"), s.sim.record(), readings[-1][0], 1e9, legend)
        return readings, clock


RECORDS = None
BIN = None


def test(bin_dir):
    global BIN, RECORDS
    BIN = bin_dir
    folder = tempfile.mkdtemp(prefix="records-e2e-")
    RECORDS = os.path.join(folder, "records.csv")
    try:
        both_runs()
    except BaseException:
        print("record logs kept: %s" % folder)
        raise
    shutil.rmtree(folder)


def both_runs():
    first, clock1 = run_part(None, "first run")
    rows = record_rows(RECORDS)
    check(rows[0] == RECORD_HEADER.split(","), "first run: header %r" % rows[0])
    check_rows(rows[1:], first, clock1, "first run")

    second, clock2 = run_part(None, "second run, appended and rotated", rotate=True)
    moved = record_rows(RECORDS + ".1")
    new = record_rows(RECORDS)
    check(moved[:len(rows)] == rows, "second run: the first run's lines were changed")
    appended = moved[len(rows):]
    check(appended[0] == RECORD_HEADER.split(",") and new[0] == RECORD_HEADER.split(","),
          "second run: a header where the run starts and at the top of the new file")
    check("UTC" not in [r[0] for r in appended[1:] + new[1:]], "second run: a stray header")
    check_rows(appended[1:] + new[1:], second, clock2, "second run")
    check_log_commands(RECORDS + ".1", moved)


def check_log_commands(path, rows):
    """Both log commands take the record log, two runs in it, as it is."""
    plot = subprocess.run([os.path.join(BIN, "quillet-plot"), path, "-o", path + ".png"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(plot.returncode == 0 and os.path.getsize(path + ".png") > 0,
          "quillet-plot on the record log:\n%s" % plot.stdout.decode(errors="replace"))
    pps = sum(1 for row in rows if row[-1] == "1")
    stats = subprocess.run([os.path.join(BIN, "quillet-stats"), path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    report = stats.stdout.decode(errors="replace")
    check(stats.returncode == (0 if pps >= 3 else 1) and ("%d samples" % pps) in report,
          "quillet-stats on the record log (%d 1PPS lines):\n%s" % (pps, report))


if __name__ == "__main__":
    main(test)
