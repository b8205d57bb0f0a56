#!/usr/bin/env python3
"""Side-by-side transfer benchmark (not run in CI).

For each shape, up and down: orvocli against a fresh orvo-emulator, rclone
copying the same tree to and from `rclone serve webdav` on loopback with 8
transfers, and the raw limit: the same bytes sent and fetched with curl
straight to the emulator's storage links (8 curl processes at a time; downloads
are written to local files, as every client must).
Reports seconds, MiB/s and peak memory (max RSS of the client process), and
the emulator's request counts for the orvocli runs.

  bench.py --orvocli BUILD/orvocli --emulator BUILD/orvo-emulator [--shapes a,b,c,d] [--scale 1.0]
"""
import argparse, base64, email.utils, hashlib, hmac, json, os, shutil, subprocess, sys, tempfile, time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

MiB = 1024 * 1024
SHAPES = {  # name: (files, bytes each, folders)
    "a": (8, 128 * MiB, 1),
    "b": (2000, 4096, 20),
    "c": (2000, 4096, 1),
    "d": (1, 1024 * MiB, 1),
}


def make_tree(root, files, size, folders):
    os.makedirs(root, exist_ok=True)
    chunk = os.urandom(min(size, 8 * MiB)) if size else b""
    for i in range(files):
        d = os.path.join(root, "d%02d" % (i % folders)) if folders > 1 else root
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
            left = size
            while left > 0:
                n = min(left, len(chunk))
                f.write(chunk[:n])
                left -= n


def timed(argv, env=None, cwd=None):
    """Runs argv under /usr/bin/time; returns (seconds, max RSS MiB, stdout)."""
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "MAXRSS=%M"] + argv, env=env, cwd=cwd,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    dt = time.monotonic() - t0
    rss = 0
    for line in p.stderr.splitlines():
        if line.startswith("MAXRSS="):
            rss = int(line[7:]) / 1024
    if p.returncode != 0:
        print("command failed:", argv, p.stdout[-2000:], p.stderr[-2000:], file=sys.stderr)
    return dt, rss, p.stdout


class Emulator:
    def __init__(self, binary, workdir):
        self.dir = os.path.join(workdir, "emu")
        os.makedirs(self.dir, exist_ok=True)
        self.proc = subprocess.Popen([binary, "--data", self.dir, "--listen", "127.0.0.1:0"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        envfile = os.path.join(self.dir, "emulator.env")
        for _ in range(300):
            if os.path.exists(envfile) and os.path.getsize(envfile) > 0:
                break
            time.sleep(0.05)
        time.sleep(0.2)
        self.env = {}
        for line in open(envfile):
            if "=" in line:
                k, v = line.strip().split("=", 1)
                self.env[k] = v.strip("'")
        self.endpoint = self.env["ORVO_ENDPOINT"]

    def headers(self, path):
        """The signed headers of one API POST to path."""
        date = email.utils.formatdate(usegmt=True)
        h = {"content-type": "application/json; charset=utf-8", "accept": "application/json", "date": date,
             "x-zrc-signature-method": "HMAC-SHA1", "x-zrc-signature-version": "1.0"}
        s = "POST\n%s\n\n%s\n%s\n" % (h["accept"], h["content-type"], date)
        for k in sorted(h):
            if k.startswith("x-zrc-"):
                s += "%s:%s\n" % (k, h[k])
        s += path
        sig = base64.b64encode(hmac.new(self.env["ORVO_ACCESS_KEY_SECRET"].encode(), s.encode(),
                                        hashlib.sha1).digest()).decode()
        h["authorization"] = "zrc %s:%s" % (self.env["ORVO_ACCESS_KEY_ID"], sig)
        return h

    def api(self, path, body):
        h = self.headers(path)
        req = urllib.request.Request("http://%s%s" % (self.endpoint, path), json.dumps(body).encode(), h)
        with urllib.request.urlopen(req) as r:
            data = r.read()
        return json.loads(data) if data else {}

    def control(self, method, path):
        req = urllib.request.Request("http://%s%s" % (self.endpoint, path), method=method)
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read())

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def orvocli_run(args, emu, home):
    env = {"PATH": os.environ["PATH"], "HOME": home}
    env.update(emu.env)
    return timed(args, env=env)


def raw_limit(emu, tree, work, workers=8):
    """The raw limit: every file's parts sent with curl straight to fresh storage links
    (one curl process per file, its parts one after another on one connection, 8 files
    at a time), then every file fetched whole with curl into a local file (8 at a time).
    The parts are cut into scratch files before the clock starts."""
    files = [os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs]
    part = 15728640
    scratch = os.path.join(work, "raw_parts")
    os.makedirs(scratch)
    plans = []
    for i, path in enumerate(files):
        size = os.path.getsize(path)
        n = max(1, -(-size // part))
        rec = emu.api("/v2/file/create", {"drive_id": "1", "parent_file_id": "root", "name": "raw%05d" % i,
                                           "type": "file"})
        links = emu.api("/v2/file/get_upload_url", {"drive_id": "1", "file_id": rec["file_id"],
                                                     "upload_id": rec["upload_id"],
                                                     "part_info_list": [{"part_number": k + 1} for k in range(n)]})
        pieces = []
        with open(path, "rb") as f:
            for k in range(n):
                piece = os.path.join(scratch, "%05d.%03d" % (i, k))
                with open(piece, "wb") as out:
                    out.write(f.read(part))
                pieces.append(piece)
        plans.append((rec, pieces, [p["upload_url"] for p in links["part_info_list"]]))

    def put(plan):
        rec, pieces, urls = plan
        argv = ["curl", "-s"]
        for k, (piece, url) in enumerate(zip(pieces, urls)):
            if k:
                argv.append("--next")
            argv += ["-s", "-D", "-", "-o", "/dev/null", "-H", "Content-Type:", "-H", "Expect:", "-T", piece, url]
        out = subprocess.run(argv, stdout=subprocess.PIPE, text=True).stdout
        tags = [l.split(":", 1)[1].strip() for l in out.splitlines() if l.lower().startswith("etag:")]
        return rec, [{"part_number": k + 1, "etag": t} for k, t in enumerate(tags)]

    t0 = time.monotonic()
    with ThreadPoolExecutor(workers) as ex:
        done = list(ex.map(put, plans))
    up = time.monotonic() - t0
    shutil.rmtree(scratch, ignore_errors=True)
    for rec, tags in done:
        emu.api("/v2/file/complete", {"drive_id": "1", "file_id": rec["file_id"], "upload_id": rec["upload_id"],
                                      "part_info_list": tags})
    urls = [emu.api("/v2/file/get_download_url", {"drive_id": "1", "file_id": rec["file_id"]})["url"]
            for rec, _ in done]
    into = os.path.join(work, "raw_down")
    os.makedirs(into)
    t0 = time.monotonic()
    with ThreadPoolExecutor(workers) as ex:
        list(ex.map(lambda iu: subprocess.run(["curl", "-s", "-o", os.path.join(into, "%05d" % iu[0]), iu[1]]),
                    enumerate(urls)))
    down = time.monotonic() - t0
    shutil.rmtree(into, ignore_errors=True)
    return up, down


def rclone_runs(tree, work):
    if not shutil.which("rclone"):
        return None
    remote_dir = os.path.join(work, "webdav")
    os.makedirs(remote_dir, exist_ok=True)
    port = 18000 + os.getpid() % 1000
    srv = subprocess.Popen(["rclone", "serve", "webdav", remote_dir, "--addr", "127.0.0.1:%d" % port],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    remote = ":webdav,url='http://127.0.0.1:%d':/t" % port
    up = timed(["rclone", "copy", "--transfers", "8", tree, remote])
    down_dir = os.path.join(work, "rclone_down")
    down = timed(["rclone", "copy", "--transfers", "8", remote, down_dir])
    srv.terminate()
    srv.wait()
    shutil.rmtree(down_dir, ignore_errors=True)
    shutil.rmtree(remote_dir, ignore_errors=True)
    return up, down


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvocli", required=True)
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--shapes", default="a,b,c,d")
    ap.add_argument("--scale", type=float, default=1.0, help="multiply file sizes (quick runs)")
    ap.add_argument("--workers", type=int, default=8)
    a = ap.parse_args()
    for shape in a.shapes.split(","):
        files, size, folders = SHAPES[shape]
        size = int(size * a.scale) if size > MiB else size
        total = files * size / MiB
        work = tempfile.mkdtemp(prefix="orvobench_")
        try:
            tree = os.path.join(work, "src")
            make_tree(tree, files, size, folders)
            home = os.path.join(work, "home")
            os.makedirs(home)
            emu = Emulator(a.emulator, work)
            try:
                emu.control("DELETE", "/_emulator/stats")
                up = orvocli_run([a.orvocli, "cp", "-c=%d" % a.workers, "@" + tree, "1:/b"], emu, home)
                upstats = emu.control("GET", "/_emulator/stats")
                emu.control("DELETE", "/_emulator/stats")
                down = orvocli_run([a.orvocli, "cp", "-c=%d" % a.workers, "1:/b", "@" + os.path.join(work, "down")],
                                   emu, home)
                downstats = emu.control("GET", "/_emulator/stats")
                shutil.rmtree(os.path.join(work, "down"), ignore_errors=True)
                raw = raw_limit(emu, tree, work, a.workers)
            finally:
                emu.stop()
            rc = rclone_runs(tree, work)
            print("shape %s: %d files x %d bytes (%.0f MiB), workers %d" % (shape, files, size, total, a.workers))
            for name, (dt, rss, _) in (("orvocli up", up), ("orvocli down", down)):
                print("  %-14s %8.2f s %9.1f MiB/s  peak RSS %7.1f MiB" % (name, dt, total / dt, rss))
            if rc:
                for name, (dt, rss, _) in (("rclone up", rc[0]), ("rclone down", rc[1])):
                    print("  %-14s %8.2f s %9.1f MiB/s  peak RSS %7.1f MiB" % (name, dt, total / dt, rss))
            else:
                print("  rclone: not installed")
            print("  %-14s %8.2f s %9.1f MiB/s" % ("raw curl up", raw[0], total / raw[0]))
            print("  %-14s %8.2f s %9.1f MiB/s" % ("raw curl down", raw[1], total / raw[1]))
            print("  emulator calls up:  ", json.dumps(upstats.get("paths", upstats)))
            print("  emulator calls down:", json.dumps(downstats.get("paths", downstats)))
            sys.stdout.flush()
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
