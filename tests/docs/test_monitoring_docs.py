"""The monitoring files in docs/: the Prometheus alert rules pass `promtool check rules` and their
unit tests (tests/docs/quillet-alerts.test.yml: each alert fires on the series Quillet gives and
stays quiet otherwise), and every metric the rules and the Grafana dashboard name is one Quillet
serves.

Usage: test_monitoring_docs.py --source SOURCE_DIR
Exit status 77 (skipped) where promtool (Debian prometheus) is not installed."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

METRIC = re.compile(r"\b(quillet_[a-z_]+)\b")


def served_metrics(source):
    with open(os.path.join(source, "quillet", "metrics.cpp")) as f:
        return set(METRIC.findall(f.read()))


def expressions(dashboard):
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            yield panel["title"], target["expr"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    source = os.path.abspath(parser.parse_args().source)
    failures = []
    served = served_metrics(source)
    rules = os.path.join(source, "docs", "prometheus", "quillet-alerts.yml")
    dashboard_path = os.path.join(source, "docs", "grafana", "quillet-dashboard.json")

    with open(dashboard_path) as f:
        dashboard = json.load(f)
    with open(rules) as f:
        named = {("rules", name) for name in METRIC.findall(f.read())}
    named |= {(title, name) for title, expr in expressions(dashboard) for name in METRIC.findall(expr)}
    for where, name in sorted(named):
        if name not in served:
            failures.append("%s names %s, which Quillet does not serve" % (where, name))

    if shutil.which("promtool") is None:
        for failure in failures:
            print(failure)
        print("promtool is not installed (scripts/install-deps installs prometheus): skipped")
        sys.exit(1 if failures else 77)
    for command in (["promtool", "check", "rules", rules],
                    ["promtool", "test", "rules", "quillet-alerts.test.yml"]):
        done = subprocess.run(command, cwd=os.path.join(source, "tests", "docs"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            failures.append("%s:\n%s" % (" ".join(command), done.stdout.decode(errors="replace")))
    for failure in failures:
        print(failure)
    print("FAIL" if failures else "PASS")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
