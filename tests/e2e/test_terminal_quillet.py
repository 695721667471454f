"""Quillet in a text terminal (tmux, 80x30, DISPLAY unset, COLORTERM=truecolor): after two full
rotations at 1-second ticks the readouts of rows 21 and 22 match the latest answers in text and
colour, exactly as in the window; the captions, the scale labels and the information panel read as
the surface holds them, in their colours on cream; the chart's cells are drawn (white inside its
grey frame); ESC ends it with status 0 and the terminal restored."""

from harness import CREAM, LIGHT_BLUE, WHITE, LIGHT_GREY, DARK_GREY, check, main, rgb
from test_quillet_readouts import SETTINGS, SIM_ARGS, capture_between_answers, check_readout_texts
from tmux_harness import TmuxSession, require_tmux

# The panel as DrawInfoPanel writes it: (row, column, text, colour of its first character).
PANEL = [
    (22, 5, "Z3815A STATUS", LIGHT_GREY),
    (22, 60, "Quillet monitor", LIGHT_GREY),
    (23, 1, "Program Information:", rgb(0, 0, 0)),
    (24, 1, "      Six HP Z3815A parameters are interrogated, color-coordinated and plotted.",
     DARK_GREY),
    (25, 1, "HOLD: Indicates operating in Holdover! status or operating LOCKed to GPS.",
     rgb(63, 21, 21)),
    (26, 1, "SATS: Indicates number of satellites used in fix/number of satellites in view.",
     rgb(21, 63, 21)),
    (27, 1, "1PPS: Instantaneous and average difference between Z3815A 1PPS and GPS.", LIGHT_BLUE),
    (28, 1, "EFC:  Control value for Z3815A reference. 8 LSBs are plotted.", rgb(63, 40, 40)),
    (29, 1, "TIME: UTC date and time when last interrogated.", DARK_GREY),
    (29, 70, "ESC = Exit", DARK_GREY),
    (2, 2, "+100ns", rgb(21, 21, 63)),
    (15, 2, "-100ns", rgb(21, 21, 63)),
]


def test(bin_dir):
    require_tmux()
    with TmuxSession(bin_dir, "quillet", args=["--terminal"], settings=SETTINGS,
                     sim_args=SIM_ARGS, env={"COLORTERM": "truecolor"}) as t:
        cells, before = capture_between_answers(t, t.cells, "a capture")

        def text(row, column, count):
            return "".join(c.char for c in cells[row - 1][column - 1:column - 1 + count])

        def ink_of(row, column):
            colour = cells[row - 1][column - 1].fg
            return colour[1] if colour and colour[0] == "rgb" else colour

        check_readout_texts(text, ink_of, before)
        for row, column, words, colour in PANEL:
            check(text(row, column, len(words)) == words,
                  "row %d: %r, expected %r" % (row, text(row, column, len(words)), words))
            check(ink_of(row, column) == colour,
                  "row %d, column %d in %r, expected %r" % (row, column, ink_of(row, column), colour))
            for k in range(column, column + len(words)):
                check(cells[row - 1][k - 1].bg == ("rgb", CREAM), "text cells are on cream")
        # The chart: white inside (spaces on white, or full blocks of white), grey at its corner.
        inside = cells[5 - 1][40 - 1]
        check(("rgb", WHITE) in (inside.bg, inside.fg), "the chart's inside is white: %r" % inside)
        corner = cells[0][0]
        check(("rgb", LIGHT_GREY) in (corner.bg, corner.fg), "the frame is grey: %r" % corner)

        t.keys("Escape")
        check(t.wait_exit() == 0, "ESC should end Quillet with status 0")
        check(t.flag("alternate_on") == "0", "the alternate screen is left")
        check(t.flag("cursor_flag") == "1", "the cursor is shown again")


if __name__ == "__main__":
    main(test)
