"""A fatal error in a text terminal: Tessel started in tmux with DISPLAY unset and no settings file
takes the terminal, fails, and the report line stands on the normal screen (the alternate screen
left, the cursor shown) while its key wait reads the terminal; a key ends it, and the line stays
readable after the program has gone, with the detail line naming the file, and status 1. With
--window in the same terminal there is no taking over: "Illegal function call", status 1."""

import time

from harness import check, main
from tmux_harness import TmuxSession, require_tmux

REPORT = "File not found in module Tessel   at address 2000:0100"


def test(bin_dir):
    require_tmux()
    with TmuxSession(bin_dir, "tessel", settings=None, simulator=False, stderr_to=None) as t:
        t.wait_for_text("Hit any key to return to system", 15)
        check(REPORT in t.text(), "the report line on the screen:\n%s" % t.text())
        check("tessel: Z3815A.SET" in t.text(), "the detail line names the file:\n%s" % t.text())
        check(t.flag("alternate_on") == "0", "the report is on the normal screen")
        check(t.flag("cursor_flag") == "1", "the cursor is shown for the key wait")
        check(t.running(), "the report waits for a key")
        time.sleep(1.0)  # the pause before the wait, which throws earlier keys away
        t.keys("x")
        check(t.wait_exit() == 1, "status 1 after the report")
        lines = t.text()
        check(REPORT in lines, "the report line stays readable after the end:\n%s" % lines)
        check("Tessel" not in lines.replace(REPORT, ""), "no splash left over the report")

    with TmuxSession(bin_dir, "tessel", args=["--window"], simulator=False, stderr_to=None) as t:
        t.wait_for_text("Hit any key to return to system", 15)
        check("Illegal function call in module Tessel   at address" in t.text(),
              "the window alone was asked for:\n%s" % t.text())
        check("tessel: no graphical display (DISPLAY is not set)" in t.text(), "the detail line")
        time.sleep(1.0)
        t.keys("x")
        check(t.wait_exit() == 1, "status 1 after the report")


if __name__ == "__main__":
    main(test)
