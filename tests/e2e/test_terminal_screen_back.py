"""The user's screen comes back when Quillet leaves the terminal (tmux, 80x30, standard error on
the terminal): what the pane showed before the program started is there again after ESC, with the
port's lost and back lines, held while the picture was up, written after it; nothing of the
picture is left and nothing was cleared."""

import re
import time

from harness import check, main
from test_quillet_readouts import SETTINGS
from tmux_harness import TmuxSession, require_tmux

MARK = "the-users-screen-before-quillet"


def test(bin_dir):
    require_tmux()
    with TmuxSession(bin_dir, "quillet", args=["--terminal"], settings=SETTINGS,
                     sim_args=["--seed", "5", "--hangup", "3:2"], stderr_to=None,
                     before="echo %s" % MARK) as t:
        t.wait_for_text("Z3815A STATUS", 20)
        check(MARK not in t.text(), "the picture is on a screen of its own")
        t.wait_for(lambda: any(e.get("kind") in ("reconnect", "reconnect-new-pty")
                               for e in t.sim.record()), 20, "the port back")
        time.sleep(2.5)  # Quillet finds it again within a second or two
        check("lost" not in t.text(), "no line written over the picture:\n%s" % t.text())
        t.keys("Escape")
        check(t.wait_exit() == 0, "ESC ends Quillet")
        lines = t.lines()
        check(lines and lines[0] == MARK, "the user's screen is back:\n%s" % "\n".join(lines))
        lost = [i for i, l in enumerate(lines) if re.match(r"quillet: .*COM1 .*lost: hung up", l)]
        back = [i for i, l in enumerate(lines) if re.match(r"quillet: .*COM1 .*back", l)]
        check(len(lost) == 1 and len(back) == 1 and 0 < lost[0] < back[0],
              "the lost and back lines, after it:\n%s" % "\n".join(lines))
        check("Z3815A STATUS" not in t.text(), "nothing of the picture is left")


if __name__ == "__main__":
    main(test)
