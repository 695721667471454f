"""Quillet's readouts and chart marks in a real window, against the simulator's answers: after two
full rotations at 1-second ticks the readout texts and colours of rows 21 and 22 match the latest
answers, and the current chart column holds exactly the marks those answers give."""

import re
import struct
import time

from harness import (BLACK, ESC, GREEN, LIGHT_BLUE, LIGHT_GREEN, LIGHT_GREY, LIGHT_RED, ROSE,
                     Session, check, main)
from logmodel import pps_piece

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
SIM_ARGS = ["--seed", "5"]
QUERIES = [":DIAG:ROSC:EFC:ABS?", ":PTIM:TINT?", ":PTIM:GPS:SAT:TRAC:COUN?", ":ROSC:HOLD:DUR?",
           ":PTIM:TCOD?", ":PTIM:GPS:SAT:VIS:PRED:COUN?"]
EFC, TINT, TRAC, HOLD, TCOD, VIS = range(6)


def number(text):
    """The reading of a plain answer slice such as '+0012345', '+7.50E-09' or '+8'; None for
    forms this test does not model."""
    text = text.strip()
    if not re.fullmatch(r"[+-]?\d+(\.\d*)?([EeDd][+-]?\d+)?", text):
        return None
    return float(text.replace("D", "E").replace("d", "e"))


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def pixel_row(y):
    """A coordinate as the surface holds it: single precision, then half to even."""
    return round(single(y))


def column_marks(answers):
    """The marks drawn in the current chart column, in order, as {y: colour}; the column and the
    1PPS average are replayed from the start of the run."""
    x = 2
    average = 0.0
    avg_tracked = 0.0
    marks = {}
    for step, line in answers:
        if step == EFC:
            x += 1
            marks = {}
            v = number(line[-8:])
            marks[pixel_row(256 - (int(round(v)) & 511) / 2)] = ROSE
        elif step == TINT:
            value = number(pps_piece(line))
            if x == 2:
                average = value
            average = (15 * average + value) / 16
            for y in (pixel_row(256 - 1e9 * value - 128), pixel_row(256 - 1e9 * average - 128)):
                if 0 <= y <= 479:
                    marks[y] = LIGHT_BLUE
        elif step == TRAC:
            avg_tracked = single((avg_tracked + single(number(line[-2:]))) / 2)
            for y in range(pixel_row(300 - 3 * avg_tracked), 301):
                marks[y] = LIGHT_GREEN
        elif step == HOLD:
            if number(line[-2:]) > 0:
                for y in (258, 259, 260):
                    marks[y] = LIGHT_RED
        elif step == VIS:
            a = pixel_row(300 - 3 * single(number(line[-3:])))
            b = pixel_row(299 - 3 * avg_tracked)
            for y in range(min(a, b), max(a, b) + 1):
                marks[y] = GREEN
    return x, marks


def step_answers(sim):
    return [(QUERIES.index(c), a) for c, a in sim.answers() if c in QUERIES]


def modelled(answers):
    slices = {EFC: -8, TINT: -10, TRAC: -2, HOLD: -2, VIS: -3}
    return all(number(a[slices[s]:]) is not None for s, a in answers if s in slices)


def check_readouts(shot, answers):
    check_readout_texts(shot.text, shot.ink, answers)


def check_readout_texts(text, ink_of, answers):
    """The readouts of rows 21 and 22 against the latest answers, through text(row, column,
    count) and ink_of(row, column), the colour of a cell's characters."""
    last = {}
    for step, line in answers:
        last[step] = line

    efc = number(last[EFC][-8:])
    check(efc == int(efc) and abs(efc) < 1e8, "the simulator's EFC is a plain integer")
    field = ("+" if efc >= 0 else "-") + str(abs(int(efc)))
    check(text(21, 60, 15) == "EFC:  " + field.rjust(9),
          "EFC readout %r for %r" % (text(21, 60, 15), last[EFC]))
    check(ink_of(21, 60) == ROSE and ink_of(21, 74) == ROSE, "EFC readout is rose")

    check(text(21, 40, 6) == "1PPS: ", "1PPS label")
    check(text(21, 53, 3) == " ns", "1PPS unit")
    check(ink_of(21, 52) == LIGHT_BLUE and ink_of(21, 54) == LIGHT_BLUE, "1PPS is light blue")

    tracked = int(number(last[TRAC][-2:]))
    check(text(21, 25, 8) == "SATS: " + str(tracked).rjust(2),
          "SATS readout %r for %r" % (text(21, 25, 8), last[TRAC]))
    check(ink_of(21, 32) == LIGHT_GREEN, "SATS readout is light green")

    if VIS in last:
        visible = int(number(last[VIS][-3:]))
        check(text(21, 34, 3) == "/" + str(visible).rjust(2), "visible readout")
        check(ink_of(21, 34) == GREEN, "visible readout is green")

    check(text(21, 5, 6) == "HOLD: " and ink_of(21, 5) == LIGHT_RED, "HOLD label")
    if number(last[HOLD][-2:]) > 0:
        check(text(21, 11, 9) == "Holdover!" and ink_of(21, 11) == LIGHT_RED,
              "holdover state")
    else:
        check(text(21, 11, 10) == "LOCK      " and ink_of(21, 11) == BLACK,
              "lock state")

    code = last[TCOD][2:14]
    check(len(code) == 12, "the simulator's time code is full")
    shown = "  %s/%s/%s %s:%s UTC  " % (code[0:4], code[4:6], code[6:8], code[8:10], code[10:12])
    check(text(22, 29, 24) == shown,
          "time readout %r, expected %r" % (text(22, 29, 24), shown))
    check(ink_of(22, 31) == LIGHT_GREY, "time readout is light grey")


def capture_between_answers(session, capture, what):
    """(capture(), the answers it shows): past two full rotations, just after a satellites-visible
    answer (the current column then holds every kind of mark), and between two answers, so that
    the record describes what it shows; the pause lets the latest answer cross the line and be
    drawn."""
    def ready():
        answers = step_answers(session.sim)
        return len(answers) >= 13 and answers[-1][0] == VIS
    session.wait_for(ready, 60, "two rotations and a satellites-visible answer")
    before = after = captured = None
    for _ in range(20):
        before = step_answers(session.sim)
        if before[-1][0] != VIS:
            session.wait_for(ready, 15, "a satellites-visible answer")
            continue
        time.sleep(0.3)
        captured = capture()
        after = step_answers(session.sim)
        if before == after:
            break
    check(captured is not None and before == after, "no quiet moment for %s" % what)
    return captured, before


def test(bin_dir):
    with Session(bin_dir, "quillet", settings=SETTINGS, sim_args=SIM_ARGS) as s:
        shot, before = capture_between_answers(s, s.screenshot, "a screenshot")
        check(modelled(before), "the simulator's answers are plain numbers: %r" % before)

        check_readouts(shot, before)
        x, marks = column_marks(before)
        for y, colour in sorted(marks.items()):
            check(shot.pixel(x, y) == colour,
                  "chart column %d, y %d: %r, expected %r" % (x, y, shot.pixel(x, y), colour))
        s.press(ESC)
        check(s.wait_exit() == 0, "quillet ends with status 0")


if __name__ == "__main__":
    main(test)
