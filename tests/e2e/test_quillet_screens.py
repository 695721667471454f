"""Quillet's screens in a real window: the start-up screen (the information panel on cream, the
splash gone, the panel also when the settings ask for diagnostic mode), the chart screen after the
first tick (and, in diagnostic mode, the query echo on a plain lower panel instead of the panel);
ESC ends it with status 0 and leaves the port free for the next program."""

import fcntl
import os
import time

from harness import (BLACK, CREAM, DARK_GREY, ESC, LIGHT_BLUE, LIGHT_GREEN, LIGHT_GREY, LIGHT_RED,
                     ROSE, WHITE, Session, check, main)

F2 = ":PTIM:TCOD:FORM F2"
# Long enough for a screenshot before the first tick, short enough to wait for one.
SETTINGS = b"1\r\n9600\r\n3\r\n%s\r\n"
SETTLE_SECONDS = 0.6  # the window shows a change within a frame or two

# (row, column, ink) of the panel's labels and texts.
PANEL_CELLS = [(23, 1, BLACK), (24, 7, DARK_GREY), (25, 1, LIGHT_RED), (25, 7, DARK_GREY),
               (25, 30, LIGHT_RED), (25, 60, BLACK), (26, 1, LIGHT_GREEN), (27, 1, LIGHT_BLUE),
               (28, 1, ROSE), (29, 1, DARK_GREY), (29, 70, DARK_GREY)]


def cell_is_plain(shot, row, column):
    return shot.cell_colours(row, column) == {CREAM}


def check_panel(shot, when):
    for row, column, ink in PANEL_CELLS:
        check(shot.cell_has_ink(row, column, ink), "%s: panel cell (%d, %d) lacks its ink %r: %r"
              % (when, row, column, ink, shot.cell_colours(row, column)))
        check(shot.cell_colours(row, column) <= {CREAM, ink},
              "%s: cell (%d, %d) has other colours" % (when, row, column))


def check_start_up(s, when):
    s.wait_for(lambda: any(t == F2 for _, t in s.sim.commands()), 15, F2)
    time.sleep(SETTLE_SECONDS)
    shot = s.screenshot()
    check((shot.width, shot.height) == (640, 480), "window size %dx%d" % (shot.width, shot.height))
    check(not any(t == "*CLS" for _, t in s.sim.commands()), "%s: no tick yet" % when)
    for x, y in [(0, 0), (320, 40), (639, 300), (320, 479)]:
        check(shot.pixel(x, y) == CREAM, "%s: (%d, %d) is cream" % (when, x, y))
    for row in range(1, 15):  # where the splash stood
        check(all(cell_is_plain(shot, row, k) for k in range(1, 81)), "%s: row %d is empty" % (when, row))
    check_panel(shot, when)


def wait_first_tick(s):
    s.wait_for(lambda: any(t == "*CLS" for _, t in s.sim.commands()), 15, "the first tick")
    time.sleep(SETTLE_SECONDS)
    return s.screenshot()


def check_chart_frame(shot, when):
    for x, y, colour in [(2, 150, LIGHT_GREY), (3, 150, WHITE), (636, 300, WHITE),
                         (637, 300, LIGHT_GREY), (320, 303, LIGHT_GREY), (320, 330, CREAM),
                         (1, 470, LIGHT_GREY), (320, 479, LIGHT_GREY), (320, 128, LIGHT_GREY),
                         (320, 127, WHITE)]:
        check(shot.pixel(x, y) == colour, "%s: (%d, %d) is %r, not %r"
              % (when, x, y, shot.pixel(x, y), colour))
    check(shot.cell_has_ink(2, 2, LIGHT_BLUE), "%s: the +100ns label" % when)
    check(shot.cell_has_ink(15, 2, LIGHT_BLUE), "%s: the -100ns label" % when)
    check(shot.cell_has_ink(22, 5, LIGHT_GREY), "%s: the receiver caption" % when)
    check(shot.cell_has_ink(22, 60, LIGHT_GREY), "%s: the credit caption" % when)


def port_is_free(s):
    fd = os.open(s.path("COM1"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def test(bin_dir):
    with Session(bin_dir, "quillet", settings=SETTINGS % b"0") as s:
        check_start_up(s, "start-up")
        shot = wait_first_tick(s)
        check_chart_frame(shot, "chart screen")
        check_panel(shot, "chart screen")
        s.press(ESC)
        check(s.wait_exit() == 0, "ESC ends quillet with status 0")
        check(port_is_free(s), "the port is released after ESC")

    with Session(bin_dir, "quillet", settings=SETTINGS % b"1") as s:
        check_start_up(s, "diagnostic start-up")
        shot = wait_first_tick(s)
        check_chart_frame(shot, "diagnostic chart screen")
        # The echo of the first query on row 24; the rest of the lower panel plain.
        check(shot.cell_has_ink(24, 2, DARK_GREY), "the step digit in column 2 of row 24")
        check(shot.cell_has_ink(24, 6, DARK_GREY), "the query from column 6 of row 24")
        for row in range(25, 30):
            check(all(cell_is_plain(shot, row, k) for k in range(2, 80)),
                  "row %d of the lower panel is plain" % row)
        s.press(ESC)
        check(s.wait_exit() == 0, "ESC ends quillet with status 0")


if __name__ == "__main__":
    main(test)
