"""Three programs on one hub for two minutes: Quillet (1-s poll, logging), Tessel (its status page
at a 3-s tick) and a scripted client on the hub's TCP socket sending random queries at random
moments; then for 40 s (to keep the suite's time down) the same with picocom, driven through tmux,
typing the random queries on a third pseudo-terminal. Quillet's log equals the model worked out from what the hub gave it; every Tessel page
on the screen is whole and the latest it was given; every answer the scripted client gets is the
answer to its own command."""

import os
import random
import shutil
import signal
import subprocess
import threading
import time

from harness import TESSEL_CREAM, check, main
from hub_harness import HubRig
from logmodel import check_log

RUN_SECONDS = int(__import__("os").environ.get("HUB_E2E_SECONDS", "120"))
PICOCOM_SECONDS = max(RUN_SECONDS // 3, 20)
QUILLET_SETTINGS = b"1\r\n19200\r\n1\r\n0\r\n"
TESSEL_SETTINGS = b"1\r\n19200\r\n3\r\n"
PROMPT = b"scpi > "
STATUS = ":SYST:STAT?"
QUERIES = [":DIAG:ROSC:EFC:ABS?", ":PTIM:TINT?", ":PTIM:GPS:SAT:TRAC:COUN?", ":ROSC:HOLD:DUR?",
           ":PTIM:TCOD?", ":PTIM:GPS:SAT:VIS:PRED:COUN?", STATUS, "*IDN?"]
ROWS = 30


class ScriptedClient:
    """Random queries (sometimes two back to back) at random moments, each batch read up to its
    prompts before the next."""

    def __init__(self, rig, seed):
        self.rig = rig
        self.random = random.Random(seed)
        self.sent = []
        self.received = b""
        self.error = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        try:
            with self.rig.connect() as sock:
                while not self.stop.wait(self.random.uniform(0.05, 1.5)):
                    batch = [self.random.choice(QUERIES) for _ in range(self.random.choice([1, 1, 2]))]
                    self.sent += batch
                    sock.sendall(b"".join(c.encode() + b"\r" for c in batch))
                    deadline = time.time() + 15
                    while self.received.count(PROMPT) < len(self.sent):
                        check(time.time() < deadline, "no reply to %r" % batch)
                        self.received += sock.recv(4096)
        except Exception as e:  # reported by check_answers
            self.error = e

    def check_answers(self, sim):
        check(self.error is None, "the scripted client failed: %r" % self.error)
        return check_replies(self.sent, self.received, sim)


def check_replies(sent, received, sim):
    """Every reply is the echo of its own command, the receiver's answer to that command, the
    prompt; nothing else, nothing missing."""
    if True:
        answers = {}
        for e in sim.record():
            if e.get("dir") == "tx" and e.get("kind") == "answer":
                answers.setdefault(e.get("command", ""), set()).add(e["bytes"])
        exchanges = received.split(PROMPT)
        check(exchanges[-1] == b"", "bytes after the last prompt: %r" % exchanges[-1][:80])
        check(len(exchanges) - 1 == len(sent),
              "%d commands, %d replies" % (len(sent), len(exchanges) - 1))
        for command, reply in zip(sent, exchanges):
            echo = command.encode() + b"\r\n"
            check(reply.startswith(echo), "reply to %s starts %r" % (command, reply[:60]))
            body = reply[len(echo):]
            check(body == b"" if command == "*IDN?" else body in answers.get(command, ()),
                  "reply to %s is no answer the receiver gave it: %r" % (command, body[:120]))
        return len(sent)


def tessel_pages(stream):
    """(end offset, lines) for every status page in Tessel's stream: the echo line, the page, the
    prompt."""
    pages = []
    start = stream.find(STATUS.encode() + b"\r\n")
    while start >= 0:
        end = stream.find(b"\r\n" + PROMPT, start)
        if end < 0:
            break
        end += 2 + len(PROMPT)
        lines = stream[start:end].split(b"\r\n")
        pages.append((end, [line.decode("latin-1") for line in lines]))
        start = stream.find(STATUS.encode() + b"\r\n", end)
    return pages


def screen_rows(shot):
    return [shot.text(r, 1, 80, background=TESSEL_CREAM).rstrip() for r in range(1, ROWS + 1)]


def check_tessel_screen(rig, window, shots):
    """Takes a screenshot while Tessel's stream is quiet and checks it shows the latest page whole:
    its lines from the row of the echo on, the prompt after them, nothing below."""
    events = [e for e in rig.client_events("t/COM1") if e["dir"] == "tx"]
    if not events or time.time() - events[-1]["t"] < 0.5:
        return
    before = len(events)
    shot = rig.screenshot(window)
    events = [e for e in rig.client_events("t/COM1") if e["dir"] == "tx"]
    if len(events) != before:
        return  # a page began while the picture was taken
    pages = tessel_pages(b"".join(e["bytes"] for e in events))
    if not pages:
        return
    lines = pages[-1][1]
    rows = screen_rows(shot)
    top = next((r for r, text in enumerate(rows) if text.endswith(STATUS)), None)
    check(top is not None, "no status echo on the screen: %r" % [r[:40] for r in rows[:8]])
    expected = [line.rstrip() for line in lines[1:-1]] + [PROMPT.decode().rstrip()]
    shown = rows[top + 1:top + 1 + len(expected)]
    check(shown == expected, "the screen is not the latest page:\n%r\n%r" % (shown, expected))
    check(all(text == "" for text in rows[top + 1 + len(expected):]), "rows below the page: %r" % rows)
    shots.append(time.time())


def run(bin_dir, seconds, third_client):
    with HubRig(bin_dir, ptys=["q", "t", "c"], sim_args=["--seed", "21"]) as rig:
        # On a display of its own: without a window manager both windows would open at the same
        # place, and a screenshot shows whatever is on top there.
        quillet = rig.start_program("quillet", "q", QUILLET_SETTINGS, own_display=True)
        tessel = rig.start_program("tessel", "t", TESSEL_SETTINGS)
        window = rig.window_id("Tessel")
        client = third_client(rig)
        client.start()
        shots = []
        end = time.time() + seconds
        while time.time() < end:
            check(quillet.poll() is None and tessel.poll() is None, "a monitor ended early")
            check_tessel_screen(rig, window, shots)
            time.sleep(0.2)
        stopped_at = time.time()
        quillet.send_signal(signal.SIGTERM)
        check(quillet.wait(15) == 0, "quillet ends with status 0")
        client.finish()

        with open(rig.path("q", "z3801.log"), "rb") as f:
            log = f.read()
        events = rig.client_events("q/COM1")
        candidates = check_log(log, events, stopped_at - 0.5, stopped_at + 1, "quillet on the hub")
        check(log.count(b"\r\n") >= seconds // 6 - 3, "too few record lines: %r" % log)
        answered = client.check(rig)
        check(len(shots) >= seconds // 10, "only %d screenshots of a quiet page" % len(shots))
        print("quillet: %d log bytes (%d candidates); tessel: %d pages checked on screen; "
              "third client: %d commands" % (len(log), len(candidates), len(shots), answered))


class SocketClient:
    def __init__(self, rig):
        self.client = ScriptedClient(rig, seed=5)

    def start(self):
        self.client.thread.start()

    def finish(self):
        self.client.stop.set()
        self.client.thread.join(20)

    def check(self, rig):
        return self.client.check_answers(rig.sim)


class PicocomClient:
    """picocom in a private tmux server on the hub's third pseudo-terminal; the random queries
    typed into it as a person would, each batch's replies awaited in the hub's trace."""

    def __init__(self, rig):
        self.rig = rig
        self.random = random.Random(7)
        self.sent = []
        self.socket = "hub-e2e-%d" % os.getpid()
        self.stop = threading.Event()
        self.error = None
        self.thread = threading.Thread(target=self.type_queries)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout

    def replies(self):
        return self.rig.received("c/COM1").count(PROMPT)

    def start(self):
        self.tmux("new-session", "-d", "-x", "80", "-y", "30", "picocom -q -b 19200 %s"
                  % self.rig.path("c", "COM1"))
        wait_for_text(self.rig.hub_errors, self.rig.path("c", "COM1") + " opened", 10)
        self.thread.start()

    def type_queries(self):
        try:
            while not self.stop.wait(self.random.uniform(0.05, 1.5)):
                batch = [self.random.choice(QUERIES) for _ in range(self.random.choice([1, 1, 2]))]
                for command in batch:
                    self.tmux("send-keys", "-l", command)
                    self.tmux("send-keys", "C-m")
                self.sent += batch
                deadline = time.time() + 15
                while self.replies() < len(self.sent):
                    check(time.time() < deadline, "no reply to %r in picocom" % batch)
                    time.sleep(0.05)
        except Exception as e:
            self.error = e

    def finish(self):
        self.stop.set()
        self.thread.join(20)
        self.pane = self.tmux("capture-pane", "-p").decode(errors="replace")
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)

    def check(self, rig):
        check(self.error is None, "typing into picocom failed: %r" % self.error)
        typed = b"".join(e["bytes"] for e in rig.client_events("c/COM1") if e["dir"] == "rx")
        check(typed == b"".join(c.encode() + b"\r" for c in self.sent),
              "picocom sent %r" % typed[-80:])
        check(self.sent and self.sent[-1] in self.pane, "the last query is not on picocom's screen")
        return check_replies(self.sent, rig.received("c/COM1"), rig.sim)


def wait_for_text(read, text, timeout):
    deadline = time.time() + timeout
    while text not in read():
        check(time.time() < deadline, "timed out waiting for %r" % text)
        time.sleep(0.05)


def test(bin_dir):
    run(bin_dir, RUN_SECONDS, SocketClient)
    if shutil.which("picocom") and shutil.which("tmux"):
        run(bin_dir, PICOCOM_SECONDS, PicocomClient)
    else:
        print("picocom or tmux missing (scripts/install-deps installs them)")
        raise SystemExit(1)


if __name__ == "__main__":
    main(test)
