"""The .deb package: it declares its runtime dependencies, unpacks into a scratch root, and the
unpacked Quillet polls the simulator."""

import os
import shutil
import subprocess
import tempfile

from harness import ESC, Session, check, main


def test(bin_dir):
    build_dir = os.path.dirname(bin_dir)
    scratch = tempfile.mkdtemp(prefix="monitor-package-")
    try:
        subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", scratch],
                       check=True, stdout=subprocess.DEVNULL)
        debs = [f for f in os.listdir(scratch) if f.endswith(".deb")]
        check(len(debs) == 1, "one package expected, found %r" % debs)
        deb = os.path.join(scratch, debs[0])

        info = subprocess.run(["dpkg-deb", "-I", deb], check=True, stdout=subprocess.PIPE).stdout.decode()
        depends = [l for l in info.splitlines() if l.strip().startswith("Depends:")]
        check(depends and "libsdl2" in depends[0], "the package must depend on SDL2:\n" + info)

        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for path in ("usr/bin/quillet", "usr/bin/tessel", "usr/bin/receiver-sim",
                     "usr/share/man/man1/quillet.1", "usr/share/man/man1/tessel.1",
                     "usr/share/doc/quillet/Z3815A.SET"):
            check(os.path.exists(os.path.join(root, path)), "missing from the package: " + path)
        with open(os.path.join(root, "usr/share/doc/quillet/Z3815A.SET"), "rb") as f:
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
