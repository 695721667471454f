"""Quillet with the receiver on another machine, as the README sets it up, on the loopback address
only: the simulator's pseudo-terminal served by ser2net (a raw TCP port), socat on the monitor's
side making the pseudo-terminal that COM1 links to. After a few poll rotations and ESC,
"z3801.log" holds exactly the pieces that the log rules give for what the simulator sent
(logmodel.py), so nothing was lost or added on the way through the network.

ser2net sets the receiver's line to 19200 bit/s while the settings file asks for 9600: over a raw
TCP connection the monitor's speed setting stays on socat's pseudo-terminal, and the line runs at
ser2net's speed. The settings file is the README's simplest one, as `echo 1,9600,1,0` writes it.

Exits with status 77 (skipped) when ser2net is not installed."""

import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import time

from harness import ESC, Simulator, TestFailure, check, end_process, main
from logmodel import HEADER, SimClock, at_tick_phase, check_log, check_no_report, session, wait_for_queries

SKIPPED = 77
SETTINGS = b"1,9600,1,0\n"
SER2NET_SPEED = 19200
# Three full rotations and the 1PPS query after them: three record lines.
QUERIES_BEFORE_ESC = 20
RECORD_LINES = 3
QUIET_PHASE = 0.75
LOOPBACK = "127.0.0.1"
TCP_LISTEN, TCP_ESTABLISHED = "0A", "01"

CONFIG = """%%YAML 1.1
---
connection: &z3815a
  accepter: tcp,%(host)s,%(port)d
  connector: serialdev,%(device)s,%(speed)dn81,local
  options:
    kickolduser: true
"""


def find_ser2net():
    # Debian installs it in /usr/sbin, which is not on every user's PATH.
    return shutil.which("ser2net", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def loopback_sockets(state):
    """(local port, remote port) of the IPv4 loopback TCP sockets in the given state."""
    found = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote, st = fields[1], fields[2], fields[3]
            if st == state and local.startswith("0100007F:"):
                found.append((int(local.split(":")[1], 16), int(remote.split(":")[1], 16)))
    return found


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what, process=None, log_path=None):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        if process is not None and process.poll() is not None:
            break
        time.sleep(0.05)
    if log_path is None:
        return False
    with open(log_path, errors="replace") as f:
        raise TestFailure("%s; its output:\n%s" % (what, f.read()))


class Child:
    """A process this test starts, stopped by its pid; stdout and stderr go to a file."""

    def __init__(self, cmd, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def stop(self):
        end_process(self.process)
        self.log.close()


def start_ser2net(ser2net, folder, device):
    """ser2net in the foreground on a free loopback port with only our configuration; (child, port).
    Another test may take the port between our look and ser2net's bind: then another port."""
    for attempt in range(5):
        port = free_port()
        config = os.path.join(folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write(CONFIG % {"host": LOOPBACK, "port": port, "device": device, "speed": SER2NET_SPEED})
        # -n: no daemon; -c: this file instead of the system's; -P: a pid file of our own;
        # -u: no UUCP lock files (the system lock folder is not ours to write in).
        child = Child([ser2net, "-n", "-u", "-c", config, "-P", os.path.join(folder, "ser2net.pid")],
                      os.path.join(folder, "ser2net.out.%d" % attempt))
        if wait_until(lambda: any(p == port for p, _ in loopback_sockets(TCP_LISTEN)), 5, "",
                      child.process):
            return child, port
        child.stop()
    raise TestFailure("ser2net did not listen on a loopback port; see %s" % folder)


def start_socat(folder, port, out_folder):
    link = os.path.join(folder, "COM1")
    child = Child(["socat", "pty,link=%s,raw,echo=0" % link, "tcp:%s:%d" % (LOOPBACK, port)],
                  os.path.join(out_folder, "socat.out"))
    wait_until(lambda: os.path.islink(link) and any(r == port for _, r in loopback_sockets(TCP_ESTABLISHED)),
               10, "socat did not link COM1 and connect", child.process, child.log_path)
    return child


def line_speed(device):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return termios.tcgetattr(fd)[5]  # the output speed
    finally:
        os.close(fd)


def test(bin_dir):
    ser2net = find_ser2net()
    if ser2net is None:
        print("SKIPPED: ser2net is not installed (scripts/install-deps installs it)")
        sys.exit(SKIPPED)
    check(shutil.which("socat") is not None, "socat is not installed (scripts/install-deps installs it)")

    remote = tempfile.mkdtemp(prefix="monitor-ser2net-")
    with contextlib.ExitStack() as stack:
        sim = Simulator(bin_dir, remote, ["--seed", "21"]).start()
        stack.callback(sim.stop)
        # The device as a user names it: a link, like /dev/serial/by-id/...
        served, port = start_ser2net(ser2net, remote, os.path.join(remote, "COM1"))
        stack.callback(served.stop)
        socats = []

        def prepare(folder):
            socats.append(start_socat(folder, port, remote))

        try:
            with session(bin_dir, "quillet", settings=SETTINGS, simulator=False, prepare=prepare) as s:
                s.sim = sim
                clock = SimClock(sim)
                wait_for_queries(s, QUERIES_BEFORE_ESC)
                check(line_speed(sim.pty) == getattr(termios, "B%d" % SER2NET_SPEED),
                      "ser2net set the receiver's line to %d bit/s" % SER2NET_SPEED)
                at_tick_phase(s, clock, QUIET_PHASE)
                pressed_t = clock.now()
                check(s.running(), "quillet ended early:\n%s" % s.stdout())
                s.press(ESC)
                check(s.wait_exit() == 0, "quillet ends with status 0")
                exit_t = clock.now()
                check_no_report(s, "through ser2net")
                log = s.read_file("z3801.log")
                candidates = check_log(log, sim.record(), pressed_t, exit_t, "through ser2net")
                records = log[len(HEADER):].count(b"\r\n")
                check(records >= RECORD_LINES, "%d record lines expected: %r" % (RECORD_LINES, log))
                print("through ser2net on port %d: %d record lines, %d candidate(s)"
                      % (port, records, len(candidates)))
        finally:
            for child in socats:
                child.stop()
    shutil.rmtree(remote, ignore_errors=True)


if __name__ == "__main__":
    main(test)
