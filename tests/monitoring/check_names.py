#!/usr/bin/env python3
"""check_names.py EXPOSITION DASHBOARD.json RULES.yml...

Every expression of the dashboard and of the alert rules names at least one of the station's
metrics, and every station metric it names (ingest_*) is in the exposition (a scrape of a live
station). Exit 1 with the offending expressions listed.
"""
import json
import re
import sys

exposition, dashboard, rules = sys.argv[1], sys.argv[2], sys.argv[3:]
exported = set()
for line in open(exposition):
    if line.startswith("# TYPE "):
        exported.add(line.split()[2])
    elif line.strip() and not line.startswith("#"):
        exported.add(re.split(r"[{ ]", line, 1)[0])
# Counters are exported with their _total name; histograms have no families here.
name = re.compile(r"\bingest_[a-z0-9_]+")

expressions = []
for panel in json.load(open(dashboard))["panels"]:
    for target in panel.get("targets", []):
        expressions.append(("dashboard: " + panel["title"], target["expr"]))
for path in rules:
    for line in open(path):
        m = re.match(r"\s*expr:\s*(.+)$", line)
        if m:
            expressions.append((path, m.group(1).strip()))

bad = []
for where, expr in expressions:
    names = set(name.findall(expr))
    missing = sorted(n for n in names if n not in exported)
    if not names or missing:
        bad.append("%s: %s (not exported: %s)" % (where, expr, ", ".join(missing) or "names no station metric"))
if not expressions:
    bad.append("no expressions found")
for b in bad:
    print("FAIL: " + b, file=sys.stderr)
print("%d expressions checked against %d exported metrics" % (len(expressions), len(exported)))
sys.exit(1 if bad else 0)
