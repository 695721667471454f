"""The .deb package: it declares its runtime dependencies, lintian finds no error in it, its files
are the ones a user needs (compressed manual pages that render without warnings, the licence in
Debian's copyright format, a changelog, a README that points only at what the package holds, the
example udev rule), it unpacks into a scratch root, and the unpacked Quillet polls the simulator."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile

from harness import ESC, Session, check, main

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = "usr/share/doc/quillet/"
MAN = "usr/share/man/man1/"
PROGRAMS = ("quillet", "tessel", "z3815a-sim", "quillet-plot", "quillet-stats")
EXPECTED = (["usr/bin/" + p for p in PROGRAMS] + [MAN + p + ".1.gz" for p in PROGRAMS]
            + [DOC + f for f in ("copyright", "changelog.gz", "README.md.gz", "Z3815A.SET",
                                 "99-z3815a.rules.example", "quillet-alerts.yml",
                                 "quillet-dashboard.json")])
# What the README may name only in the source tree.
SOURCE_TREE_PATHS = re.compile(r"\b(scripts|docs|bench|tests|build|\.ci)/")


def output(cmd, **kwargs):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, **kwargs).stdout.decode()


def check_listing(deb):
    listing = output(["dpkg-deb", "-c", deb])
    paths = [line.split()[-1].lstrip(".").lstrip("/") for line in listing.splitlines()]
    for path in EXPECTED:
        check(path in paths, "missing from the package: %s\n%s" % (path, listing))
    check(all(p.startswith("usr/") or p == "" for p in paths), "files outside /usr:\n" + listing)
    check(all(" root/root " in line for line in listing.splitlines()), "files not owned by root:\n" + listing)
    check(not [p for p in paths if p.startswith(MAN) and p.endswith(".1")],
          "uncompressed manual pages:\n" + listing)


def check_lintian(deb):
    done = subprocess.run(["lintian", "--display-info", "--pedantic", deb], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    report = done.stdout.decode(errors="replace")
    print("lintian:\n" + report)
    errors = [line for line in report.splitlines() if line.startswith("E:")]
    check(done.returncode == 0 and not errors, "lintian reports errors:\n" + report)


def check_manual_pages(root):
    for name in sorted(os.listdir(os.path.join(root, MAN))):
        page = os.path.join(root, MAN, name)
        done = subprocess.run(["man", "--warnings", "-l", page], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=dict(os.environ, MANWIDTH="80"))
        check(done.returncode == 0 and not done.stderr.strip(),
              "%s: man --warnings: %s" % (name, done.stderr.decode(errors="replace")))
        with gzip.open(page) as f:
            source = f.read()
        done = subprocess.run(["groff", "-ww", "-z", "-man"], input=source, stderr=subprocess.PIPE)
        check(done.returncode == 0 and not done.stderr.strip(),
              "%s: groff -ww: %s" % (name, done.stderr.decode(errors="replace")))


def check_documents(root):
    doc = os.path.join(root, DOC)
    with open(os.path.join(doc, "copyright")) as f:
        copyright_text = f.read()
    check(copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        "the copyright file is in Debian's machine-readable format")
    check("Copyright: 2026 The Quillet developers\nLicense: Expat\n" in copyright_text,
          "the copyright file names the holder and the licence")
    # The licence text of LICENSE, word for word, as the copyright file's Expat licence.
    with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
        license_words = f.read().split()
    expat = copyright_text.split("License: Expat\n", 2)[2].split("\n\n")[0]
    permission = license_words[license_words.index("Permission"):]
    check(expat.replace(" .\n", " ").split() == permission,
          "the copyright file's Expat text differs from LICENSE")

    with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
        check(f.readline().startswith("quillet (0.1.0) "), "the changelog's latest entry is 0.1.0")

    with gzip.open(os.path.join(doc, "README.md.gz"), "rt") as f:
        readme = f.read()
    check(readme.startswith("# Quillet and Tessel"), "the packaged README is the README")
    named = sorted(set(SOURCE_TREE_PATHS.findall(readme)))
    check(not named, "the packaged README points into the source tree: %s" % named)
    for target in re.findall(r"\]\(([^)]+)\)", readme):
        check(os.path.exists(os.path.join(doc, target)), "the packaged README links to a missing %s" % target)
    with open(os.path.join(doc, "99-z3815a.rules.example")) as f:
        rules = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    check(len(rules) == 1 and rules[0] in readme, "the example udev rule is the README's: %r" % rules)


def test(bin_dir):
    build_dir = os.path.dirname(bin_dir)
    scratch = tempfile.mkdtemp(prefix="monitor-package-")
    try:
        subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", scratch],
                       check=True, stdout=subprocess.DEVNULL)
        debs = [f for f in os.listdir(scratch) if f.endswith(".deb")]
        check(len(debs) == 1, "one package expected, found %r" % debs)
        deb = os.path.join(scratch, debs[0])

        info = output(["dpkg-deb", "-I", deb])
        depends = [l for l in info.splitlines() if l.strip().startswith("Depends:")]
        check(depends and "libsdl2" in depends[0], "the package must depend on SDL2:\n" + info)
        check_listing(deb)
        check_lintian(deb)

        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        check_manual_pages(root)
        check_documents(root)
        with open(os.path.join(root, DOC, "Z3815A.SET"), "rb") as f:
            check(f.read() == b"1\r\n9600\r\n10\r\n0\r\n", "the sample settings file needs CR LF line ends")

        # The unpacked programs, against the simulator for one tick.
        with Session(os.path.join(root, "usr/bin"), "quillet", settings=b"1\r\n9600\r\n1\r\n0\r\n") as s:
            commands = s.wait_for_commands(3, timeout=20)
            texts = [c for _, c in commands]
            check(texts[:3] == [":PTIM:TCOD:FORM F2", "*CLS", ":DIAG:ROSC:EFC:ABS?"],
                  "unexpected commands %r" % texts)
            s.press(ESC)
            check(s.wait_exit() == 0, "quillet should end with status 0")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main(test)
