"""systemd's notify protocol, the test playing systemd's part on a datagram socket in NOTIFY_SOCKET:
`quillet --headless` sends READY=1 once its port is open and its log created, then WATCHDOG=1 at
about half the period WATCHDOG_USEC asks for, also while nothing else wakes its loop (a 10-second
poll); none while the process is stopped (SIGSTOP), again after SIGCONT, and STOPPING=1 when
SIGTERM ends it with status 0."""

import os
import signal
import socket
import time

from harness import check, main
from service_harness import ServiceFolder

WATCHDOG_SECONDS = 1.0
SETTINGS_10S = b"1\r\n9600\r\n10\r\n0\r\n"


def receive(sock, until, count=None):
    """(arrival time, text) of every datagram until the given time, or of the first count."""
    got = []
    while count is None or len(got) < count:
        left = until - time.monotonic()
        if left <= 0:
            return got
        sock.settimeout(left)
        try:
            data = sock.recv(256)
        except socket.timeout:
            return got
        got.append((time.monotonic(), data.decode()))
    return got


def open_files(pid):
    paths = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            paths.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass
    return paths


def watchdog_times(notices):
    return [t for t, text in notices if text == "WATCHDOG=1"]


def test(bin_dir):
    with ServiceFolder(bin_dir, settings=SETTINGS_10S) as f:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(f.path("notify"))
        try:
            sim = f.start_sim(["--seed", "3"])
            f.start_quillet(env={"NOTIFY_SOCKET": f.path("notify"),
                                 "WATCHDOG_USEC": str(int(WATCHDOG_SECONDS * 1e6))})
            first = receive(sock, time.monotonic() + 10, count=1)
            check(first and first[0][1] == "READY=1", "READY=1 comes first: %r" % first)
            opened = open_files(f.process.pid)
            check(sim.pty in opened, "the port is open at READY=1: %r" % opened)
            check(f.path("z3801.log") in opened, "the log is created at READY=1: %r" % opened)

            notices = receive(sock, time.monotonic() + 4)
            times = watchdog_times(notices)
            gaps = [b - a for a, b in zip(times, times[1:])]
            check(len(times) >= 5 and all(0.3 < g < 0.8 for g in gaps),
                  "WATCHDOG=1 about every %.1f s: %r" % (WATCHDOG_SECONDS / 2, gaps))
            check(all(text == "WATCHDOG=1" for _, text in notices), "only the watchdog: %r" % notices)

            os.kill(f.process.pid, signal.SIGSTOP)
            try:
                receive(sock, time.monotonic() + 0.2)  # one sent just before the stop
                stopped = receive(sock, time.monotonic() + 2 * WATCHDOG_SECONDS)
            finally:
                os.kill(f.process.pid, signal.SIGCONT)
            check(stopped == [], "nothing while the loop is stopped: %r" % stopped)
            again = watchdog_times(receive(sock, time.monotonic() + 1.5))
            check(again, "WATCHDOG=1 again once the loop turns")

            f.process.send_signal(signal.SIGTERM)
            check(f.wait_exit() == 0, "SIGTERM ends it with status 0")
            last = [text for _, text in receive(sock, time.monotonic() + 0.5)]
            check("STOPPING=1" in last, "STOPPING=1 on the way out: %r" % last)
        finally:
            sock.close()


if __name__ == "__main__":
    main(test)
