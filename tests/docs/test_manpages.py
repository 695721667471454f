"""Every manual page in docs/man renders without a warning from man or groff, shows the texts a
reader copies from it exactly as written (a backslash in a command is easily turned into a troff
escape), and the simulator's page describes, beyond its synopsis, every option its usage text
lists. Every program takes -h and -V as --help and --version, and its page says so.

Usage: test_manpages.py --source SOURCE_DIR --bin BIN_DIR"""

import argparse
import glob
import os
import re
import subprocess
import sys

# Texts a page must show verbatim once rendered (whitespace runs count as one space).
VERBATIM = {
    "quillet.1": ["sed -i 's/\\r*$/\\r/' Z3815A.SET", "echo 1,9600,10,0 > Z3815A.SET",
                  # What the chart shows, which the information panel's own text does not say.
                  "the low 9 bits of the EFC value"],
    "z3815a-sim.1": ["printf '1,9600,10,0\\r\\n' > Z3815A.SET"],
}
# Programs whose --help lists their options, and their page.
USAGE = {"z3815a-sim": "z3815a-sim.1", "z3815a-hub": "z3815a-hub.1"}
PROGRAMS = ("quillet", "tessel", "z3815a-sim", "z3815a-hub", "quillet-plot", "quillet-stats")
ENV = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")


def run(cmd):
    done = subprocess.run(cmd, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def rendered(page):
    """(status, the text outside NAME and SYNOPSIS with whitespace runs as one space, warnings)."""
    status, out, err = run(["man", "--warnings", "-l", page])
    body, keep = [], False
    for line in out.splitlines():
        if line[:1].isalpha():  # a section heading
            keep = line.strip() not in ("NAME", "SYNOPSIS")
        elif keep:
            body.append(line)
    return status, " ".join(" ".join(body).split()), err


def check_pages(source, bin_dir):
    failures = []
    pages = sorted(glob.glob(os.path.join(source, "docs", "man", "*.[1-9]")))
    if not pages:
        failures.append("no manual pages in %s/docs/man" % source)
    texts = {}
    for page in pages:
        name = os.path.basename(page)
        status, text, err = rendered(page)
        if status != 0 or err.strip():
            failures.append("%s: man --warnings -l (status %d):\n%s" % (name, status, err))
        status, _, err = run(["groff", "-ww", "-z", "-man", page])
        if status != 0 or err.strip():
            failures.append("%s: groff -ww -z -man (status %d):\n%s" % (name, status, err))
        texts[name] = text
    for name, wanted in VERBATIM.items():
        for text in wanted:
            if text not in texts.get(name, ""):
                failures.append("%s does not show %r" % (name, text))
    for program, name in USAGE.items():
        _, usage, _ = run([os.path.join(bin_dir, program), "--help"])
        options = sorted(set(re.findall(r"--[a-z][a-z-]*", usage)))
        if not options:
            failures.append("%s --help lists no options" % program)
        missing = [o for o in options if not re.search(re.escape(o) + r"\b", texts.get(name, ""))]
        if missing:
            failures.append("%s does not describe %s" % (name, ", ".join(missing)))
    failures += check_short_options(bin_dir, texts)
    return pages, failures


def check_short_options(bin_dir, texts):
    failures = []
    for program in PROGRAMS:
        for short, long in (("-h", "--help"), ("-V", "--version")):
            got = run([os.path.join(bin_dir, program), short])
            wanted = run([os.path.join(bin_dir, program), long])
            if got[0] != 0 or got[:2] != wanted[:2]:
                failures.append("%s %s gives status %d and %r, not what %s gives (%d, %r)"
                                % (program, short, got[0], (got[1] + got[2])[:200], long,
                                   wanted[0], wanted[1][:200]))
            if not re.search(re.escape(short) + r", " + re.escape(long) + r"\b",
                             texts.get(program + ".1", "")):
                failures.append("%s.1 does not describe %s, %s" % (program, short, long))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    pages, failures = check_pages(args.source, args.bin)
    if failures:
        print("\n".join(failures))
        print("FAIL")
        sys.exit(1)
    print("%d pages checked" % len(pages))
    print("PASS")


if __name__ == "__main__":
    main()
