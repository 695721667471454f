"""Quillet on the terminals a board meets (tmux, 80x30, DISPLAY unset): a vt100 in a locale
without UTF-8 (no padding shown, the chart's lines from the terminal's line-drawing set, no '?'),
an 8-colour terminal (every label readable: its ink differs from its background), a TERM whose
terminfo entry the board lacks (drawn as xterm-256color, one line on standard error says so), and
TERM=dumb (a clear reason, status 1)."""

import subprocess
import time

from harness import check, main
from test_quillet_readouts import SETTINGS, SIM_ARGS
from tmux_harness import TmuxSession, require_tmux


def run(bin_dir, env, **kwargs):
    return TmuxSession(bin_dir, "quillet", args=["--terminal"], settings=SETTINGS,
                       sim_args=SIM_ARGS, env=env, **kwargs)


def has_terminfo(name):
    return subprocess.run(["infocmp", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def test(bin_dir):
    require_tmux()
    with run(bin_dir, {"TERM": "vt100", "LANG": "C", "LC_ALL": "C"}) as t:
        t.wait_for_text("Z3815A STATUS", 20)
        text = t.text()
        check("$<" not in text, "no terminfo padding on the screen:\n%s" % text)
        check("?" not in text, "no character left unshown:\n%s" % text)
        check(t.row(2)[1:7] == "+100ns", "the scale label reads: %r" % t.row(2))
        # tmux records a cell of the line-drawing set by its key: 'l' is the upper left corner.
        check(t.row(1)[0] == "l" and set(t.row(1)[1:79]) == {"o"}, "the frame: %r" % t.row(1))
        t.keys("Escape")
        check(t.wait_exit() == 0, "ESC ends Quillet")

    with run(bin_dir, {"TERM": "screen"}) as t:  # eight colours
        t.wait_for_text("UTC", 20)  # the readouts of the first answers are there
        cells = t.cells()
        shown = 0
        for row in range(20, 31):
            for cell in cells[row - 1]:
                if cell.char.strip():
                    shown += 1
                    check(cell.fg != cell.bg, "row %d: %r on its background" % (row, cell))
        check(shown > 100, "the labels and readouts are there")
        t.keys("Escape")
        check(t.wait_exit() == 0, "ESC ends Quillet")

    if not has_terminfo("foot"):
        with run(bin_dir, {"TERM": "foot"}) as t:
            t.wait_for_text("Z3815A STATUS", 20)
            t.keys("Escape")
            check(t.wait_exit() == 0, "ESC ends Quillet")
            with open(t.path("program.stderr")) as f:
                said = f.read()
            check(said == "quillet: TERM=foot has no terminfo entry here; drawing as "
                  "xterm-256color\n", "one line says so: %r" % said)

    with run(bin_dir, {"TERM": "dumb"}) as t:
        t.wait_for_text("Hit any key to return to system", 15)
        check("Illegal function call in module Quillet" in t.text(), "the report:\n%s" % t.text())
        time.sleep(1.0)
        t.keys("x")
        check(t.wait_exit() == 1, "status 1")
        with open(t.path("program.stderr")) as f:
            said = f.read()
        check("quillet: TERM=dumb: the terminal cannot move its cursor" in said,
              "the reason: %r" % said)


if __name__ == "__main__":
    main(test)
