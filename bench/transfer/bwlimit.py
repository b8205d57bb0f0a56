#!/usr/bin/env python3
"""The bandwidth limit of orvocli cp (not run in CI; see README.md beside this file).

Two parts, against a fresh orvo-emulator on loopback:

  limited   `cp --bwlimit RATE` of one file (64 MiB by default) up and then down, for each
            RATE (4M,1M by default), through a counting proxy: the client's HTTP_PROXY is a
            forward proxy of this script that passes every request and answer on and counts
            the body bytes of the storage requests (up) and every answer byte (down) as they
            pass, 10 times a second. Reported: the wall time and rate of the run; the rate
            over the storage transfer (first to last byte through the proxy); the rate over
            the middle --window seconds (30) when the transfer lasts that long; and the most
            bytes of any one second and of any --window seconds, against the limit. Each
            download is checked by SHA-1.
  off cost  the same file up and down without a proxy, interleaved round by round: orvocli
            without the flag, with `--bwlimit off`, with `--bwlimit 1024G` (a limit in force
            that never binds: the paced path's own cost), and, with --baseline, a build
            without the flag. Reported: median wall times and the paired ratios (per round,
            variant / orvocli without the flag; the median of those).

  bwlimit.py [--bin DIR] [--baseline OTHER/orvocli] [--size-mib 64] [--rates 4M,1M]
             [--rounds 7] [--window 30] [--cpus 0,1] [--work DIR] [--keep] [--out DIR]

The binaries are orvocli and orvo-emulator below --bin (default: the build/ folder of this
checkout), or --orvocli and --emulator.

Standard library only.
"""
import argparse, json, os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the transfer bench beside this file: its emulator, proxy and checks)

MiB = bench.MiB
log = bench.log
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def find_binary(folder, name):
    """The executable `name` below folder, the build's own places first."""
    for place in (os.path.join(folder, name), os.path.join(folder, "emulator", name)):
        if os.access(place, os.X_OK):
            return place
    for top, _, names in sorted(os.walk(folder)):
        if name in names and os.access(os.path.join(top, name), os.X_OK):
            return os.path.join(top, name)
    sys.exit("bwlimit.py: no %s below %s (build it, or give --bin DIR)" % (name, folder))


def parse_rate(text):
    """The rates this script is given: NUMBER and k, M or G (powers of 1024)."""
    units = {"k": 1024, "m": MiB, "g": 1024 * MiB}
    return int(float(text[:-1]) * units[text[-1].lower()])


class CountingProxy(bench.DelayProxy):
    """A forward HTTP/1.1 proxy on loopback for plain-http requests to one server (the
    transfer bench's proxy without its delay): each request line's absolute address becomes its
    path, the head and its Content-Length body are passed on, and answers flow back untouched
    on the same connection. Counts the body bytes of requests under /_storage/ (up) and every
    byte of the answers (down) as they pass; a sampler keeps (time, up, down) ten times a
    second. What the counts can run ahead of the client by: its socket buffers (a receive
    buffer down; nearly nothing up, as the proxy reads at once) and the proxy's 64 KiB send
    buffer down. Safe to read from any thread."""

    def __init__(self, upstream_port):
        self.up = self.down = 0
        self.samples = []
        self.running = True
        super().__init__(upstream_port, 0)
        threading.Thread(target=self._sample, daemon=True).start()

    def reset(self):
        with self.lock:
            self.up = self.down = 0
            self.samples = []

    def readings(self):
        with self.lock:
            return list(self.samples)

    def stop(self):
        self.running = False
        super().stop()

    def _sample(self):
        while self.running:
            with self.lock:
                self.samples.append((time.monotonic(), self.up, self.down))
            time.sleep(0.1)

    def _serve(self, c):
        # A small send buffer toward the client: an answer byte counts once the client's side
        # took it (its receive buffer), not when it entered a buffer of the proxy's own, which
        # the kernel would grow to megabytes on loopback.
        c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
        super()._serve(c)

    def _pipe(self, src, dst):
        """Server to client: the answers, counted."""
        try:
            while True:
                data = src.recv(1 << 16)
                if not data:
                    break
                with self.lock:
                    self.down += len(data)
                dst.sendall(data)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            self._cut(src, dst)

    def _requests(self, c, u):
        """Client to server: each head with its target made a path, then its body, counted."""
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                data = c.recv(1 << 16)
                if not data:
                    u.shutdown(socket.SHUT_WR)
                    return
                buf += data
            head, buf = buf.split(b"\r\n\r\n", 1)
            lines = head.split(b"\r\n")
            method, target, version = lines[0].split(b" ", 2)
            if target.startswith(b"http://"):
                target = b"/" + (target.split(b"/", 3)[3] if target.count(b"/") >= 3 else b"")
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            u.sendall(b" ".join((method, target, version)) + b"\r\n" + b"\r\n".join(lines[1:]) + b"\r\n\r\n")
            storage = target.startswith(b"/_storage/")
            while length > 0:
                if not buf:
                    buf = c.recv(1 << 16)
                    if not buf:
                        u.shutdown(socket.SHUT_WR)
                        return
                part, buf = buf[:length], buf[length:]
                u.sendall(part)
                length -= len(part)
                if storage:
                    with self.lock:
                        self.up += len(part)


def series(samples, way):
    """(time, bytes so far) of one way from the proxy's samples."""
    return [(t, up if way == "up" else down) for t, up, down in samples]


def moving_span(pts):
    """The first and the last time bytes moved (the samples around the first and the last change)."""
    changed = [i for i in range(1, len(pts)) if pts[i][1] != pts[i - 1][1]]
    if not changed:
        return None, None
    return pts[changed[0] - 1][0], pts[changed[-1]][0]


def most_over(pts, window, first, last):
    """The highest rate over any `window` seconds within [first, last]; None when shorter."""
    most, j = None, 0
    for i in range(len(pts)):
        if pts[i][0] < first:
            continue
        while j < len(pts) and pts[j][0] - pts[i][0] < window:
            j += 1
        if j >= len(pts) or pts[j][0] > last:
            break
        rate = (pts[j][1] - pts[i][1]) / (pts[j][0] - pts[i][0])
        most = rate if most is None else max(most, rate)
    return most


def middle_rate(pts, window, first, last):
    """The rate over the `window` seconds in the middle of [first, last]; None when shorter."""
    if last - first < window:
        return None
    mid = (first + last) / 2
    a = min(pts, key=lambda p: abs(p[0] - (mid - window / 2)))
    b = min(pts, key=lambda p: abs(p[0] - (mid + window / 2)))
    return (b[1] - a[1]) / (b[0] - a[0])


class Runner:
    """Runs orvocli cp against the emulator (a scratch HOME; through a proxy when given one)."""

    def __init__(self, opts, emu, home):
        self.opts, self.emu, self.home = opts, emu, home
        self.base_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
                         "ORVO_HASH_CACHE": "off"}
        self.base_env.update(emu.env)
        self.n = 0

    def cp(self, binary, args, proxy_port=None):
        env = dict(self.base_env)
        if proxy_port:
            env["HTTP_PROXY"] = "http://127.0.0.1:%d" % proxy_port
        cmd = [binary, "cp", "-c=8"] + args
        if self.opts.cpus:
            cmd = ["taskset", "-c", self.opts.cpus] + cmd
        t0 = time.monotonic()
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wall = time.monotonic() - t0
        if r.returncode != 0:
            raise RuntimeError("%s: status %d\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
        return wall

    def up(self, binary, flags, src, proxy_port=None):
        self.n += 1
        remote = "1:/bw-%d.bin" % self.n
        return self.cp(binary, flags + ["@" + src, remote], proxy_port), remote

    def down(self, binary, flags, remote, dst, proxy_port=None):
        if os.path.exists(dst):
            os.remove(dst)
        return self.cp(binary, flags + [remote, "@" + dst], proxy_port)


def limited(opts, runner, src, want, size):
    proxy = CountingProxy(int(runner.emu.endpoint.rsplit(":", 1)[1]))
    rows = []
    try:
        for text in opts.rates.split(","):
            rate = parse_rate(text)
            remote = None
            for way in ("up", "down"):
                proxy.reset()
                if way == "up":
                    wall, remote = runner.up(opts.orvocli, ["--bwlimit", text], src, proxy.port)
                else:
                    dst = os.path.join(opts.work, "down.bin")
                    wall = runner.down(opts.orvocli, ["--bwlimit", text], remote, dst, proxy.port)
                    if bench.sha1_of([dst]) != want:
                        raise RuntimeError("the download at %s differs from the source" % text)
                time.sleep(0.2)  # the last samples
                pts = series(proxy.readings(), way)
                first, last = moving_span(pts)
                moved = pts[-1][1]
                span = last - first
                mid = middle_rate(pts, opts.window, first, last)
                most1 = most_over(pts, 1.0, first, last)
                most_w = most_over(pts, opts.window, first, last)
                row = {"rate": text, "limit": rate, "way": way, "wall": wall, "bytes": moved,
                       "run_rate": size / wall, "transfer_rate": moved / span if span > 0 else None,
                       "middle_rate": mid, "most_1s": most1, "most_window": most_w}
                rows.append(row)
                log("limited %-4s %-4s wall %.2f s  run %.3f x limit  transfer %.3f x  middle %ss %s  most 1 s %.3f x  most %ss %s"
                    % (text, way, wall, row["run_rate"] / rate, (row["transfer_rate"] or 0) / rate, opts.window,
                       "%.3f x" % (mid / rate) if mid else "-", (most1 or 0) / rate, opts.window,
                       "%.3f x" % (most_w / rate) if most_w else "-"))
    finally:
        proxy.stop()
    return rows


def off_cost(opts, runner, src, want):
    variants = [("no flag", opts.orvocli, []), ("--bwlimit off", opts.orvocli, ["--bwlimit", "off"]),
                ("--bwlimit 1024G", opts.orvocli, ["--bwlimit", "1024G"])]
    if opts.baseline:
        variants.insert(0, ("baseline build", opts.baseline, []))
    _, remote = runner.up(opts.orvocli, [], src)
    walls = {(name, way): [] for name, _, _ in variants for way in ("up", "down")}
    dst = os.path.join(opts.work, "off.bin")
    for rnd in range(opts.rounds):
        # The order turns each round so no variant always runs first.
        order = variants[rnd % len(variants):] + variants[:rnd % len(variants)]
        for name, binary, flags in order:
            wall, _ = runner.up(binary, flags, src)
            walls[(name, "up")].append(wall)
            walls[(name, "down")].append(runner.down(binary, flags, remote, dst))
            if bench.sha1_of([dst]) != want:
                raise RuntimeError("the download of %s differs from the source" % name)
        log("off cost round %d/%d done" % (rnd + 1, opts.rounds))
    rows = []
    for way in ("up", "down"):
        ref = walls[("no flag", way)]
        for name, _, _ in variants:
            w = walls[(name, way)]
            ratios = [a / b for a, b in zip(w, ref)]
            rows.append({"variant": name, "way": way, "median_wall": statistics.median(w),
                         "ratio": statistics.median(ratios), "ratios": ratios, "walls": w})
    return rows


def report(opts, size, lim, off):
    out = []
    out.append("bwlimit bench: %d MiB, -c=8, %s, load %s" % (size // MiB, "cpus " + opts.cpus if opts.cpus else "all cores",
                                                             " ".join("%.2f" % x for x in os.getloadavg())))
    out.append("")
    out.append("Limited runs (bytes through the counting proxy; x = share of the limit)")
    out.append("| limit | way | wall s | run rate | transfer rate | middle %ds | most 1 s | most %ds | within 10 %% |"
               % (opts.window, opts.window))
    out.append("|---|---|---|---|---|---|---|---|---|")
    for r in lim:
        x = lambda v: "%.3f" % (v / r["limit"]) if v else "-"
        judged = r["middle_rate"] or r["transfer_rate"]
        ok = judged is not None and abs(judged / r["limit"] - 1) <= 0.10
        out.append("| %s | %s | %.2f | %s | %s | %s | %s | %s | %s |" % (
            r["rate"], r["way"], r["wall"], x(r["run_rate"]), x(r["transfer_rate"]), x(r["middle_rate"]),
            x(r["most_1s"]), x(r["most_window"]), "met" if ok else "MISSED"))
    if off:
        out.append("")
        out.append("Off cost (no proxy; %d rounds interleaved; ratio = median of per-round wall / no flag)" % opts.rounds)
        out.append("| variant | way | median wall s | paired ratio |")
        out.append("|---|---|---|---|")
        for r in off:
            out.append("| %s | %s | %.3f | %.3f |" % (r["variant"], r["way"], r["median_wall"], r["ratio"]))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build"), help="folder holding orvocli and orvo-emulator")
    ap.add_argument("--orvocli")
    ap.add_argument("--emulator")
    ap.add_argument("--baseline", help="an orvocli built without the flag, for the off cost")
    ap.add_argument("--size-mib", type=int, default=64)
    ap.add_argument("--rates", default="4M,1M")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--window", type=float, default=30)
    ap.add_argument("--cpus", help="run orvocli under taskset -c CPUS")
    ap.add_argument("--skip-limited", action="store_true")
    ap.add_argument("--skip-off", action="store_true")
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--out", default=os.path.join(os.getcwd(), "bench-results", "transfer"))
    opts = ap.parse_args()
    opts.orvocli = opts.orvocli or find_binary(opts.bin, "orvocli")
    opts.emulator = opts.emulator or find_binary(opts.bin, "orvo-emulator")
    opts.work = opts.work or tempfile.mkdtemp(prefix="bwlimit-bench-")
    os.makedirs(opts.work, exist_ok=True)
    size = opts.size_mib * MiB
    src = os.path.join(opts.work, "src.bin")
    with open(src, "wb") as f:
        for _ in range(opts.size_mib):
            f.write(os.urandom(MiB))
    want = bench.sha1_of([src])
    home = os.path.join(opts.work, "home")
    os.makedirs(home, exist_ok=True)
    emu = bench.Emulator(opts.emulator, opts.work)
    try:
        runner = Runner(opts, emu, home)
        lim = [] if opts.skip_limited else limited(opts, runner, src, want, size)
        off = [] if opts.skip_off else off_cost(opts, runner, src, want)
    finally:
        emu.stop()
        if not opts.keep:
            shutil.rmtree(opts.work, ignore_errors=True)
    text = report(opts, size, lim, off)
    print(text, end="")
    if opts.out:
        log("results in %s" % opts.out)
        os.makedirs(opts.out, exist_ok=True)
        stamp = time.strftime("%Y%m%d-%H%M%S")
        with open(os.path.join(opts.out, "bwlimit-%s.txt" % stamp), "w") as f:
            f.write(text)
        with open(os.path.join(opts.out, "bwlimit-%s.json" % stamp), "w") as f:
            json.dump({"limited": lim, "off": off, "size": size}, f, indent=1)


if __name__ == "__main__":
    main()
