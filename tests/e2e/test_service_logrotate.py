"""logrotate itself (logrotate -f on a test configuration with its own state file) while Quillet
--headless logs at a 1-second poll, in the default mode (the file moved away; Quillet creates a new
z3801.log with its header at the next record line) and with copytruncate (the file copied, then
cut to length 0 in place; O_APPEND puts the next line at its start). After two rotations every
record line of the simulator's record is in the rotated files or the new one, in order, none twice,
and no file holds a NUL byte. copytruncate may lose the lines written between its copy and its cut:
there at most one line per rotation may be missing."""

import os
import shutil
import signal
import subprocess
import sys

from harness import check, main
from logmodel import HEADER, Parallel, SimClock, log_states
from service_harness import ServiceFolder, record_lines

ROTATIONS = 2


def rotate(f, copytruncate):
    config = f.path("logrotate.conf")
    with open(config, "w") as out:
        out.write("%s {\n    rotate 10\n    missingok\n    nocompress\n%s}\n"
                  % (f.path("z3801.log"), "    copytruncate\n" if copytruncate else ""))
    done = subprocess.run(["logrotate", "-f", "-s", f.path("logrotate.state"), config],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(done.returncode == 0, "logrotate: %s" % done.stdout.decode(errors="replace"))


def run(bin_dir, case):
    legend, copytruncate = case
    with ServiceFolder(bin_dir) as f:
        f.start_sim(["--seed", "5"])
        f.start_quillet()
        SimClock(f.sim)
        f.wait_for_records(1)
        for _ in range(ROTATIONS):
            rotate(f, copytruncate)
            f.wait_for_records(2)
        f.process.send_signal(signal.SIGTERM)
        check(f.wait_exit() == 0, "%s: SIGTERM ends it with status 0" % legend)
        events = f.sim.record()
        f.end_run()

        files = ["z3801.log.%d" % n for n in range(ROTATIONS, 0, -1)] + ["z3801.log"]
        logs = [f.read(name) for name in files]
        for name, log in zip(files, logs):
            check(b"\0" not in log, "%s: %s holds a NUL byte" % (legend, name))
            if not copytruncate:
                check(log.startswith(HEADER) and log.count(HEADER) == 1,
                      "%s: %s starts with its one header: %r" % (legend, name, log[:40]))
        logged = [line for log in logs for line in record_lines(log)]
        check(len(set(logged)) == len(logged), "%s: a record line twice: %r" % (legend, logged))
        model = record_lines(log_states(events)[-1][1])
        # The model may hold a line the program had not yet handled when it stopped.
        check(len(logged) >= 1 + 2 * ROTATIONS, "%s: too few record lines: %r" % (legend, logged))
        position = 0
        missing = 0
        for line in logged:
            check(line in model[position:], "%s: %r is no record line of the model, in order"
                  % (legend, line))
            found = model.index(line, position)
            missing += found - position
            position = found + 1
        allowed = ROTATIONS if copytruncate else 0
        check(missing <= allowed, "%s: %d record lines missing:\n%r\n%r" % (legend, missing, logged, model))


CASES = [("default", False), ("copytruncate", True)]


def test(bin_dir):
    if shutil.which("logrotate") is None:
        print("logrotate is not installed (scripts/install-deps installs it); skipped", file=sys.stderr)
        sys.exit(77)
    Parallel(lambda case: run(bin_dir, case), CASES).go()


if __name__ == "__main__":
    main(test)
