#!/usr/bin/env python3
"""ingest-ctl metrics under abuse, over real sockets on loopback.

http_abuse_test.py BIN-DIR WORK-DIR

Slow-header clients (64 from one address, 48 more spread over other addresses) do not delay a
probe past its deadline; a connection is cut at its deadline; bytes trickled after the answer
find the connection closed; huge and malformed heads get 4xx (a line with no request in it ends the connection unanswered); and while every disk query hangs
(an injected slow statvfs) probes are still answered at once, with the stale figures as a fault.
"""
import os
import re
import socket
import subprocess
import sys
import time

BIN, WORK = sys.argv[1], sys.argv[2]
DEADLINE_S = 2.0  # the server's deadline per connection


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def start_metrics(station, extra_env=None):
    env = dict(os.environ, INGEST_HOME=station, INGEST_NAMESPACE="http-abuse-%d" % os.getpid())
    env.update(extra_env or {})
    err = open(os.path.join(WORK, "metrics-%d.err" % len(servers)), "w+")
    p = subprocess.Popen([os.path.join(BIN, "ingest-ctl"), "metrics", "--listen", "127.0.0.1:0"], env=env, stderr=err)
    servers.append(p)
    for _ in range(100):
        err.seek(0)
        m = re.search(r"serving http://([^/]+):(\d+)/metrics", err.read())
        if m:
            return m.group(1), int(m.group(2))
        time.sleep(0.1)
    fail("metrics does not listen")


def connect(addr, source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(addr)
    return s


def request(addr, raw, source="127.0.0.1"):
    """Sends raw, returns (status code, seconds until the whole answer)."""
    t = time.monotonic()
    s = connect(addr, source)
    s.sendall(raw)
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    s.close()
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return (int(m.group(1)) if m else None), time.monotonic() - t


def probe(addr):
    return request(addr, b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")


servers = []
try:
    os.makedirs(os.path.join(WORK, "station", "Channels"), exist_ok=True)
    with open(os.path.join(WORK, "station", "Channels", "Rec1.ini"), "w") as f:
        f.write("[Settings]\nActiveProfile=Test\n[Test]\nEncoders=1\n[TestEncoder0]\nDestinations=1\n[TestEncoder0Path0]\nRoot=%s/rec/\n" % WORK)
    addr = start_metrics(os.path.join(WORK, "station"))

    print("== 112 slow-header clients do not delay a probe")
    slow = []
    for i in range(64):  # one address: only its share is held
        try:
            slow.append(connect(addr, "127.0.0.2"))
        except OSError:
            pass
    for i in range(48):  # six more addresses, eight each
        slow.append(connect(addr, "127.0.0.%d" % (3 + i % 6)))
    for s in slow:
        try:
            s.send(b"GET /metrics HTTP/1.1\r\nX-Slow: ")
        except OSError:
            pass
    worst = 0.0
    for i in range(10):
        for s in slow:  # a byte now and then keeps each one alive as long as it may be
            try:
                s.send(b"a")
            except OSError:
                pass
        status, took = probe(addr)
        if status not in (200, 503):
            fail("probe %d got %r while slow clients wait" % (i, status))
        worst = max(worst, took)
        time.sleep(0.2)
    if worst > DEADLINE_S:
        fail("a probe took %.2f s, more than the deadline, beside slow clients" % worst)
    print("worst probe %.3f s" % worst)

    print("== a slow client is cut at its deadline")
    t = time.monotonic()
    s = connect(addr)
    s.send(b"GET /metrics HTTP/1.1\r\n")
    closed = None
    while time.monotonic() - t < DEADLINE_S + 3:
        try:
            s.send(b"X-A: b\r\n")
            s.settimeout(0.5)
            if s.recv(4096) == b"":
                closed = time.monotonic() - t
                break
        except socket.timeout:
            continue
        except OSError:
            closed = time.monotonic() - t
            break
    s.close()
    if closed is None:
        fail("a trickling head was not cut within %.1f s" % (DEADLINE_S + 3))
    print("cut after %.2f s" % closed)
    for s in slow:
        s.close()

    print("== bytes trickled after the answer find the connection closed")
    s = connect(addr)
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    t = time.monotonic()
    ended = False
    data = b""
    while time.monotonic() - t < DEADLINE_S + 3:
        try:
            s.send(b"GET /healthz HTTP/1.1\r\n")
            s.settimeout(0.3)
            chunk = s.recv(65536)
            if chunk == b"":
                ended = True
                break
            data += chunk
        except socket.timeout:
            continue
        except OSError:
            ended = True
            break
    s.close()
    if not ended or data.count(b"HTTP/1.1 ") != 1:
        fail("after its answer the connection stays open or answers again: %r" % data[:200])

    print("== huge and malformed heads get 4xx")
    cases = [
        (b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 12288 + b"\r\n\r\n", range(400, 500)),
        (b"GET /" + b"a" * 12288 + b" HTTP/1.1\r\nHost: x\r\n\r\n", range(400, 500)),
        (b"GET metrics HTTP/1.1\r\nHost: x\r\n\r\n", range(400, 500)),
        (b"GET /metrics\r\n\r\n", range(400, 500)),
        # A line that is no request at all ends the connection unanswered.
        (b"GARBAGE\r\n\r\n", [None]),
        (b"GET /metrics HTTP/1.1\r\nno colon here\r\n\r\n", range(400, 500)),
        (b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", [405]),
        (b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", [404]),
        (b"HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", [200]),
        (b"GET /healthz?x=1 HTTP/1.0\r\n\r\n", [503]),
    ]
    for raw, expected in cases:
        status, _ = request(addr, raw)
        if status not in expected:
            fail("%r answered %r" % (raw[:60], status))
    status, _ = probe(addr)
    if status != 503:
        fail("the server did not go on: %r" % status)

    print("== probes are answered while every disk query hangs")
    slow_addr = start_metrics(os.path.join(WORK, "station"), {"INGEST_METRICS_TEST_SLOW_DISK_MS": "60000"})
    t0 = time.monotonic()
    seen_stale = False
    while time.monotonic() - t0 < 8:
        t = time.monotonic()
        s = connect(slow_addr)
        s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
        body = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        s.close()
        took = time.monotonic() - t
        if took > 1.0:
            fail("a probe took %.2f s while a disk query hangs" % took)
        if not body.startswith(b"HTTP/1.1 503"):
            fail("healthy while the figures cannot be taken: %r" % body[:200])
        seen_stale = seen_stale or b"no figures yet" in body or b"figures are" in body
        time.sleep(0.5)
    if not seen_stale:
        fail("the hanging query is not reported")
    print("http abuse test passed")
finally:
    for p in servers:
        p.terminate()
    for p in servers:
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
