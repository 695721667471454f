"""The .deb package: it declares its runtime dependencies, its description names the terminal mode
and both log commands, lintian finds no error in it, its files are the ones a user needs
(compressed manual pages that render without warnings, the licence in Debian's copyright format, a
changelog, a README that points only at what the package holds, the example udev rule, the systemd
unit and the logrotate snippet), it unpacks into a scratch root, the unpacked Quillet polls the
simulator, and installed with dpkg into a throwaway root (an overlay over this machine's own Debian,
so that nothing here changes) its maintainer scripts make the user quillet in group dialout and the
folder /var/lib/quillet with a sample Z3815A.SET, keep them across a reinstall, and take the folder
away again on purge; systemd-analyze verify passes on the installed unit there."""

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
PROGRAMS = ("quillet", "tessel", "z3815a-sim", "z3815a-hub", "quillet-plot", "quillet-stats")
EXPECTED = (["usr/bin/" + p for p in PROGRAMS] + [MAN + p + ".1.gz" for p in PROGRAMS]
            + [DOC + f for f in ("copyright", "changelog.gz", "README.md.gz", "Z3815A.SET",
                                 "99-z3815a.rules.example", "z3815a-hub.default.example",
                                 "quillet-alerts.yml", "quillet-dashboard.json")]
            + ["lib/systemd/system/quillet.service", "etc/logrotate.d/quillet",
               "usr/share/quillet/Z3815A.SET", "lib/systemd/system/z3815a-hub.service"])
# The only places outside /usr the package puts files in.
OUTSIDE_USR = ("lib/systemd/system/", "etc/logrotate.d/")
# What the README may name only in the source tree.
SOURCE_TREE_PATHS = re.compile(r"\b(scripts|docs|bench|tests|build|\.ci)/")


def output(cmd, **kwargs):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, **kwargs).stdout.decode()


def check_listing(deb):
    listing = output(["dpkg-deb", "-c", deb])
    paths = [line.split()[-1].lstrip(".").lstrip("/") for line in listing.splitlines()]
    for path in EXPECTED:
        check(path in paths, "missing from the package: %s\n%s" % (path, listing))
    # A path outside /usr is one of those places, inside one, or a folder on the way to one.
    check(all(p.startswith("usr/") or any(o.startswith(p) or p.startswith(o) for o in OUTSIDE_USR)
              for p in paths), "files outside /usr:\n" + listing)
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


# Run by root in a mount namespace of its own: an overlay over / whose writes go to UPPER, a /proc
# and an empty /run (so no systemd is seen running), and the steps inside it by chroot.
IN_THROWAWAY_ROOT = r"""
set -e
mount -t overlay overlay -o lowerdir=/,upperdir="$UPPER",workdir="$WORK" "$ROOT"
mount -t proc proc "$ROOT/proc"
mount -t tmpfs tmpfs "$ROOT/run"
exec chroot "$ROOT" /bin/sh -c "$STEPS"
"""
STEPS = r"""
set -e
if getent passwd quillet >/dev/null; then echo "user quillet before the install"; exit 3; fi
dpkg -i /quillet.deb >/dev/null
echo "user: $(id -nG quillet)"
echo "folder: $(stat -c '%U %G %a' /var/lib/quillet)"
cmp -s /usr/share/quillet/Z3815A.SET /var/lib/quillet/Z3815A.SET
echo "settings: $(stat -c '%U %a' /var/lib/quillet/Z3815A.SET), the sample's bytes"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no /lib/systemd/system/quillet.service
    echo "verified"
else
    echo "verify skipped"
fi
echo "1 19200 10 0" > /var/lib/quillet/Z3815A.SET
dpkg -i /quillet.deb >/dev/null
echo "kept: $(cat /var/lib/quillet/Z3815A.SET)"
printf 'UTC,EFC,PPS\r\n201207041530,+0012345,+2.50E-09\r\n' > /var/lib/quillet/z3801.log
chown quillet:quillet /var/lib/quillet/z3801.log
logrotate -f -s /tmp/logrotate.state /etc/logrotate.d/quillet
echo "rotated: $(stat -c %U /var/lib/quillet/z3801.log.1) $(test -e /var/lib/quillet/z3801.log && echo log || echo no log)"
dpkg --purge quillet >/dev/null
echo "after purge: $(ls /var/lib/quillet | tr '\n' ' ')"
rm /var/lib/quillet/z3801.log.1
dpkg -i /quillet.deb >/dev/null
dpkg --purge quillet >/dev/null
test -e /var/lib/quillet && echo "folder after purge" || echo "no folder after purge"
"""


def check_maintainer_scripts(deb, scratch):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped the maintainer scripts: they need root and unshare for a throwaway root")
        return
    upper, work, root = (os.path.join(scratch, d) for d in ("upper", "work", "root"))
    for d in (upper, work, root):
        os.makedirs(d)
    shutil.copy(deb, os.path.join(upper, "quillet.deb"))
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "-t", "overlay",
                            "overlay", "-o", "lowerdir=/,upperdir=%s,workdir=%s" % (upper, work), root],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if probe.returncode != 0:
        print("skipped the maintainer scripts: no overlay mount here: %s" % probe.stdout.decode())
        return
    done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", IN_THROWAWAY_ROOT],
                          env=dict(os.environ, UPPER=upper, WORK=work, ROOT=root, STEPS=STEPS),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    report = done.stdout.decode(errors="replace")
    check(done.returncode == 0, "the install in a throwaway root failed:\n" + report)
    lines = report.splitlines()
    user = [l for l in lines if l.startswith("user: ")]
    check(user and set(user[0].split()[1:]) == {"quillet", "dialout"},
          "the user quillet in groups quillet and dialout:\n" + report)
    if "verify skipped" in lines:
        print("skipped systemd-analyze verify: systemd is not installed (scripts/install-deps installs it)")
        lines.append("verified")
    # logrotate moves the log away (as the user quillet) and leaves the new one to Quillet; a purge
    # keeps the records, and takes the folder away only when nothing but the sample is left.
    for wanted in ("folder: quillet quillet 750", "settings: quillet 640, the sample's bytes",
                   "verified", "kept: 1 19200 10 0", "rotated: quillet no log",
                   "after purge: z3801.log.1 ", "no folder after purge"):
        check(wanted in lines, "%r:\n%s" % (wanted, report))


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
        # What a user choosing the package reads: the terminal mode and both log commands too.
        description = output(["dpkg-deb", "-f", deb, "Description"])
        for part in ("text terminal", "quillet-plot", "quillet-stats", "z3801.log"):
            check(part in description, "the description does not name %r:\n%s" % (part, description))
        check_listing(deb)
        check_lintian(deb)
        check_maintainer_scripts(deb, scratch)

        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        check_manual_pages(root)
        check_documents(root)
        for sample in (DOC, "usr/share/quillet/"):
            with open(os.path.join(root, sample, "Z3815A.SET"), "rb") as f:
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
