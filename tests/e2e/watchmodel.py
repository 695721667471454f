"""Pieces the tests of Quillet's watch share: the event program they give it (each event it is
run for as one line of a file), the record log read back, and the lines Quillet must have handled
as readings, worked out from the simulator's record."""

import csv
import io
import os
import re
import stat

from logmodel import handled_lines

RECORD_HEADER = "UTC,QUERY,REPLY,VALUE,STEP"
ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
EVENT_FIELDS = ("QUILLET_EVENT", "QUILLET_TIME", "QUILLET_VALUE", "QUILLET_DEVICE")


def event_program(folder, name="on-event", sleep_seconds=0):
    """A program that appends its event's variables to FOLDER/events.txt, tab-separated, after
    sleeping a while when asked; returns its path and the file's."""
    path = os.path.join(folder, name)
    out = os.path.join(folder, "events.txt")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
        if sleep_seconds:
            f.write("sleep %s\n" % sleep_seconds)
        f.write("printf '%%s\\t%%s\\t%%s\\t%%s\\n' \"$%s\" \"$%s\" \"$%s\" \"$%s\" >> '%s'\n"
                % (EVENT_FIELDS + (out,)))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path, out


def events_run(events_path):
    """[(event, time, value, device)] as the program recorded them, in order."""
    if not os.path.exists(events_path):
        return []
    with open(events_path, "rb") as f:
        text = f.read().decode("latin-1")
    return [tuple(line.split("\t")) for line in text.splitlines() if line.count("\t") == 3]


def record_rows(path):
    """The record log's rows as lists of fields, header lines included; checks every line end."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("latin-1")
    lines = text.split("\r\n")
    assert lines[-1] == "", "the record log does not end with CR LF: %r" % text[-40:]
    assert "\n" not in "".join(lines) and "\r" not in "".join(lines), "a bare CR or LF in the log"
    return [next(csv.reader(io.StringIO(line))) for line in lines[:-1]]


def handled_readings(sim):
    """(sim t of the reply's emission, step, reply text) for each reply Quillet takes as a reading."""
    events = sim.record()
    out = []
    for index, step, line in handled_lines(events):
        text = line.decode("latin-1")
        if step < 0 or text.endswith("?") or text.startswith("scpi"):
            continue
        out.append((events[index]["t"], step, text))
    return out
