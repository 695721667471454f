"""The hub in end-to-end tests: the simulator in its own folder, z3815a-hub on it with client
pseudo-terminals in folders of their own (and a TCP listener on a free loopback port), its trace
of every client's bytes, and the monitors started in those folders under one private Xvfb.

    with HubRig(bin_dir, ptys=["q", "t"]) as rig:
        quillet = rig.start_program("quillet", "q", SETTINGS)
        ...
        events = rig.client_events("q/COM1")   # what Quillet sent (rx) and got (tx), in order
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from harness import Simulator, Xvfb, check, end_process, parse_ppm, wait_for


class HubRig:
    def __init__(self, bin_dir, ptys=(), listen=True, speed="19200", sim_args=(), hub_args=(),
                 xvfb=True):
        self.bin_dir = bin_dir
        self.pty_folders = list(ptys)
        self.listen = listen
        self.speed = speed
        self.sim_args = list(sim_args)
        self.hub_args = list(hub_args)
        self.want_xvfb = xvfb
        self.xvfb = Xvfb()
        self.extra_xvfbs = []
        self.sim = None
        self.hub = None
        self.programs = []
        self.tcp_port = None

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="monitor-hub-e2e-")
        os.mkdir(self.path("s"))
        for name in self.pty_folders:
            os.mkdir(self.path(name))
        if self.want_xvfb:
            self.xvfb.start()
        self.sim = Simulator(self.bin_dir, self.path("s"), self.sim_args).start()
        self.start_hub()
        return self

    def start_hub(self):
        args = [os.path.join(self.bin_dir, "z3815a-hub"), "--port", self.path("s", "COM1"),
                "--speed", self.speed, "--trace", self.path("trace.jsonl")] + self.hub_args
        for name in self.pty_folders:
            args += ["--pty", self.path(name, "COM1")]
        if self.listen:
            args += ["--listen", "tcp:127.0.0.1:0"]
        self.hub_stderr = open(self.path("hub.stderr"), "ab")
        self.hub = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.hub_stderr,
                                    stdin=subprocess.DEVNULL)
        # One line per client end, the last once all serve.
        for _ in range(len(self.pty_folders) + (1 if self.listen else 0)
                       + self.hub_args.count("--listen")):
            line = self.hub.stdout.readline().decode(errors="replace").strip()
            check(line.startswith("z3815a-hub: "), "the hub did not report its clients: %r\n%s"
                  % (line, self.hub_errors()))
            m = re.search(r"listening on tcp:127\.0\.0\.1:(\d+)$", line)
            if m:
                self.tcp_port = int(m.group(1))

    def __exit__(self, kind, value, tb):
        for p in self.programs:
            end_process(p)
        end_process(self.hub)
        if self.sim:
            self.sim.stop()
        self.xvfb.stop()
        for x in self.extra_xvfbs:
            x.stop()
        if kind is not None:
            print("scratch folder kept: %s" % self.folder, file=sys.stderr)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def hub_errors(self):
        with open(self.path("hub.stderr"), "rb") as f:
            return f.read().decode("latin-1")

    def env(self):
        env = dict(os.environ)
        if self.want_xvfb:
            env["DISPLAY"] = self.xvfb.display
        env["SDL_AUDIODRIVER"] = "dummy"
        return env

    def start_program(self, program, folder, settings, own_display=False):
        """program in the client folder; own_display: on an Xvfb of its own."""
        with open(self.path(folder, "Z3815A.SET"), "wb") as f:
            f.write(settings)
        out = open(self.path(folder, "program.out"), "wb")
        env = self.env()
        if own_display:
            self.extra_xvfbs.append(Xvfb().start())
            env["DISPLAY"] = self.extra_xvfbs[-1].display
        process = subprocess.Popen([os.path.join(self.bin_dir, program)], cwd=self.path(folder),
                                   env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT)
        self.programs.append(process)
        return process

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.tcp_port), timeout=10)

    def trace(self):
        events = []
        try:
            with open(self.path("trace.jsonl"), "rb") as f:
                for line in f:
                    try:
                        event = json.loads(line)
                    except ValueError:
                        continue  # being written
                    event["bytes"] = bytes.fromhex(event["hex"])
                    events.append(event)
        except FileNotFoundError:
            pass
        return events

    def client_events(self, name):
        """The events of one client in the simulator record's form: rx what it sent, tx what it
        was given."""
        return [e for e in self.trace() if e["client"] == self.path(name)]

    def received(self, name):
        return b"".join(e["bytes"] for e in self.client_events(name) if e["dir"] == "tx")

    def window_id(self, title, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=self.env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ids = found.stdout.split()
            if ids:
                return ids[-1].decode()
            time.sleep(0.1)
        check(False, "no %s window" % title)

    def screenshot(self, window):
        blob = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        return parse_ppm(blob)
