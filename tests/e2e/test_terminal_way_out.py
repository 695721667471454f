"""The terminal given back on every way out, in bounded time, by the real programs on a
pseudo-terminal of the test's own: a stop signal (SIGTERM, SIGHUP, SIGINT) while the terminal host
opens (it has set raw mode and waits for answers that never come), whether asked for with
--terminal or taking over from the window; and a stop while nobody reads the terminal (its queue
full). Each time: status 0, ECHO, ICANON, ISIG and OPOST as they were, the normal screen back, and
nothing cleared there."""

import os
import shutil
import signal
import tempfile

from harness import Simulator, check, main
from pty_terminal import PtyProgram

QUESTIONS = b"\x1b[c"
ENTER, LEAVE = b"\x1b[?1049h", b"\x1b[?1049l"
CLEAR = b"\x1b[2J"
SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"


def check_given_back(p, what):
    faults = p.modes_given_back()
    check(not faults, "%s: the terminal's modes are not given back: %s" % (what, ", ".join(faults)))


def stop_while_opening(bin_dir, folder):
    for program, args, signum in (("quillet", ["--terminal"], signal.SIGTERM),
                                  ("tessel", [], signal.SIGHUP),
                                  ("quillet", [], signal.SIGINT)):
        what = "%s %s, %s while it opens" % (program, " ".join(args), signal.Signals(signum).name)
        with PtyProgram(bin_dir, program, args, folder) as p:
            p.read_until(QUESTIONS, 20)  # raw mode is on; no answer comes
            p.process.send_signal(signum)
            check(p.wait_exit(10) == 0, "%s: status 0" % what)
            check_given_back(p, what)
            check(CLEAR not in p.output, "%s: the user's screen is not cleared" % what)
            if ENTER in p.output:
                check(p.output.rfind(LEAVE) > p.output.find(ENTER), "%s: screen back" % what)


def stop_while_nobody_reads(bin_dir, folder):
    sim = Simulator(bin_dir, folder).start()
    try:
        with open(os.path.join(folder, "Z3815A.SET"), "wb") as f:
            f.write(SETTINGS)
        with PtyProgram(bin_dir, "quillet", ["--terminal"], folder) as p:
            p.read_until(QUESTIONS, 20)
            p.answer(b"\x1b[?62;22c")
            p.read_until(b"Z3815A STATUS", 20)
            check(CLEAR not in p.output[:p.output.find(ENTER)], "nothing cleared before")
            p.fill_queue()
            p.process.send_signal(signal.SIGTERM)
            check(p.wait_exit(15, reading=False) == 0, "a stop ends Quillet though nobody reads")
            check_given_back(p, "stopped while nobody reads")
            out = p.read_rest()
            left = out.rfind(LEAVE)
            check(left > out.find(ENTER), "the normal screen is back once the terminal reads")
            check(CLEAR not in out[left:], "nothing cleared on the user's screen: %r" % out[left:])
    finally:
        sim.stop()


def test(bin_dir):
    folder = tempfile.mkdtemp(prefix="monitor-way-out-")
    try:
        stop_while_opening(bin_dir, folder)
        stop_while_nobody_reads(bin_dir, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
