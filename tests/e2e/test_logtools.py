"""The log commands on a real log: Quillet polls the simulator at a 1-second tick until the
simulator has answered seven 1PPS queries (six records, about 45 s) and is ended by ESC, which
writes the log out; then quillet-plot draws it and quillet-stats
makes its table (checked against the textbook formulas worked out here from the log's own text)
and its picture, with tau0 taken from the Z3815A.SET beside the log."""

import math
import os
import subprocess
import time

from harness import ESC, Session, check, main

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"  # a poll every second: one record every 6 s
SIM_ARGS = ["--seed", "16", "--start-time", "20121207235830"]
RECORDS = 6
TINT_QUERY = ":PTIM:TINT?"


def log_lines(log):
    """[(is a complete record, PPS seconds)] for each line after the header, parsed here on its
    own terms; a last line without its line end is incomplete."""
    lines = log.split(b"\r\n")[1:]
    out = []
    for index, line in enumerate(lines):
        if index == len(lines) - 1:
            if line:
                out.append((False, None))
            break
        fields = line.split(b",")
        complete = len(fields) == 3 and len(fields[0]) == 12 and fields[0].isdigit()
        out.append((complete, float(fields[2]) if complete else None))
    return out


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def overlapping_adev(x, m, tau):
    terms = [x[i + 2 * m] - 2 * x[i + m] + x[i] for i in range(len(x) - 2 * m)]
    return math.sqrt(sum(t * t for t in terms) / (2 * tau * tau * len(terms))), len(terms)


def modified_adev(x, m, tau):
    sums = [sum(x[i + 2 * m] - 2 * x[i + m] + x[i] for i in range(j, j + m))
            for j in range(len(x) - 3 * m + 1)]
    return math.sqrt(sum(s * s for s in sums) / (2 * m * m * tau * tau * len(sums))), len(sums)


def run(bin_dir, folder, program, *args):
    return subprocess.run([os.path.join(bin_dir, program)] + list(args), cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def test(bin_dir):
    with Session(bin_dir, "quillet", settings=SETTINGS, sim_args=SIM_ARGS) as s:
        # The first rotation's 1PPS answer comes before any time code and is not logged.
        s.wait_for(lambda: sum(1 for c, _ in s.sim.answers() if c == TINT_QUERY) > RECORDS, 90,
                   "%d answers to %s" % (RECORDS + 1, TINT_QUERY))
        time.sleep(0.5)  # the last answer handled
        s.press(ESC)
        check(s.wait_exit() == 0, "quillet ends with status 0")
        log = s.read_file("z3801.log")
        lines = log_lines(log)
        x = [pps for complete, pps in lines if complete]
        skipped = len(lines) - len(x)
        check(len(x) >= RECORDS, "%d complete records in %r" % (RECORDS, log))
        # A well-behaved simulator leaves at most the line in progress when ESC came.
        first = next(i for i, (complete, _) in enumerate(lines) if complete)
        last = max(i for i, (complete, _) in enumerate(lines) if complete)
        check(all(complete for complete, _ in lines[first:last + 1]), "one run: %r" % log)

        plot = run(bin_dir, s.folder, "quillet-plot", "--size", "800x600")
        check(plot.returncode == 0, "quillet-plot: %r" % plot.stderr)
        summary = "quillet-plot: z3801.log: %d records, %d line%s skipped\n" % (
            len(x), skipped, "" if skipped == 1 else "s")
        check(plot.stderr.decode() == summary, "summary %r, not %r" % (plot.stderr, summary))
        check(png_size(s.path("z3801.png")) == (800, 600), "the plot is 800x600")

        stats = run(bin_dir, s.folder, "quillet-stats", "--plot", "adev.png", "--csv")
        check(stats.returncode == 0, "quillet-stats: %r" % stats.stderr)
        check(b"tau0 6 s (6 x the poll interval of 1 s in ./Z3815A.SET)" in stats.stderr,
              "tau0 from the settings: %r" % stats.stderr)
        rows = [line.split(",") for line in stats.stdout.decode().splitlines()[1:]]
        check(len(rows) >= 2, "rows for tau 6 and 12 s at least: %r" % stats.stdout)
        for row in rows:
            tau = float(row[0])
            m = int(round(tau / 6))
            adev, adev_terms = overlapping_adev(x, m, tau)
            mdev, mdev_terms = modified_adev(x, m, tau)
            check(int(row[4]) == adev_terms and int(row[5]) == mdev_terms,
                  "terms at tau %g: %r" % (tau, row))
            check(math.isclose(float(row[1]), adev, rel_tol=1e-9, abs_tol=1e-30),
                  "ADEV at tau %g: %s, expected %g" % (tau, row[1], adev))
            check(math.isclose(float(row[2]), mdev, rel_tol=1e-9, abs_tol=1e-30),
                  "MDEV at tau %g: %s, expected %g" % (tau, row[2], mdev))
            check(math.isclose(float(row[3]), tau / math.sqrt(3) * mdev, rel_tol=1e-9,
                               abs_tol=1e-30), "TDEV at tau %g" % tau)
        check(png_size(s.path("adev.png")) == (1200, 800), "the stability picture is 1200x800")

        table = run(bin_dir, s.folder, "quillet-stats")
        lines = table.stdout.decode().splitlines()
        check(lines[0].startswith("The receiver's 1PPS against GPS, as the receiver measures it")
              and lines[3] == "Overlapping Allan deviation" and lines[4].split() ==
              ["tau", "(s)", "ADEV", "lower", "upper", "terms", "EDF", "noise"],
              "the table's head: %r" % table.stdout)


if __name__ == "__main__":
    main(test)
