#!/usr/bin/env python3
"""Listing benchmark (not run in CI).

Median wall time of `orvocli ls` of a folder of 100 entries and of `orvocli tree`
of a tree of 1,000 entries, beside the same HTTP calls made with curl on one
keep-alive connection. The calls are the ones the emulator's request log shows
for an orvocli run; curl replays each with the same body (same folder, same
marker) and a fresh signature, and its summed per-request times give the limit.
Process start is the median wall time of `orvocli --help` (no service call), run in
turn with the command. The target is printed for both readings of "1.5 times of that
sum plus process start": 1.5 x curl + start, and 1.5 x (curl + start).

  bench.py --orvocli BUILD/orvocli --emulator BUILD/orvo-emulator [--runs 15]
"""
import argparse, json, os, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transfer"))
import bench as tb  # noqa: E402  (shared emulator driver)


def seed(emu):
    """1:/f100 (100 files) and 1:/t1000 (10 folders of 99 files: 1,000 entries below it)."""
    def mk(parent, name, kind):
        rec = emu.api("/v2/file/create", {"drive_id": "1", "parent_file_id": parent, "name": name, "type": kind})
        if kind == "file":
            emu.api("/v2/file/complete", {"drive_id": "1", "file_id": rec["file_id"], "upload_id": rec["upload_id"]})
        return rec["file_id"]
    f100 = mk("root", "f100", "folder")
    for i in range(100):
        mk(f100, "file%03d.txt" % i, "file")
    t = mk("root", "t1000", "folder")
    for d in range(10):
        sub = mk(t, "dir%02d" % d, "folder")
        for i in range(99):
            mk(sub, "f%03d.bin" % i, "file")


def run_cli(cli, args, env):
    t0 = time.monotonic()
    p = subprocess.run([cli] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    dt = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit("orvocli %s failed: %s" % (args, p.stderr.decode()[-500:]))
    return dt, p.stdout


class Recorder:
    """A plain HTTP proxy on loopback that forwards to the emulator and records each
    API request's path and body, so curl can replay exactly what orvocli sent."""

    def __init__(self):
        import http.server, threading, urllib.parse, urllib.request
        calls = self.calls = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                url = urllib.parse.urlsplit(self.path)
                calls.append((url.path + ("?" + url.query if url.query else ""), body))
                req = urllib.request.Request(self.path, body, {k: v for k, v in self.headers.items()
                                                               if k.lower() not in ("proxy-connection", "connection")})
                try:
                    with urllib.request.urlopen(req) as r:
                        status, data, hdrs = r.status, r.read(), r.headers
                except urllib.error.HTTPError as e:
                    status, data, hdrs = e.code, e.read(), e.headers
                self.send_response(status)
                for k, v in hdrs.items():
                    if k.lower() not in ("content-length", "connection", "transfer-encoding", "date", "server"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()


def list_requests(emu, cli, args, env):
    """The API calls of one orvocli run, recorded through the proxy; checked against the
    emulator's own request log."""
    rec = Recorder()
    try:
        emu.control("DELETE", "/_emulator/stats")
        penv = dict(env, HTTP_PROXY=rec.url, http_proxy=rec.url)
        run_cli(cli, args, penv)
        logged = [e["path"] for e in emu.control("GET", "/_emulator/log")["entries"]]
    finally:
        rec.stop()
    calls = [(p, json.loads(b) if b else {}) for p, b in rec.calls]
    if [p.split("?")[0] for p, _ in calls] != logged:
        sys.exit("recorded calls %s differ from the emulator's log %s" % ([p for p, _ in calls], logged))
    return calls


def curl_sum(emu, requests, rounds):
    """Sends the requests with one curl process on one connection; returns the median over
    rounds of the summed per-request times (seconds) and the connection count."""
    sums = []
    for _ in range(rounds):
        cfg = []
        for i, (path, body) in enumerate(requests):
            if i:
                cfg.append("next")
            cfg.append('url = "http://%s%s"' % (emu.endpoint, path))
            for k, v in emu.headers(path).items():
                cfg.append('header = "%s: %s"' % (k, v))
            cfg.append("data-binary = %s" % json.dumps(json.dumps(body)))
            cfg.append('output = "/dev/null"')
            cfg.append('write-out = "%{time_total} %{num_connects} %{http_code}\\n"')
        p = subprocess.run(["curl", "-s", "-K", "-"], input="\n".join(cfg) + "\n", stdout=subprocess.PIPE,
                           text=True, check=True)
        rows = [l.split() for l in p.stdout.split("\n") if l.strip()]
        if len(rows) != len(requests) or any(r[2] != "200" for r in rows):
            sys.exit("curl replay failed: %s" % p.stdout[-500:])
        sums.append(sum(float(r[0]) for r in rows))
        connects = sum(int(r[1]) for r in rows)
    return statistics.median(sums), connects


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvocli", required=True)
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--runs", type=int, default=15)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="orvolistbench_")
    emu = tb.Emulator(a.emulator, work)
    try:
        seed(emu)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = {"PATH": os.environ["PATH"], "HOME": home}
        env.update(emu.env)
        for label, args in (("ls 1:/f100 (100 entries)", ["ls", "1:/f100"]),
                            ("tree 1:/t1000 (1,000 entries)", ["tree", "1:/t1000"])):
            requests = list_requests(emu, a.orvocli, args, env)
            # Process start is measured in turn with the command, so that both
            # see the same machine (a virtual machine's speed drifts over seconds).
            starts, times = [], []
            for _ in range(a.runs):
                starts.append(run_cli(a.orvocli, ["--help"], env)[0])
                times.append(run_cli(a.orvocli, args, env)[0])
            start = statistics.median(starts)
            med = statistics.median(times)
            csum, conns = curl_sum(emu, requests, a.runs)
            # The target read two ways: the process start added once, or inside the factor.
            strict = 1.5 * csum + start
            loose = 1.5 * (csum + start)
            print("%s: %d calls" % (label, len(requests)))
            print("  process start (orvocli --help, in turn with the command): median %.1f ms" % (start * 1000))
            print("  orvocli median %.1f ms (min %.1f, max %.1f) over %d runs" %
                  (med * 1000, min(times) * 1000, max(times) * 1000, a.runs))
            print("  curl, same calls on %d connection(s): summed %.1f ms" % (conns, csum * 1000))
            print("  beyond process start: orvocli %.1f ms vs curl %.1f ms (x%.2f)" %
                  ((med - start) * 1000, csum * 1000, (med - start) / csum))
            # The same figure from each run's own pair: steadier when the machine's
            # speed swings within the series.
            paired = statistics.median(t - s for t, s in zip(times, starts))
            print("  beyond process start, paired (median of command - the --help run before it): "
                  "%.1f ms (x%.2f of curl)" % (paired * 1000, paired / csum))
            print("  target 1.5 x curl + start = %.1f ms -> %s" % (strict * 1000, "met" if med <= strict else "MISSED"))
            print("  target 1.5 x (curl + start) = %.1f ms -> %s (ratio %.2f)" %
                  (loose * 1000, "met" if med <= loose else "MISSED", med / (csum + start)))
    finally:
        emu.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
