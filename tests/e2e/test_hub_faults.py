"""The hub under faults, with scripted clients on its pseudo-terminals and its socket:
- the port vanishes and comes back under it: clients stay connected, see a silent receiver
  meanwhile, and are answered again after the return; the loss and return lines are written;
- a client killed in the middle of a status page: the rest is drained and dropped, the next
  client's reply (on the unix socket) is its own, and the name serves a new client;
- a client that never reads while another polls: the poller's replies stay whole and in time, the
  held output is dropped with one line, and the client is served again once it reads;
- a silent receiver: the reply timeout frees the line for the next client;
- start-up failures (a dangling COM1, a port another program holds, a missing link folder)."""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import tty

from harness import Simulator, check, main
from hub_harness import HubRig

PROMPT = b"scpi > "
TINT = b":PTIM:TINT?"
TCOD = b":PTIM:TCOD?"
STATUS = b":SYST:STAT?"


class PtyClient:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.received = b""

    def read_for(self, seconds):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 4096)  # EIO here would mean the terminal was taken away
                check(chunk, "end of file on the client's terminal")
                self.received += chunk

    def ask(self, command, timeout=5):
        """The reply to one command, up to its prompt."""
        start = len(self.received)
        os.write(self.fd, command + b"\r")
        deadline = time.time() + timeout
        while not self.received.endswith(PROMPT) or len(self.received) == start:
            check(time.time() < deadline, "no reply to %r: %r" % (command, self.received[start:]))
            self.read_for(0.05)
        return self.received[start:]

    def close(self):
        os.close(self.fd)


class UnixClient(PtyClient):
    """A connection to the hub's unix socket, read and written like a terminal."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.fd = self.socket.fileno()
        self.received = b""

    def close(self):
        self.socket.close()


def settle(*clients):
    """Lets the receiver's start-up prompt, sent to every client, arrive and be put aside."""
    for client in clients:
        client.read_for(0.5)
        client.received = b""


def answer_of(reply, command):
    check(reply.startswith(command + b"\r\n") and reply.endswith(b"\r\n" + PROMPT),
          "reply to %r is not its own: %r" % (command, reply[:200]))
    return reply[len(command) + 2:-len(PROMPT) - 2]


def vanishing_port(bin_dir):
    with HubRig(bin_dir, ptys=["a", "b"], listen=False, xvfb=False,
                sim_args=["--vanish", "4:3"]) as rig:
        a, b = PtyClient(rig.path("a", "COM1")), PtyClient(rig.path("b", "COM1"))
        settle(a, b)
        answer_of(a.ask(TINT), TINT)
        lost_at = time.time() + 10
        while "lost" not in rig.hub_errors():
            check(time.time() < lost_at, "no loss line: %r" % rig.hub_errors())
            time.sleep(0.1)
        # Away: a command gets nothing at all, and the terminal stays open.
        silent_from = len(a.received)
        os.write(a.fd, TINT + b"\r")
        a.read_for(1)
        check(len(a.received) == silent_from, "bytes while the port was away: %r"
              % a.received[silent_from:])
        back_at = time.time() + 10
        while "back" not in rig.hub_errors():
            check(time.time() < back_at, "no return line: %r" % rig.hub_errors())
            time.sleep(0.1)
        for _ in range(3):
            answer_of(a.ask(TINT), TINT)
            answer_of(b.ask(TCOD), TCOD)
        errors = rig.hub_errors()
        check(errors.count(" lost: ") == 1 and errors.count(") back") == 1,
              "one loss and one return line: %r" % errors)
        a.close()
        b.close()


def killed_client(bin_dir):
    with HubRig(bin_dir, ptys=["k"], listen=False, xvfb=False,
                hub_args=["--listen", "unix:" + tempfile.gettempdir() + "/z3815a-hub-e2e-%d"
                          % os.getpid()]) as rig:
        victim = subprocess.Popen(
            [sys.executable, "-c",
             "import os, sys, tty\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); tty.setraw(fd)\n"
             "os.write(fd, b':SYST:STAT?\\r')\n"
             "got = b''\n"
             "while len(got) < 200: got += os.read(fd, 4096)\n"
             "print('reading', flush=True)\n"
             "while True: os.read(fd, 1)\n", rig.path("k", "COM1")],
            stdout=subprocess.PIPE)
        check(victim.stdout.readline().strip() == b"reading", "the victim got no page")
        # The other client on the unix socket.
        other = UnixClient(tempfile.gettempdir() + "/z3815a-hub-e2e-%d" % os.getpid())
        os.write(other.fd, TCOD + b"\r")  # waits behind the page
        victim.send_signal(signal.SIGKILL)
        victim.wait()
        other.read_for(0)
        deadline = time.time() + 10
        while not other.received.endswith(PROMPT):
            check(time.time() < deadline, "no reply after the kill: %r" % other.received)
            other.read_for(0.05)
        answer = answer_of(other.received, TCOD)
        check(answer.startswith(b"T"), "the time code, nothing of the page: %r" % answer)
        check("k/COM1 gone" in rig.hub_errors(), "the hub saw the client go")
        again = PtyClient(rig.path("k", "COM1"))  # a new client under the same name
        time.sleep(0.3)
        answer_of(again.ask(TINT), TINT)
        again.close()
        other.close()


def client_that_never_reads(bin_dir):
    with HubRig(bin_dir, ptys=["slow", "p"], listen=False, xvfb=False,
                hub_args=["--hold-bytes", "4096"]) as rig:
        slow = PtyClient(rig.path("slow", "COM1"))
        poller = PtyClient(rig.path("p", "COM1"))
        settle(slow, poller)
        longest = 0
        # About 35 kB of pages: more than the terminal's own buffer (some 20 kB) and the 4 kB held.
        for _ in range(24):
            os.write(slow.fd, STATUS + b"\r")  # its pages pile up unread
            started = time.time()
            answer_of(poller.ask(TINT, timeout=10), TINT)
            longest = max(longest, time.time() - started)
        check("not reading" in rig.hub_errors(), "no line about the client: %r" % rig.hub_errors())
        check(rig.hub_errors().count("not reading") == 1, "one line per stall: %r" % rig.hub_errors())
        # At most one page (about 0.8 s at 19200 bit/s) ahead of each of the poller's commands.
        check(longest < 3, "the poller waited %.1f s" % longest)
        # Reading again: what the terminal still held, then its own replies once more.
        slow.read_for(3)
        answer_of(slow.ask(TCOD)[0:], TCOD)
        slow.close()
        poller.close()


def silent_receiver(bin_dir):
    with HubRig(bin_dir, ptys=["a", "b"], listen=False, xvfb=False, sim_args=["--silent"],
                hub_args=["--reply-timeout", "1"]) as rig:
        a, b = PtyClient(rig.path("a", "COM1")), PtyClient(rig.path("b", "COM1"))
        settle(a, b)
        os.write(a.fd, TINT + b"\r")
        time.sleep(0.1)
        os.write(b.fd, TCOD + b"\r")
        deadline = time.time() + 10
        while len(rig.sim.commands()) < 2:
            check(time.time() < deadline, "the second command was never sent")
            time.sleep(0.05)
        (t1, c1), (t2, c2) = rig.sim.commands()[:2]
        check((c1, c2) == (TINT.decode(), TCOD.decode()), "commands %r %r" % (c1, c2))
        check(t2 - t1 >= 0.95, "the second command went after %.2f s, not the timeout" % (t2 - t1))
        a.read_for(0.2)
        b.read_for(0.2)
        check(a.received == b"" and b.received == b"", "a silent receiver gives nothing")
        a.close()
        b.close()


def start_up_failures(bin_dir):
    """Each names the file or device and the reason, and ends with status 1; a dangling COM1 in
    the working folder never falls back to the machine's own UART."""
    with HubRig(bin_dir, ptys=["a"], listen=False, xvfb=False) as rig:
        hub = os.path.join(bin_dir, "z3815a-hub")
        os.mkdir(rig.path("w"))
        os.symlink("/nonexistent-z3815a", rig.path("w", "COM1"))
        cases = [
            ([hub, "--pty", "x/COM1"], rig.path("w"),
             "Device unavailable: COM1 -> /nonexistent-z3815a: No such file or directory"),
            ([hub, "--port", rig.path("s", "COM1"), "--pty", rig.path("none", "COM1")], None,
             "held by another program"),
        ]
        for args, cwd, wanted in cases:
            done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=10)
            err = done.stderr.decode(errors="replace")
            check(done.returncode == 1 and wanted in err, "%r: status %d, %r" % (args[1:], done.returncode, err))
    rig_folder = tempfile.mkdtemp(prefix="monitor-hub-e2e-")
    try:
        sim = Simulator(bin_dir, rig_folder).start()
        try:
            done = subprocess.run([os.path.join(bin_dir, "z3815a-hub"), "--port",
                                   os.path.join(rig_folder, "COM1"), "--pty",
                                   os.path.join(rig_folder, "missing", "COM1")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
            err = done.stderr.decode(errors="replace")
            check(done.returncode == 1 and os.path.join(rig_folder, "missing", "COM1") + ": No such file"
                  in err, "missing link folder: status %d, %r" % (done.returncode, err))
        finally:
            sim.stop()
    finally:
        shutil.rmtree(rig_folder, ignore_errors=True)


def test(bin_dir):
    start_up_failures(bin_dir)
    vanishing_port(bin_dir)
    killed_client(bin_dir)
    client_that_never_reads(bin_dir)
    silent_receiver(bin_dir)


if __name__ == "__main__":
    main(test)
