"""The README's screenshots: Quillet's chart screen, its diagnostic mode and Tessel's page, taken
from the real programs polling the simulator. In the test suite they go to the scratch folder and
are only checked; scripts/screenshots sets MONITOR_SCREENSHOTS to docs/ and lets the chart grow for
longer."""

import os
import time

from harness import CREAM, ESC, DARK_GREY, LIGHT_GREY, TESSEL_CREAM, TESSEL_OLIVE, WHITE, Session, check, main

SIM_ARGS = ["--seed", "7", "--start-time", "20261221120000"]


def out_dir(session):
    return os.environ.get("MONITOR_SCREENSHOTS") or session.folder


def chart_seconds():
    """How long the chart grows before its picture is taken: one column per six ticks."""
    if os.environ.get("MONITOR_SCREENSHOTS"):
        return float(os.environ.get("MONITOR_SCREENSHOT_SECONDS", "90"))
    return 14


def quillet_chart(bin_dir):
    with Session(bin_dir, "quillet", settings=b"1\r\n19200\r\n1\r\n0\r\n", sim_args=SIM_ARGS) as s:
        s.wait_for_commands(1 + 2 * 12, timeout=60)
        time.sleep(max(0, chart_seconds() - (time.time() - s.started_at)))
        # Just after a visible-count answer, so the column holds every mark of its rotation.
        count = len(s.sim.commands())
        s.wait_for(lambda: len(s.sim.commands()) > count + 1, 10, "the next tick")
        time.sleep(0.5)
        shot = s.screenshot(os.path.join(out_dir(s), "quillet-chart.png"))
        check(shot.pixel(2, 150) == LIGHT_GREY, "the chart frame is light grey")
        check(shot.pixel(320, 200) == WHITE, "the chart area is white")
        check(shot.pixel(320, 330) == CREAM, "the gap band is cream")
        s.press(ESC)
        check(s.wait_exit() == 0, "quillet ends with status 0")


def quillet_diagnostic(bin_dir):
    with Session(bin_dir, "quillet", settings=b"1\r\n19200\r\n1\r\n1\r\n", sim_args=SIM_ARGS) as s:
        s.wait_for_commands(1 + 2 * 8, timeout=60)
        time.sleep(1.0)
        shot = s.screenshot(os.path.join(out_dir(s), "quillet-diagnostic.png"))
        # The query of step 1 is echoed from column 6 of row 24, in dark grey.
        check(shot.cell_has_ink(24, 6, DARK_GREY), "the diagnostic echo of the first query")
        s.press(ESC)
        check(s.wait_exit() == 0, "quillet ends with status 0")


def tessel_page(bin_dir):
    with Session(bin_dir, "tessel", settings=b"1\r\n19200\r\n2\r\n", sim_args=SIM_ARGS) as s:
        s.wait_for_commands(3, timeout=30)
        time.sleep(2.5)
        shot = s.screenshot(os.path.join(out_dir(s), "tessel-page.png"))
        colours = set(shot.cell_colours(2, 1)) | set(shot.cell_colours(3, 10))
        check(colours == {TESSEL_CREAM, TESSEL_OLIVE}, "the page is dark olive on cream: %r" % colours)
        s.press(ESC)
        check(s.wait_exit() == 0, "tessel ends with status 0")


def test(bin_dir):
    quillet_chart(bin_dir)
    quillet_diagnostic(bin_dir)
    tessel_page(bin_dir)


if __name__ == "__main__":
    main(test)
