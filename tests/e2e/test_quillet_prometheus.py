"""Quillet's --metrics (headless, as the service runs it) scraped by a real Prometheus server (Debian prometheus: its own config and
data folder in the scratch folder, listening on 127.0.0.1 only, stopped by its pid) every second
for a minute against the simulator: the query API gives EFC and 1PPS series whose samples are
exactly the values the simulator sent (each one that came while it scraped, and no other); what
Quillet serves passes `promtool check metrics` (the naming guide's rules); after the port is
pulled out the port metric reads 0, and 1 again once it is back.
Exit status 77 (skipped) where prometheus is not installed."""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

from harness import check, end_process, main
from logmodel import SimClock, session

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
SCRAPE_SECONDS = 60
VANISH_AT, AWAY_SECONDS = 72, 8
URL_LINE = re.compile(r"^quillet: metrics on (http://127\.0\.0\.1:(\d+)/metrics)$", re.M)
EFC, PPS = ":DIAG:ROSC:EFC:ABS?", ":PTIM:TINT?"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.status, answer.read().decode()


def query(base, expr):
    status, body = get(base + "/api/v1/query?" + urllib.parse.urlencode({"query": expr}))
    answer = json.loads(body)
    check(status == 200 and answer["status"] == "success", "query %s: %s" % (expr, body))
    return answer["data"]["result"]


def sent_values(sim, command, clock, lower, upper):
    """(the values of every answer to command sent between lower and upper, all of them ever)."""
    within, everything = set(), set()
    pending = {}
    for e in sim.record():
        if e.get("dir") == "tx" and e.get("kind") == "answer" and e.get("command") == command:
            line = e["bytes"].rstrip(b"\r\n").decode("latin-1")
            if command == PPS:
                value = float(line[-10:] if len(line) >= 10 and line[-10] in "+-" else line[-9:])
            else:
                value = float(line[-8:])
            everything.add(value)
            if lower < clock.epoch + e["t"] < upper:
                within.add(value)
    return within, everything


def check_series(base, sim, clock, metric, command):
    result = query(base, "%s[%ds]" % (metric, SCRAPE_SECONDS + 30))
    check(len(result) == 1, "%s: %d series" % (metric, len(result)))
    samples = [(float(t), float(v)) for t, v in result[0]["values"]]
    check(len(samples) >= SCRAPE_SECONDS * 0.8, "%s: only %d samples" % (metric, len(samples)))
    scraped = {v for _, v in samples}
    # A value sent well after the first scrape and well before the last was scraped at least once.
    within, everything = sent_values(sim, command, clock, samples[0][0] + 1.5, samples[-1][0] - 1.5)
    check(scraped <= everything, "%s: scraped values never sent: %r" % (metric, scraped - everything))
    check(within <= scraped, "%s: sent values never scraped: %r" % (metric, within - scraped))
    check(len(within) >= 5, "%s: only %d values to compare" % (metric, len(within)))
    print("%s: %d samples, %d distinct values, each as sent" % (metric, len(samples), len(scraped)))


def port_metric(base):
    result = query(base, "quillet_port_present")
    return result[0]["value"][1] if result else None


def run(bin_dir, s):
    s.wait_for(lambda: URL_LINE.search(s.stderr()), 15, "the metrics address on standard error")
    url, port = URL_LINE.search(s.stderr()).groups()
    status, text = get(url)
    lint = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(status == 200 and lint.returncode == 0 and not lint.stdout.strip(),
          "promtool check metrics:\n%s\n%s" % (lint.stdout.decode(), text))

    home = s.path("prometheus")
    os.mkdir(home)
    with open(os.path.join(home, "prometheus.yml"), "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: quillet\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%s']\n" % port)
    listen = "127.0.0.1:%d" % free_port()
    base = "http://" + listen
    log = open(os.path.join(home, "prometheus.log"), "wb")
    server = subprocess.Popen(
        ["prometheus", "--config.file=" + os.path.join(home, "prometheus.yml"),
         "--storage.tsdb.path=" + os.path.join(home, "data"), "--web.listen-address=" + listen],
        cwd=home, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        def ready():
            try:
                return get(base + "/-/ready", 1)[0] == 200
            except OSError:
                return False

        s.wait_for(ready, 30, "Prometheus to be ready")
        clock = SimClock(s.sim)
        time.sleep(SCRAPE_SECONDS)
        check_series(base, s.sim, clock, "quillet_efc", EFC)
        check_series(base, s.sim, clock, "quillet_pps_seconds", PPS)
        check(port_metric(base) == "1", "the port metric before the loss: %r" % port_metric(base))

        vanished = lambda: any(e.get("kind") == "vanish" for e in s.sim.record())
        s.wait_for(vanished, VANISH_AT + 30, "the port to vanish")
        s.wait_for(lambda: port_metric(base) == "0", 5, "the port metric to read 0")
        returned = lambda: any(e.get("kind") == "return" for e in s.sim.record())
        s.wait_for(returned, AWAY_SECONDS + 10, "the port to return")
        s.wait_for(lambda: port_metric(base) == "1", 8, "the port metric to read 1 again")
    except BaseException:
        log.flush()
        with open(os.path.join(home, "prometheus.log"), "rb") as f:
            print(f.read().decode(errors="replace")[-3000:], file=sys.stderr)
        raise
    finally:
        end_process(server)
        log.close()


def test(bin_dir):
    if shutil.which("prometheus") is None or shutil.which("promtool") is None:
        print("prometheus is not installed (scripts/install-deps installs it): skipped")
        sys.exit(77)
    with session(bin_dir, "quillet", settings=SETTINGS,
                 sim_args=["--seed", "9", "--vanish", "%d:%d" % (VANISH_AT, AWAY_SECONDS)],
                 before_program=lambda s: setattr(s, "args",
                                                  ["--headless", "--metrics", "127.0.0.1:0"]),
                 stderr_apart=True) as s:
        run(bin_dir, s)


if __name__ == "__main__":
    main(test)
