"""Tessel in a text terminal (tmux, 80x30, DISPLAY unset, 256 colours): after the second status
page the pane shows, row by row, what the receiver sent, dark olive on pale cream as the nearest of
the terminal's 256 colours; ESC ends Tessel with status 0, the alternate screen left and the cursor
shown again. A smaller pane shows a one-line note of the size needed, and the page comes back when
it grows again; SIGTERM then ends it with status 0 and the normal screen back."""

import os
import signal

import time

from harness import TESSEL_CREAM, TESSEL_OLIVE, check, main
from test_tessel import INTERVAL, SETTINGS, expected_screen, pages_complete
from tmux_harness import ROWS, TmuxSession, nearest256, require_tmux


def test(bin_dir):
    require_tmux()
    with TmuxSession(bin_dir, "tessel", settings=SETTINGS) as t:  # no option: DISPLAY is unset
        t.wait_for(lambda: pages_complete(t.sim.sent_bytes()) >= 2, 4 * INTERVAL, "two pages")
        time.sleep(0.5)  # the last bytes drawn and sent to the terminal
        before = t.sim.sent_bytes()
        cells = t.cells()
        check(t.sim.sent_bytes() == before, "the receiver kept sending during the capture")
        check(t.flag("alternate_on") == "1", "Tessel draws on the alternate screen")

        screen = expected_screen(before)
        olive, cream = ("index", nearest256(TESSEL_OLIVE)), ("index", nearest256(TESSEL_CREAM))
        wrong = []
        for r in range(ROWS):
            shown = "".join(c.char for c in cells[r]).ljust(80)
            wanted = "".join(screen.cells[r])
            if shown != wanted:
                wrong.append((r + 1, shown.rstrip(), wanted.rstrip()))
            for k, c in enumerate(cells[r]):
                if c.bg != cream or (c.char != " " and c.fg != olive):
                    wrong.append((r + 1, k + 1, c))
        check(not wrong, "the pane differs from the page sent (%d), first: %r" % (len(wrong), wrong[:3]))

        t.keys("Escape")
        check(t.wait_exit() == 0, "ESC should end Tessel with status 0")
        check(t.flag("alternate_on") == "0", "the alternate screen is left")
        check(t.flag("cursor_flag") == "1", "the cursor is shown again")
        check("Receiver Status" not in t.text(), "the normal screen is cleared as the console is")

    with TmuxSession(bin_dir, "tessel", args=["--terminal"], settings=SETTINGS) as t:
        t.wait_for_text("Receiver Status", 4 * INTERVAL)
        t.resize(60, 20)
        t.wait_for_text("Tessel needs a terminal of at least 80x30; this one is 60x20", 5)
        check("Receiver Status" not in t.text(), "the small pane shows the note alone")
        t.resize(80, 30)
        t.wait_for(lambda: "Receiver Status" in t.row(2), 5, "the page again after growing")
        os.kill(t.program_pid(), signal.SIGTERM)
        check(t.wait_exit() == 0, "SIGTERM ends Tessel with status 0")
        check(t.flag("alternate_on") == "0", "the alternate screen is left after SIGTERM")


if __name__ == "__main__":
    main(test)
