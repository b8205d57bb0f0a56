#!/usr/bin/env python3
"""Side-by-side transfer benchmark (not run in CI; see README.md beside this file).

For each shape, up and down, round after round with the tools interleaved:
  orvocli  `orvocli cp -c=W` against a fresh orvo-emulator;
  rclone   `rclone copy --transfers W` to and from `rclone serve webdav` on loopback;
  raw      the same bytes with curl through nginx on loopback, W curl processes at once,
           each keeping one connection for its share of the files;
  floor    (small-file shapes) the minimum API calls one at a time, one client,
           against a fresh emulator.
Every downloaded tree is checked file by file by SHA-1 against the source tree.

  bench.py --orvocli BIN/orvocli --emulator BIN/orvo-emulator [--shapes a,b,c,d] [--rounds 3]
           [--scale 0.05] [--variants --variant-env ORVO_VERIFY=0] [--out DIR]

Standard library only.
"""
import argparse, base64, email.utils, hashlib, hmac, http.client, json, os, shutil, signal, socket, statistics
import struct, subprocess, sys, tempfile, threading, time, urllib.parse, urllib.request

MiB = 1024 * 1024
KiB = 1024
HERE = os.path.dirname(os.path.abspath(__file__))

# name: (what, files, bytes each, folders). (a) and (d) scale by size, the others by count.
SHAPES = {
    "a": ("8 x 64 MiB in one folder", 8, 64 * MiB, 1),
    "b": ("1,000 x 4 KiB in 10 folders", 1000, 4 * KiB, 10),
    "c250": ("250 x 4 KiB in one folder", 250, 4 * KiB, 1),
    "c1000": ("1,000 x 4 KiB in one folder", 1000, 4 * KiB, 1),
    "c2000": ("2,000 x 4 KiB in one folder", 2000, 4 * KiB, 1),
    "d": ("one 1 GiB file", 1, 1024 * MiB, 1),
    "b10k": ("10,000 x 4 KiB in 100 folders", 10000, 4 * KiB, 100),
    "c5k": ("5,000 x 4 KiB in one folder", 5000, 4 * KiB, 1),
    "c20k": ("20,000 x 4 KiB in one folder", 20000, 4 * KiB, 1),
    "c100k": ("100,000 x 4 KiB in one folder", 100000, 4 * KiB, 1),
}
# Other names of the same shapes, and groups: "latency" the trees of the latency axis, "perfile" the
# one-folder series whose time per file must stay flat.
ALIASES = {"c": ["c250", "c1000", "c2000"], "b1k": ["b"], "c1k": ["c1000"], "latency": ["b", "b10k"],
           "perfile": ["c1000", "c5k", "c20k", "c100k"]}
BIG = ("a", "d")                         # held against the raw limit
VARIANT_COST = 0.05                      # the checks and the progress line: at most this share of wall time
SMALL = ("b", "b10k", "c250", "c1000", "c2000", "c5k", "c20k", "c100k")  # the floor and the call budget
PER_FILE_SERIES = ("c1000", "c2000", "c5k", "c20k", "c100k")  # one folder, 1,000 files and more
PER_FILE_FLAT = 0.10                     # time per file: (slowest - fastest) / fastest over that series
MEM_TREE_BASE, MEM_TREE_PER_FILE = 60, 0.5 / 1024  # small-file shapes: peak MiB <= this + files x this
PIPELINED_SLACK = 1.25                   # with a delay: orvocli <= this x the pipelined floor
TOOLS = ("orvocli", "rclone", "raw", "floor")
CALL_BUDGET = {"up": 4.5, "down": 2.5}   # requests (API + storage) per file, small shapes
RAW_SHARE = 0.70                         # orvocli's least share of the raw limit, big shapes
MEM_PER_WORKER = {"up": 15, "down": 20}  # peak memory: workers x this + MEM_BASE MiB
MEM_BASE = 40
REMOTE = "1:/b"
FLOOR_PART = 15728640                    # the floor client's part size: the emulator's default


def log(*a):
    print(*a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- trees and checks

class Shape:
    """A tree of files: table[name] is (what, files, bytes each, folders); the names in by_size
    scale by file size, the others by file count (the sync bench has its own table)."""

    def __init__(self, name, size_scale, count_scale, table=SHAPES, by_size=BIG):
        self.name = name
        self.what, files, size, self.folders = table[name]
        if name in by_size:
            self.files, self.size = files, max(4 * KiB, int(size * size_scale))
        else:
            self.files, self.size = max(self.folders, int(round(files * count_scale))), size
        self.total = self.files * self.size
        self.mib = self.total / MiB
        self.scaled = (self.files, self.size) != (files, size)

    def describe(self):
        d = "%s x %s in %s" % (self.files, human(self.size),
                               "one folder" if self.folders == 1 else "%d folders" % self.folders)
        return "%s%s, %s in all" % (d, " (scaled down from %s)" % self.what if self.scaled else "", human(self.total))


def human(n):
    if n >= 1024 * MiB and n % (1024 * MiB) == 0:
        return "%d GiB" % (n // (1024 * MiB))
    if n >= MiB:
        return ("%.1f MiB" % (n / MiB)).replace(".0 ", " ")
    return ("%.1f KiB" % (n / KiB)).replace(".0 ", " ")


def make_tree(root, shape):
    """Random content, every file different and every MiB of a file different (its first 16
    bytes carry the file and MiB numbers), so a misplaced file or part fails the check."""
    os.makedirs(root, exist_ok=True)
    for i in range(shape.files):
        d = os.path.join(root, "d%02d" % (i % shape.folders)) if shape.folders > 1 else root
        os.makedirs(d, exist_ok=True)
        block = bytearray(os.urandom(min(shape.size, MiB)))
        with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
            left, k = shape.size, 0
            while left > 0:
                n = min(left, len(block))
                if n >= 16:
                    block[0:16] = struct.pack("<QQ", i, k)
                f.write(memoryview(block)[:n])
                left -= n
                k += 1


def files_of(root):
    """Relative paths of the regular files below root, sorted."""
    out = []
    for d, _, fs in os.walk(root):
        for f in fs:
            out.append(os.path.relpath(os.path.join(d, f), root))
    return sorted(out)


def sha1_of(paths):
    h = hashlib.sha1()
    for p in paths:
        with open(p, "rb") as f:
            while True:
                b = f.read(4 * MiB)
                if not b:
                    break
                h.update(b)
    return h.hexdigest()


def tree_hashes(root):
    return {rel: sha1_of([os.path.join(root, rel)]) for rel in files_of(root)}


def check_tree(want, root, joined=None):
    """'' when the files below root are exactly want's, by SHA-1; else what differs.
    joined: {rel: [paths]} for files stored as parts (their content is the parts in order)."""
    if not os.path.isdir(root):
        return "no folder %s" % root
    if joined:
        got = {rel: sha1_of(paths) if all(os.path.exists(p) for p in paths) else "missing"
               for rel, paths in joined.items()}
    else:
        got = tree_hashes(root)
    return diff_hashes(want, got)


def diff_hashes(want, got):
    """'' when got ({rel: SHA-1}) is exactly want; else the missing, extra and wrong files."""
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    wrong = sorted(r for r in set(want) & set(got) if want[r] != got[r])
    msg = []
    for what, items in (("missing", missing), ("extra", extra), ("wrong SHA-1", wrong)):
        if items:
            msg.append("%d %s (%s%s)" % (len(items), what, ", ".join(items[:3]), ", ..." if len(items) > 3 else ""))
    return "; ".join(msg)


# ---------------------------------------------------------------- processes

SERVERS = []  # every server started, stopped on any exit


def cpu_seconds(pid):
    """utime + stime of pid and every process below it, in seconds (None when it is gone)."""
    tick = os.sysconf("SC_CLK_TCK")
    kids = {}
    try:
        for e in os.listdir("/proc"):
            if e.isdigit():
                try:
                    with open("/proc/%s/stat" % e) as f:
                        rest = f.read().rsplit(")", 1)[1].split()
                    kids.setdefault(int(rest[1]), []).append((int(e), int(rest[11]) + int(rest[12])))
                except (OSError, IndexError, ValueError):
                    pass
        with open("/proc/%d/stat" % pid) as f:
            rest = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    total, todo = int(rest[11]) + int(rest[12]), [pid]
    while todo:
        for kid, t in kids.get(todo.pop(), []):
            total += t
            todo.append(kid)
    return total / tick


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_http(url, proc, seconds=15, method="GET"):
    t_end = time.monotonic() + seconds
    while time.monotonic() < t_end:
        if proc.poll() is not None:
            raise RuntimeError("server exited (%s) before answering %s" % (proc.returncode, url))
        try:
            urllib.request.urlopen(urllib.request.Request(url, method=method), timeout=2).read()
            return
        except urllib.error.HTTPError:
            return  # it answers
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("no answer from %s" % url)


class Server:
    def start(self, argv, logpath, env=None):
        self.logfile = open(logpath, "wb")
        self.proc = subprocess.Popen(argv, stdout=self.logfile, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=env)
        SERVERS.append(self)

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.logfile.close()
        if self in SERVERS:
            SERVERS.remove(self)


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                env[k] = v[1:-1].replace("'\\''", "'") if len(v) >= 2 and v[0] == v[-1] == "'" else v
    return env


def labelled_paths(items):
    """LABEL=PATH texts (a bare PATH is labelled with its file name) as (label, absolute path)."""
    out = []
    for item in items:
        label, _, path = item.partition("=")
        if not path:
            label, path = os.path.basename(item), item
        out.append((label, os.path.abspath(path)))
    return out


def signed_headers(env, path):
    """The signed headers of one API POST to path (HMAC-SHA1, as the emulator checks it)."""
    date = email.utils.formatdate(usegmt=True)
    h = {"content-type": "application/json; charset=utf-8", "accept": "application/json", "date": date,
         "x-zrc-signature-method": "HMAC-SHA1", "x-zrc-signature-version": "1.0"}
    s = "POST\n%s\n\n%s\n%s\n" % (h["accept"], h["content-type"], date)
    for k in sorted(h):
        if k.startswith("x-zrc-"):
            s += "%s:%s\n" % (k, h[k])
    s += path
    sig = base64.b64encode(hmac.new(env["ORVO_ACCESS_KEY_SECRET"].encode(), s.encode(), hashlib.sha1).digest())
    h["authorization"] = "zrc %s:%s" % (env["ORVO_ACCESS_KEY_ID"], sig.decode())
    return h


class Emulator(Server):
    """A fresh orvo-emulator with its data in WORKDIR/emu (also used by bench/listing)."""

    def __init__(self, binary, workdir, args=()):
        self.dir = os.path.join(workdir, "emu")
        os.makedirs(self.dir, exist_ok=True)
        self.start([binary, "--data", self.dir, "--listen", "127.0.0.1:0"] + list(args),
                   os.path.join(workdir, "emulator.out"))
        envfile = self.envfile = os.path.join(self.dir, "emulator.env")
        t_end = time.monotonic() + 30
        while True:
            try:
                self.env = read_env(envfile)
                if "ORVO_ENDPOINT" in self.env and "ORVO_ACCESS_KEY_SECRET" in self.env:
                    break
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > t_end:
                self.stop()
                raise RuntimeError("orvo-emulator did not start (see %s)" % self.logfile.name)
            time.sleep(0.05)
        self.endpoint = self.env["ORVO_ENDPOINT"]
        wait_http("http://%s/_emulator/health" % self.endpoint, self.proc)

    def headers(self, path):
        return signed_headers(self.env, path)

    def api(self, path, body):
        req = urllib.request.Request("http://%s%s" % (self.endpoint, path), json.dumps(body).encode(),
                                     self.headers(path))
        with urllib.request.urlopen(req) as r:
            data = r.read()
        return json.loads(data) if data else {}

    def control(self, method, path, body=None):
        req = urllib.request.Request("http://%s%s" % (self.endpoint, path), method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={} if body is None else {"content-type": "application/json"})
        with urllib.request.urlopen(req) as r:
            data = r.read()
        return json.loads(data) if data else {}

    def arm_delay(self, ms):
        """Every later request (API and storage) is answered ms later: the delay fault with a count
        no run reaches."""
        if ms:
            self.control("POST", "/_emulator/faults", {"delay": {"count": 1 << 50, "ms": int(ms)}})


class DelayProxy:
    """A TCP proxy on loopback in front of an HTTP/1.1 server that holds back each request by
    delay_ms: when the first bytes of a request arrive from the client, they (and the rest of that
    request) are passed to the server only after the delay. It follows the requests on each client
    connection (the head up to its blank line, then Content-Length bytes or a chunked body to its
    last chunk and trailer), so the delay comes once per request, not per packet, and every request
    on a kept-alive connection gets it, as with the emulator's delay fault. Answers flow back
    untouched. Requests are counted by method. A connection whose requests cannot be followed
    (a head over 1 MiB, a bad length) is passed on without further delays and counted as "unparsed".
    Safe to read counts() from any thread."""

    HEAD, BODY, CHUNK_SIZE, CHUNK_DATA, TRAILER, RAW = range(6)

    def __init__(self, upstream_port, delay_ms):
        self.upstream, self.delay = upstream_port, delay_ms / 1000.0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(512)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.by_method = {}
        threading.Thread(target=self._accept, daemon=True).start()

    def counts(self):
        with self.lock:
            return dict(self.by_method)

    def _count(self, method):
        with self.lock:
            self.by_method[method] = self.by_method.get(method, 0) + 1

    def stop(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _accept(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            u = socket.create_connection(("127.0.0.1", self.upstream))
        except OSError:
            c.close()
            return
        for s in (c, u):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        back = threading.Thread(target=self._pipe, args=(u, c), daemon=True)
        back.start()
        try:
            self._requests(c, u)
        except OSError:
            self._cut(c, u)
        back.join()
        c.close()
        u.close()

    @staticmethod
    def _cut(*socks):
        """Both ways shut on each, so that the thread serving the other way wakes up and ends."""
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @staticmethod
    def _pipe(src, dst):
        try:
            while True:
                b = src.recv(262144)
                if not b:
                    break
                dst.sendall(b)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            DelayProxy._cut(src, dst)

    def _requests(self, c, u):
        """Client to server, one request after another; each request's first bytes wait the delay."""
        state, head, line, left = self.HEAD, bytearray(), bytearray(), 0
        while True:
            data = c.recv(262144)
            if not data:
                u.shutdown(socket.SHUT_WR)
                return
            out, pos, n = [], 0, len(data)
            while pos < n:
                if state == self.RAW:
                    out.append(data[pos:])
                    pos = n
                elif state == self.HEAD:
                    if not head:
                        if data[pos:pos + 2] == b"\r\n":  # blank lines between requests are allowed
                            out.append(data[pos:pos + 2])
                            pos += 2
                            continue
                        if out:
                            u.sendall(b"".join(out))
                            out = []
                        time.sleep(self.delay)
                    tail = bytes(head[-3:])
                    k = (tail + data[pos:]).find(b"\r\n\r\n")
                    end = n if k < 0 else pos + k + 4 - len(tail)
                    head += data[pos:end]
                    out.append(data[pos:end])
                    pos = end
                    if k < 0:
                        if len(head) > MiB:
                            state = self.RAW
                            self._count("unparsed")
                        continue
                    method, length, chunked = self._parse_head(bytes(head))
                    self._count(method)
                    head = bytearray()
                    if length is None:
                        state = self.RAW
                        self._count("unparsed")
                    elif chunked:
                        state, line = self.CHUNK_SIZE, bytearray()
                    elif length > 0:
                        state, left = self.BODY, length
                elif state in (self.BODY, self.CHUNK_DATA):
                    m = min(left, n - pos)
                    out.append(data[pos:pos + m])
                    pos += m
                    left -= m
                    if left == 0:
                        state = self.HEAD if state == self.BODY else self.CHUNK_SIZE
                else:  # a chunk-size line, or a trailer line
                    k = data.find(b"\n", pos)
                    end = n if k < 0 else k + 1
                    line += data[pos:end]
                    out.append(data[pos:end])
                    pos = end
                    if k < 0:
                        continue
                    text = bytes(line).strip()
                    line = bytearray()
                    if state == self.TRAILER:
                        if not text:
                            state = self.HEAD
                        continue
                    try:
                        size = int(text.split(b";")[0], 16)
                    except ValueError:
                        state = self.RAW
                        self._count("unparsed")
                        continue
                    if size == 0:
                        state = self.TRAILER
                    else:
                        state, left = self.CHUNK_DATA, size + 2  # the chunk and its CRLF
            if out:
                u.sendall(b"".join(out))

    @staticmethod
    def _parse_head(head):
        """(method, body length or None when unreadable, chunked) of one request head."""
        lines = head.split(b"\r\n")
        method = lines[0].split(b" ", 1)[0].decode("latin-1") or "?"
        length, chunked = 0, False
        for h in lines[1:]:
            k, _, v = h.partition(b":")
            k = k.strip().lower()
            if k == b"content-length":
                try:
                    length = int(v.strip())
                except ValueError:
                    return method, None, False
            elif k == b"transfer-encoding" and b"chunked" in v.lower():
                chunked = True
        return method, length, chunked


class RcloneServe(Server):
    """rclone serve webdav on loopback; with delay_ms (or proxy=True), its clients reach it through
    a DelayProxy holding back each request by delay_ms."""

    def __init__(self, workdir, delay_ms=0, proxy=False):
        self.root = os.path.join(workdir, "webdav")
        os.makedirs(self.root)
        self.port = free_port()
        self.start(["rclone", "serve", "webdav", self.root, "--addr", "127.0.0.1:%d" % self.port,
                    "--config", os.path.join(workdir, "rclone.conf")], os.path.join(workdir, "rclone-serve.out"))
        wait_http("http://127.0.0.1:%d/" % self.port, self.proc, method="OPTIONS")
        self.proxy = DelayProxy(self.port, delay_ms) if delay_ms or proxy else None

    def remote(self, path):
        return ":webdav,url='http://127.0.0.1:%d':%s" % (self.proxy.port if self.proxy else self.port, path)

    def stop(self):
        if self.proxy:
            self.proxy.stop()
        Server.stop(self)


def nginx_binary():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)


class Nginx(Server):
    """nginx on loopback: PUT into ROOT/up/ (WebDAV PUT, no size limit), plain GET of the source tree
    under /src/; keep-alive for as many requests as a connection brings."""

    def __init__(self, workdir, tree):
        self.root = os.path.join(workdir, "nginx")
        for d in ("up", "tmp", "logs"):
            os.makedirs(os.path.join(self.root, d))
        self.port = free_port()
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off;
%(user)s
worker_processes auto;
pid %(r)s/nginx.pid;
error_log %(r)s/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(r)s/tmp;
  proxy_temp_path %(r)s/tmp;
  fastcgi_temp_path %(r)s/tmp;
  uwsgi_temp_path %(r)s/tmp;
  scgi_temp_path %(r)s/tmp;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:%(port)d;
    client_max_body_size 0;
    location /up/ { root %(r)s; dav_methods PUT; create_full_put_path on; }
    location /src/ { alias %(tree)s/; }
  }
}
""" % {"user": "user root;" if os.getuid() == 0 else "", "r": self.root, "port": self.port, "tree": tree})
        self.start([nginx_binary(), "-c", conf, "-p", self.root], os.path.join(self.root, "logs", "start.out"))
        wait_http("http://127.0.0.1:%d/src/" % self.port, self.proc)

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, urllib.parse.quote(path))


TIME = "/usr/bin/time"


class Clients:
    """Client processes started together and timed from the first start to the last exit. Each
    runs under GNU time, which reports its peak memory (max RSS) and CPU time into a file: the
    rusage that wait4 gives here would not do, since a child spawned from this (larger) process
    starts its max RSS at this process's own."""

    def __init__(self, scratch):
        self.specs, self.scratch = [], scratch

    def add(self, argv, **popen):
        self.specs.append((argv, popen))
        return self

    def run(self, pty_stderr=False):
        tty = None
        if pty_stderr:
            tty = PtyCapture()
            for _, popen in self.specs:
                popen["stderr"] = tty.slave
        reports = [os.path.join(self.scratch, "time.%d" % k) for k in range(len(self.specs))]
        t0 = time.monotonic()
        procs = [subprocess.Popen([TIME, "-f", "%M %U %S", "-o", rep] + argv, **popen)
                 for (argv, popen), rep in zip(self.specs, reports)]
        if tty:
            tty.started()
        rcs = [p.wait() for p in procs]
        wall = time.monotonic() - t0
        if tty:
            tty.finish()
        self.tty = tty
        rss, cpu = [], 0.0
        for rep in reports:
            try:
                with open(rep) as f:
                    m, u, sy = f.read().split("\n")[-2].split()  # the last line; a note on the exit may precede it
                os.unlink(rep)
                rss.append(int(m) / 1024)
                cpu += float(u) + float(sy)
            except (OSError, ValueError, IndexError):
                rss.append(0.0)
        return {"wall": wall, "rcs": rcs, "rss_mib": sum(rss), "rss_max_one_mib": max(rss),
                "client_cpu_s": cpu, "processes": len(procs), "tty_bytes": tty.bytes if tty else None}


class PtyCapture:
    """A pseudo-terminal (120 x 40) for a client's stderr; what it draws is read and counted."""

    def __init__(self):
        import fcntl, pty, termios
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
        self.bytes, self.tail = 0, b""

    def started(self):
        os.close(self.slave)
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while True:
            try:
                b = os.read(self.master, 65536)
            except OSError:
                break
            if not b:
                break
            self.bytes += len(b)
            self.tail = (self.tail + b)[-2048:]

    def finish(self):
        self.thread.join(10)
        os.close(self.master)


# ---------------------------------------------------------------- emulator readings

def storage_in_flight(entries):
    """The most storage requests in flight at once, from the log's at_ms and took_ms. The log
    counts whole milliseconds: a request ending in the millisecond another starts does not overlap
    it, and one taking 0 ms counts only against requests of 1 ms or more around it."""
    ev = []
    for i, e in enumerate(entries):
        if e.get("path", "").startswith("/_storage/"):
            at, took = e["at_ms"], max(0, e.get("took_ms", 0))
            if took:
                ev += [(at, 1, i, 0, 1), (at + took, 0, i, 0, -1)]
            else:
                ev += [(at, 1, i, 0, 1), (at, 1, i, 1, -1)]
    ev.sort()
    cur = best = 0
    for *_, d in ev:
        cur += d
        best = max(best, cur)
    return best


def emulator_readings(emu, files):
    st = emu.control("GET", "/_emulator/stats")
    entries = emu.control("GET", "/_emulator/log").get("entries", [])
    paths = st.get("paths", {})
    api = sum(n for p, n in paths.items() if p.startswith("/v2/"))
    storage = sum(n for p, n in paths.items() if p.startswith("/_storage/"))
    return {"api_calls": api, "storage_calls": storage, "api_per_file": api / files, "storage_per_file": storage / files,
            "calls_per_file": (api + storage) / files, "paths": paths, "statuses": st.get("statuses", {}),
            "ranged_gets": len(st.get("ranges", [])), "in_flight": storage_in_flight(entries),
            "log_entries": len(entries), "requests": st.get("total", api + storage)}


def measured(server, files, body, emu=None):
    """Runs body() (it returns a Clients.run result) with the server's CPU time taken around it."""
    if emu:
        emu.control("DELETE", "/_emulator/stats")
    c0 = server.cpu()
    r = body()
    c1 = server.cpu()
    if c0 is not None and c1 is not None:
        r["server_cpu_s"] = c1 - c0
        r["server_cores"] = (c1 - c0) / r["wall"]
        r["server_share"] = r["server_cores"] / (os.cpu_count() or 1)
    if emu:
        r.update(emulator_readings(emu, files))
    return r


def count_delta(before, after):
    return {k: after[k] - before.get(k, 0) for k in after if after[k] != before.get(k, 0)}


def finish(r, shape, error=""):
    r["mib_s"] = shape.mib / r["wall"] if r.get("wall") else None
    if any(r.get("rcs", [])):
        error = (error + "; " if error else "") + "exit status %s" % ",".join(str(c) for c in r["rcs"] if c)
    r["error"] = error
    r["ok"] = not error
    return r


def tail_of(path, n=600):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - n))
            return f.read().decode(errors="replace").strip()
    except OSError:
        return ""


# ---------------------------------------------------------------- the tools

class Ctx:
    """One shape's run: options, the source tree and its hashes."""

    def __init__(self, opts, shape, tree, hashes, work, delay=0):
        self.o, self.shape, self.tree, self.hashes, self.work = opts, shape, tree, hashes, work
        self.delay = delay  # ms added to every request: the emulator's delay fault, or rclone's proxy

    def rundir(self, name):
        d = os.path.join(self.work, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d


def run_orvocli(ctx, variant):
    """orvocli up (tree -> 1:/b) and down (1:/b -> a new local folder) against a fresh emulator.
    variant: {"name", "env": extra environment, "pty": stderr on a pseudo-terminal}."""
    o, shape = ctx.o, ctx.shape
    d = ctx.rundir("orvocli")
    home = os.path.join(d, "home")
    os.makedirs(home)
    emu = Emulator(o.emulator, d)
    try:
        emu.arm_delay(ctx.delay)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
        env.update(emu.env)
        env.update(o.env)
        env.update(variant.get("env", {}))
        if variant.get("pty"):
            env.setdefault("TERM", "xterm-256color")
        out = {}
        for direction, argv in (("up", [o.orvocli, "cp", "-c=%d" % o.workers, "@" + ctx.tree, REMOTE]),
                                ("down", [o.orvocli, "cp", "-c=%d" % o.workers, REMOTE, "@" + os.path.join(d, "down")])):
            so, se = os.path.join(d, direction + ".stdout"), os.path.join(d, direction + ".stderr")
            with open(so, "wb") as fo, open(se, "wb") as fe:
                cl = Clients(d).add(argv, env=env, stdout=fo, stderr=fe, stdin=subprocess.DEVNULL)
                r = measured(emu, shape.files, lambda: cl.run(pty_stderr=variant.get("pty", False)), emu)
            r["stderr_bytes"] = os.path.getsize(se)
            err = ""
            if any(r["rcs"]):
                err = "orvocli failed: " + (tail_of(se) or tail_of(so) or "no output")
            elif direction == "down":
                bad = check_tree(ctx.hashes, os.path.join(d, "down"))
                err = "SHA-1 check: " + bad if bad else ""
            r["verified"] = not err if direction == "down" else None  # an upload is checked by its download
            out[direction] = finish(r, shape, err)
            if direction == "up" and err:
                out["down"] = {"ok": False, "error": "not run: the upload failed"}
                break
        return out
    finally:
        emu.stop()
        if not o.keep:
            shutil.rmtree(d, ignore_errors=True)


def run_rclone(ctx):
    """rclone copy --transfers W: tree -> webdav:/up, then webdav:/up -> a new local folder."""
    o, shape = ctx.o, ctx.shape
    d = ctx.rundir("rclone")
    srv = RcloneServe(d, ctx.delay, o.proxy_always)
    try:
        env = dict(os.environ, RCLONE_CONFIG=os.path.join(d, "rclone.conf"))
        out = {}
        for direction, src, dst in (("up", ctx.tree, srv.remote("up")),
                                    ("down", srv.remote("up"), os.path.join(d, "down"))):
            se = os.path.join(d, direction + ".stderr")
            with open(se, "wb") as fe:
                cl = Clients(d).add(["rclone", "copy", "-q", "--transfers", str(o.workers)] + o.rclone_arg + [src, dst],
                                   env=env, stdout=subprocess.DEVNULL, stderr=fe, stdin=subprocess.DEVNULL)
                before = srv.proxy.counts() if srv.proxy else None
                r = measured(srv, shape.files, cl.run)
                if srv.proxy:
                    r["proxy_requests"] = count_delta(before, srv.proxy.counts())
            err = "rclone failed: " + tail_of(se) if any(r["rcs"]) else ""
            if not err:
                bad = check_tree(ctx.hashes, os.path.join(srv.root, "up") if direction == "up"
                                 else os.path.join(d, "down"))
                err = "SHA-1 check: " + bad if bad else ""
            r["verified"] = not err
            out[direction] = finish(r, shape, err)
        return out
    finally:
        srv.stop()
        if not o.keep:
            shutil.rmtree(d, ignore_errors=True)


def curl_config(path, lines):
    def q(s):
        return '"%s"' % s.replace("\\", "\\\\").replace('"', '\\"')
    with open(path, "w") as f:
        f.write("silent\nshow-error\nfail\n")
        for k, v in lines:
            f.write("%s = %s\n" % (k, q(v)) if v is not None else "%s\n" % k)


def deal(items, n, weight):
    """items dealt to n shares, the heaviest first to the lightest share."""
    shares = [[] for _ in range(n)]
    load = [0] * n
    for it in sorted(items, key=weight, reverse=True):
        k = load.index(min(load))
        shares[k].append(it)
        load[k] += weight(it)
    return [s for s in shares if s]


def run_raw(ctx):
    """The raw limit: W curl processes at once through nginx on loopback, keep-alive.
    Several files: each process PUTs (GETs) its share of the files one after another on one
    connection. One file: it is cut into W byte ranges; up, the ranges are cut into W part files
    before the clock starts and PUT as W objects; down, W ranged GETs write into one file."""
    o, shape = ctx.o, ctx.shape
    d = ctx.rundir("raw")
    srv = Nginx(d, ctx.tree)
    W = o.workers
    try:
        rels = files_of(ctx.tree)
        out = {}
        split = len(rels) == 1 and shape.size >= W
        # up
        errf = open(os.path.join(d, "up.stderr"), "wb")
        cl = Clients(d)
        joined = None
        if split:
            rel = rels[0]
            cuts = [shape.size * k // W for k in range(W + 1)]
            parts_dir = os.path.join(d, "parts")
            os.makedirs(parts_dir)
            joined = {rel: []}
            with open(os.path.join(ctx.tree, rel), "rb") as f:
                for k in range(W):
                    p = os.path.join(parts_dir, "%03d" % k)
                    with open(p, "wb") as pf:
                        left = cuts[k + 1] - cuts[k]
                        while left:
                            b = f.read(min(left, 8 * MiB))
                            pf.write(b)
                            left -= len(b)
                    name = "%s.part%03d" % (rel, k)
                    joined[rel].append(os.path.join(srv.root, "up", name))
                    cl.add(["curl", "-sS", "--fail", "-H", "Expect:", "-o", "/dev/null", "-T", p, srv.url("up/" + name)],
                           stdout=subprocess.DEVNULL, stderr=errf, stdin=subprocess.DEVNULL)
        else:
            sizes = {rel: os.path.getsize(os.path.join(ctx.tree, rel)) for rel in rels}
            for k, share in enumerate(deal(rels, W, lambda r: sizes[r])):
                cfg = os.path.join(d, "up%02d.curl" % k)
                lines = [("header", "Expect:"), ("output", "/dev/null")]
                for rel in share:
                    lines += [("upload-file", os.path.join(ctx.tree, rel)), ("url", srv.url("up/" + rel))]
                curl_config(cfg, lines)
                cl.add(["curl", "-K", cfg], stdout=subprocess.DEVNULL, stderr=errf, stdin=subprocess.DEVNULL)
        r = measured(srv, shape.files, cl.run)
        errf.close()
        err = "curl failed: " + tail_of(errf.name) if any(r["rcs"]) else ""
        if not err:
            bad = check_tree(ctx.hashes, os.path.join(srv.root, "up"), joined)
            err = "SHA-1 check: " + bad if bad else ""
        r["verified"] = not err
        r["mode"] = "%d parts of one file" % W if split else "%d connections, files dealt by size" % len(cl.specs)
        out["up"] = finish(r, shape, err)
        shutil.rmtree(os.path.join(d, "parts"), ignore_errors=True)
        shutil.rmtree(os.path.join(srv.root, "up"), ignore_errors=True)
        # down
        into = os.path.join(d, "down")
        os.makedirs(into)
        errf = open(os.path.join(d, "down.stderr"), "wb")
        cl = Clients(d)
        fds = []
        if split:
            rel = rels[0]
            target = os.path.join(into, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb"):
                pass
            cuts = [shape.size * k // W for k in range(W + 1)]
            for k in range(W):
                fd = os.open(target, os.O_WRONLY)  # an own offset for each range's writer
                os.lseek(fd, cuts[k], os.SEEK_SET)
                fds.append(fd)
                cl.add(["curl", "-sS", "--fail", "-r", "%d-%d" % (cuts[k], cuts[k + 1] - 1), srv.url("src/" + rel)],
                       stdout=fd, stderr=errf, stdin=subprocess.DEVNULL)
        else:
            sizes = {rel: os.path.getsize(os.path.join(ctx.tree, rel)) for rel in rels}
            for k, share in enumerate(deal(rels, W, lambda r: sizes[r])):
                cfg = os.path.join(d, "down%02d.curl" % k)
                lines = [("create-dirs", None)]
                for rel in share:
                    lines += [("url", srv.url("src/" + rel)), ("output", os.path.join(into, rel))]
                curl_config(cfg, lines)
                cl.add(["curl", "-K", cfg], stdout=subprocess.DEVNULL, stderr=errf, stdin=subprocess.DEVNULL)
        try:
            r = measured(srv, shape.files, cl.run)
        finally:
            for fd in fds:
                os.close(fd)
            errf.close()
        err = "curl failed: " + tail_of(errf.name) if any(r["rcs"]) else ""
        if not err:
            bad = check_tree(ctx.hashes, into)
            err = "SHA-1 check: " + bad if bad else ""
        r["verified"] = not err
        r["mode"] = "%d ranges of one file" % W if split else "%d connections, files dealt by size" % len(cl.specs)
        out["down"] = finish(r, shape, err)
        return out
    finally:
        srv.stop()
        if not o.keep:
            shutil.rmtree(d, ignore_errors=True)


def run_sha1sum(ctx):
    """What the SHA-1 check of the tree costs on its own: `sha1sum` of the source tree's files (read
    from the page cache, as the tools read them), run once for each direction's row."""
    d = ctx.rundir("sha1sum")
    try:
        paths = [os.path.join(ctx.tree, rel) for rel in files_of(ctx.tree)]
        out = {}
        for direction in ("up", "down"):
            with open(os.path.join(d, direction + ".stderr"), "wb") as fe:
                r = Clients(d).add(["sha1sum"] + paths, stdout=subprocess.DEVNULL, stderr=fe,
                                   stdin=subprocess.DEVNULL).run()
            out[direction] = finish(r, ctx.shape, "sha1sum failed: " + tail_of(fe.name) if any(r["rcs"]) else "")
        return out
    finally:
        if not ctx.o.keep:
            shutil.rmtree(d, ignore_errors=True)


def floor_calls(shape, direction):
    """(API, storage) requests the floor client makes for shape: up, the top folder, the subfolders,
    and for each file create, get_upload_url, complete and one PUT per part; down, for each file
    get_download_url and one GET."""
    if direction == "up":
        parts = max(1, -(-shape.size // FLOOR_PART))
        return 1 + (shape.folders if shape.folders > 1 else 0) + 3 * shape.files, parts * shape.files
    return shape.files, shape.files


def calibrate_raw(o, base, rounds=3):
    """The raw byte rate (MiB/s, up and down) for the pipelined floor's byte term: the raw limit's
    one-file run (W parts up, W ranges down, curl through nginx) on a 256 MiB file (less at a size
    scale below 1), the median of a few runs."""
    shape = Shape("d", max(16 / 1024, 0.25 * min(1.0, o.size_scale)), 1.0)
    work = os.path.join(base, "raw-rate")
    tree = os.path.join(work, "src")
    make_tree(tree, shape)
    ctx = Ctx(o, shape, tree, tree_hashes(tree), work)
    got = {"up": [], "down": []}
    for _ in range(rounds):
        out = run_raw(ctx)
        for direction in got:
            if out[direction].get("ok"):
                got[direction].append(out[direction]["mib_s"])
    shutil.rmtree(work, ignore_errors=True)
    if not got["up"] or not got["down"]:
        return None, "the raw runs failed: %s" % (out["up"].get("error") or out["down"].get("error"))
    return {k: median(v) for k, v in got.items()}, "%s through nginx, median of %d" % (human(shape.size), rounds)


def pipelined_floor(o, shape, delay, calls, raw_rate):
    """{direction: {...}}: the fewest calls (API and storage, the floor client's) each waiting the
    delay, W of them at once, plus the shape's bytes at the raw rate (when known)."""
    out = {}
    for direction in ("up", "down"):
        api, storage = calls.get(direction) or floor_calls(shape, direction)
        rate = raw_rate and raw_rate.get(direction)
        waits = (api + storage) * delay / 1000.0 / o.workers
        byte_s = shape.mib / rate if rate else None
        out[direction] = {"api": api, "storage": storage, "counted": direction in calls, "calls_s": waits,
                          "bytes_s": byte_s, "raw_mib_s": rate, "seconds": waits + (byte_s or 0.0)}
    return out


def run_floor(ctx):
    """The floor: this script's own minimal client (`bench.py _floor`), one call at a time on one
    kept-alive connection, against a fresh emulator. Up: the folders, then for each file create,
    get_upload_url, PUT, complete. Down: for each file get_download_url, GET into a local file."""
    o, shape = ctx.o, ctx.shape
    d = ctx.rundir("floor")
    emu = Emulator(o.emulator, d)
    try:
        emu.arm_delay(ctx.delay)
        ids = os.path.join(d, "ids.json")
        into = os.path.join(d, "down")
        out = {}
        for direction, argv in (("up", ["up", emu.envfile, ctx.tree, ids]),
                                ("down", ["down", emu.envfile, ids, into])):
            se = os.path.join(d, direction + ".stderr")
            so = os.path.join(d, direction + ".stdout")
            with open(se, "wb") as fe, open(so, "wb") as fo:
                cl = Clients(d).add([sys.executable, os.path.abspath(__file__), "_floor"] + argv,
                                   stdout=fo, stderr=fe, stdin=subprocess.DEVNULL)
                r = measured(emu, shape.files, cl.run, emu)
            err = "floor client failed: " + tail_of(se) if any(r["rcs"]) else ""
            try:  # the floor's time is its client's own, first call to last: the interpreter's start is not a call
                with open(so) as f:
                    inner = json.loads(f.read())["seconds"]
                r["process_wall"], r["wall"] = r["wall"], inner
                if "server_cpu_s" in r and inner > 0:
                    r["server_cores"] = r["server_cpu_s"] / inner
                    r["server_share"] = r["server_cores"] / (os.cpu_count() or 1)
            except (OSError, ValueError, KeyError):
                err = err or "floor client printed no time"
            if not err and direction == "down":
                bad = check_tree(ctx.hashes, into)
                err = "SHA-1 check: " + bad if bad else ""
            r["verified"] = not err if direction == "down" else None  # an upload is checked by its download
            out[direction] = finish(r, shape, err)
            if err and direction == "up":
                out["down"] = {"ok": False, "error": "not run: the upload failed"}
                break
        return out
    finally:
        emu.stop()
        if not o.keep:
            shutil.rmtree(d, ignore_errors=True)


def floor_client(argv):
    """`bench.py _floor up ENVFILE TREE IDS` | `bench.py _floor down ENVFILE IDS INTO`."""
    mode, env = argv[0], read_env(argv[1])
    conns = {}

    def request(method, url, body=None, headers=None):
        u = urllib.parse.urlsplit(url)
        c = conns.get(u.netloc)
        if c is None:
            c = conns[u.netloc] = http.client.HTTPConnection(u.netloc)
        c.request(method, u.path + ("?" + u.query if u.query else ""), body=body, headers=headers or {})
        r = c.getresponse()
        data = r.read()
        if r.status >= 300:
            raise RuntimeError("%s %s: %d %s" % (method, u.path, r.status, data[:300]))
        return r, data

    base = "http://" + env["ORVO_ENDPOINT"]

    def api(path, body):
        _, data = request("POST", base + path, json.dumps(body).encode(), signed_headers(env, path))
        return json.loads(data) if data else {}

    t0 = time.monotonic()
    if mode == "up":
        tree, ids_path = argv[2], argv[3]
        part = FLOOR_PART
        folders = {"": api("/v2/file/create", {"drive_id": "1", "parent_file_id": "root", "name": REMOTE[3:],
                                                "type": "folder"})["file_id"]}

        def folder(rel):
            if rel not in folders:
                parent = folder(os.path.dirname(rel))
                folders[rel] = api("/v2/file/create", {"drive_id": "1", "parent_file_id": parent,
                                                       "name": os.path.basename(rel), "type": "folder"})["file_id"]
            return folders[rel]

        ids = []
        for rel in files_of(tree):
            path = os.path.join(tree, rel)
            size = os.path.getsize(path)
            rec = api("/v2/file/create", {"drive_id": "1", "parent_file_id": folder(os.path.dirname(rel)),
                                          "name": os.path.basename(rel), "type": "file", "size": size})
            n = max(1, -(-size // part))
            links = api("/v2/file/get_upload_url", {"drive_id": "1", "file_id": rec["file_id"],
                                                    "upload_id": rec["upload_id"],
                                                    "part_info_list": [{"part_number": k + 1} for k in range(n)]})
            tags = []
            with open(path, "rb") as f:
                for k, link in enumerate(links["part_info_list"]):
                    resp, _ = request("PUT", link["upload_url"], f.read(part))
                    tags.append({"part_number": k + 1, "etag": resp.getheader("etag", "")})
            api("/v2/file/complete", {"drive_id": "1", "file_id": rec["file_id"], "upload_id": rec["upload_id"],
                                      "part_info_list": tags})
            ids.append([rel, rec["file_id"]])
        with open(ids_path, "w") as f:
            json.dump(ids, f)
    else:
        with open(argv[2]) as f:
            ids = json.load(f)
        into = argv[3]
        made = set()
        for rel, fid in ids:
            url = api("/v2/file/get_download_url", {"drive_id": "1", "file_id": fid})["url"]
            target = os.path.join(into, rel)
            folder = os.path.dirname(target)
            if folder not in made:
                os.makedirs(folder, exist_ok=True)
                made.add(folder)
            c_url = urllib.parse.urlsplit(url)
            c = conns.get(c_url.netloc) or conns.setdefault(c_url.netloc, http.client.HTTPConnection(c_url.netloc))
            c.request("GET", c_url.path + ("?" + c_url.query if c_url.query else ""))
            r = c.getresponse()
            if r.status != 200:
                raise RuntimeError("GET %s: %d" % (rel, r.status))
            with open(target, "wb") as out:
                while True:
                    b = r.read(MiB)
                    if not b:
                        break
                    out.write(b)
    print(json.dumps({"seconds": time.monotonic() - t0}))


# ---------------------------------------------------------------- rounds, medians, targets

def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def paired(runs_a, runs_b, f=lambda a, b: a["wall"] / b["wall"]):
    """Median over rounds of each round's ratio, rounds where both ran cleanly only."""
    vals = [f(a, b) for a, b in zip(runs_a, runs_b) if a and b and a.get("ok") and b.get("ok")]
    return (statistics.median(vals), vals) if vals else (None, [])


def fmt(x, spec="%.2f", none="-"):
    return none if x is None else spec % x


class Report:
    def __init__(self):
        self.lines = []

    def __call__(self, line=""):
        self.lines.append(line)
        print(line, flush=True)


def summarize(runs):
    """Medians of one tool's clean runs in one direction."""
    ok = [r for r in runs if r and r.get("ok")]
    s = {"rounds": len(runs), "clean": len(ok),
         "errors": sorted(set(r.get("error", "") for r in runs if r and not r.get("ok")))}
    if not ok:
        return s
    walls = [r["wall"] for r in ok]
    s.update({"wall": median(walls), "wall_min": min(walls), "wall_max": max(walls),
              "rss_mib": max(r["rss_mib"] for r in ok), "client_cpu_s": median([r["client_cpu_s"] for r in ok])})
    for k in ("server_cores", "server_share", "api_per_file", "storage_per_file", "calls_per_file", "stderr_bytes",
              "tty_bytes", "process_wall"):
        if any(r.get(k) is not None for r in ok):
            s[k] = median([r.get(k) for r in ok])
    if any("in_flight" in r for r in ok):
        s["in_flight"] = max(r["in_flight"] for r in ok)
        s["log_entries"] = min(r["log_entries"] for r in ok)
        s["requests"] = max(r["requests"] for r in ok)
        s["ranged_gets"] = median([r["ranged_gets"] for r in ok])
    if ok[0].get("mode"):
        s["mode"] = ok[0]["mode"]
    return s


SERVER_OF = {"orvocli": "emulator", "floor": "emulator", "rclone": "rclone serve", "raw": "nginx", "sha1sum": "none"}


def run_line(shape, rnd, rounds, label, direction, r, pfloor=None):
    """One run as it ends; with the emulator, its requests (per file, and counted) and the most
    storage requests in flight; through the delaying proxy, its requests by method; with a
    delay, orvocli's time against the pipelined floor."""
    head = "  [%s] round %d/%d %-22s %-4s" % (shape, rnd, rounds, label, direction)
    if not r.get("ok"):
        return head + " FAILED: " + r.get("error", "")[:400]
    line = head + " %8.3f s %9.1f MiB/s  peak %6.1f MiB" % (r["wall"], r["mib_s"], r["rss_mib"])
    if "in_flight" in r:
        line += "  API/file %.2f  storage/file %.2f  (API %d, storage %d)  in flight %d%s" % (
            r["api_per_file"], r["storage_per_file"], r["api_calls"], r["storage_calls"], r["in_flight"],
            "*" if direction == "down" else "")
    if r.get("proxy_requests"):
        line += "  requests %s" % " ".join("%s %d" % kv for kv in sorted(r["proxy_requests"].items()))
    if pfloor and label.startswith("orvocli"):
        line += "  = %.2f x the pipelined floor (%.3f s)" % (r["wall"] / pfloor["seconds"], pfloor["seconds"])
    return line


def report_shape(rep, o, shape, runs, variants, delay=0, pfloor=None):
    """runs: {label: {"up": [per round], "down": [...]}}; delay: ms on every request;
    pfloor: the pipelined floor of each direction (pipelined_floor)."""
    res = {"shape": shape.name, "describe": shape.describe(), "files": shape.files, "bytes_each": shape.size,
           "folders": shape.folders, "delay_ms": delay, "pipelined_floor": pfloor, "summary": {}, "ratios": {},
           "targets": []}
    cores = os.cpu_count() or 1
    for direction in ("up", "down"):
        rep("  %-4s %-22s %8s %6s %9s %8s %7s %8s %9s %8s  %-22s %s" % (
            direction, "", "wall s", "spread", "MiB/s", "peak MiB", "CPU s", "API/file", "stor/file", "in flight",
            "server CPU: cores, %% of %d" % cores, "ok"))
        res["summary"][direction] = {}
        for label, per in runs.items():
            s = summarize(per[direction])
            res["summary"][direction][label] = s
            tool = label.split(" ")[0]
            if not s.get("clean"):
                rep("       %-22s  no clean run: %s" % (label, " | ".join(s["errors"])[:300]))
                continue
            spread = (s["wall_max"] - s["wall_min"]) / s["wall"] * 100 if s["clean"] > 1 else None
            srv = "%s %s %s" % (SERVER_OF.get(tool, "?"), fmt(s.get("server_cores")),
                                fmt(s.get("server_share") and s["server_share"] * 100, "%.0f%%"))
            rep("       %-22s %8.3f %6s %9.1f %8.1f %7.2f %8s %9s %8s%s  %-22s %d/%d" % (
                label, s["wall"], fmt(spread, "%.0f%%"), shape.mib / s["wall"], s["rss_mib"], s["client_cpu_s"],
                fmt(s.get("api_per_file")), fmt(s.get("storage_per_file")), fmt(s.get("in_flight"), "%d"),
                "*" if direction == "down" and "in_flight" in s else " ", srv, s["clean"], s["rounds"]))
            if s["errors"]:
                rep("         errors: %s" % " | ".join(s["errors"])[:400])
        # ratios and targets
        orv = runs.get("orvocli", {}).get(direction, [])
        ratios = res["ratios"][direction] = {}

        def target(name, value, limit, met, shown):
            t = {"shape": shape.name, "delay_ms": delay, "direction": direction, "target": name, "value": value,
                 "limit": limit, "met": met}
            res["targets"].append(t)
            rep("    [%s] %-34s %s" % ("met   " if met else ("MISSED" if met is False else "n/a   "), name, shown))

        line = []
        if "rclone" in runs:
            r, vals = paired(orv, runs["rclone"][direction])
            ratios["orvocli/rclone"] = {"median": r, "rounds": vals}
            line.append("orvocli/rclone %s" % fmt(r))
        if "floor" in runs:
            r, vals = paired(orv, runs["floor"][direction])
            ratios["orvocli/floor"] = {"median": r, "rounds": vals}
            line.append("orvocli/floor %s" % fmt(r))
        if "raw" in runs:
            r, vals = paired(orv, runs["raw"][direction], lambda a, b: b["wall"] / a["wall"])
            ratios["orvocli % of raw"] = {"median": r, "rounds": vals}
            line.append("orvocli at %s of the raw limit" % fmt(r and r * 100, "%.0f%%"))
        mem_limit = o.workers * MEM_PER_WORKER[direction] + MEM_BASE
        so = res["summary"][direction].get("orvocli", {})
        if so.get("clean"):
            line.append("peak %.1f of %d MiB" % (so["rss_mib"], mem_limit))
        for label in runs:
            if label.startswith("orvocli "):
                r, vals = paired(runs[label][direction], orv)
                ratios["%s / orvocli" % label] = {"median": r, "rounds": vals}
                line.append("%s / orvocli %s" % (label, fmt(r)))
        rep("    paired ratios (median of each round's ratio): " + "; ".join(line))
        shown = []
        for label in runs:
            sv = res["summary"][direction][label]
            if label.startswith("orvocli") and sv.get("clean"):
                if sv.get("tty_bytes") is not None:
                    shown.append("%s drew %d bytes on the terminal" % (label, sv["tty_bytes"]))
                else:
                    shown.append("%s wrote %d bytes on stderr" % (label, sv.get("stderr_bytes") or 0))
        if shown:
            rep("    " + "; ".join(shown))
        if so.get("clean") and so.get("log_entries", 0) < so.get("requests", 0):
            rep("    in flight read from the last %d of %d requests (the log keeps 2000)" % (
                so["log_entries"], so["requests"]))
        pf = pfloor and pfloor[direction]
        if pf and delay:
            r = so["wall"] / pf["seconds"] if so.get("clean") else None
            ratios["orvocli / pipelined floor"] = {"median": r}
            rep("    pipelined floor %.3f s = (API %d + storage %d calls%s) x %d ms / %d workers%s; orvocli %s x it" % (
                pf["seconds"], pf["api"], pf["storage"], ", as the floor client made them" if pf["counted"] else "",
                delay, o.workers, " + %.1f MiB at %.0f MiB/s" % (shape.mib, pf["raw_mib_s"]) if pf["bytes_s"] is not None
                else " (no raw rate: the byte term is left out)", fmt(r)))
        cpu_gib = {}
        if shape.name in BIG:
            for label in ("orvocli", "raw", "rclone", "sha1sum"):
                sv = res["summary"][direction].get(label, {})
                if sv.get("clean"):
                    cpu_gib[label] = sv["client_cpu_s"] / (shape.total / (1024 * MiB))
            if cpu_gib:
                res.setdefault("cpu_s_per_gib", {})[direction] = cpu_gib
                rep("    client CPU-s per GiB: " + "; ".join("%s %.2f" % kv for kv in cpu_gib.items()) +
                    (" (sha1sum: the SHA-1 check's own cost)" if "sha1sum" in cpu_gib else ""))

        if "orvocli" not in runs:
            continue
        if "rclone" in runs:
            r = ratios["orvocli/rclone"]["median"]
            target("orvocli <= rclone", r, 1.0, None if r is None else r <= 1.0,
                   "%s x rclone's time" % fmt(r))
        if shape.name in SMALL and "floor" in runs:
            r = ratios["orvocli/floor"]["median"]
            target("orvocli <= floor", r, 1.0, None if r is None else r <= 1.0, "%s x the floor's time" % fmt(r))
        if shape.name in SMALL:
            c = so.get("calls_per_file")
            target("requests per file <= %.1f" % CALL_BUDGET[direction], c, CALL_BUDGET[direction],
                   None if c is None else c <= CALL_BUDGET[direction],
                   "%s (API %s + storage %s)" % (fmt(c), fmt(so.get("api_per_file")), fmt(so.get("storage_per_file"))))
        if shape.name in BIG and "raw" in runs:
            r = ratios["orvocli % of raw"]["median"]
            target(">= %d%% of the raw limit" % (RAW_SHARE * 100), r, RAW_SHARE,
                   None if r is None else r >= RAW_SHARE, "%s" % fmt(r and r * 100, "%.0f%%"))
        if pf and delay:
            r = ratios["orvocli / pipelined floor"]["median"]
            target("orvocli <= %.2f x pipelined floor" % PIPELINED_SLACK, r, PIPELINED_SLACK,
                   None if r is None else r <= PIPELINED_SLACK, "%s x the pipelined floor" % fmt(r))
        if "raw" in cpu_gib and "sha1sum" in cpu_gib:
            c, lim = cpu_gib.get("orvocli"), cpu_gib["raw"] + cpu_gib["sha1sum"]
            target("CPU per GiB <= curl's + SHA-1", c, lim, None if c is None else c <= lim,
                   "%s CPU-s/GiB against %.2f (curl %.2f + sha1sum %.2f)" % (
                       fmt(c), lim, cpu_gib["raw"], cpu_gib["sha1sum"]))
        # What the default run's extras cost: the default against "without", the terminal against the default.
        switched = "checks" if o.variant_env == {"ORVO_VERIFY": "0"} else "variant env"
        for label, what, cost in (("orvocli without", switched, lambda r: 1 / r - 1),
                                  ("orvocli pty", "progress", lambda r: r - 1)):
            r = ratios.get("%s / orvocli" % label, {}).get("median")
            if label in runs:
                c = None if not r else cost(r)
                target("%s cost <= %d%% of wall time" % (what, VARIANT_COST * 100), c, VARIANT_COST,
                       None if c is None else c <= VARIANT_COST, fmt(c and c * 100, "%+.0f%%"))
        rss = so.get("rss_mib")
        target("peak memory <= %d MiB" % mem_limit, rss, mem_limit, None if rss is None else rss <= mem_limit,
               "%s MiB" % fmt(rss, "%.1f"))
        if shape.name in SMALL:
            tree_limit = MEM_TREE_BASE + MEM_TREE_PER_FILE * shape.files
            target("peak memory <= %d + 0.5 KiB/file" % MEM_TREE_BASE, rss, tree_limit,
                   None if rss is None else rss <= tree_limit, "%s of %.1f MiB" % (fmt(rss, "%.1f"), tree_limit))
    return res


def report_per_file(rep, shapes_done):
    """Time per file over the one-folder series (1,000 files and more), for each delay and direction:
    (slowest - fastest) / fastest, held against PER_FILE_FLAT. Returns its targets."""
    targets = []
    for delay in sorted(set(s["delay_ms"] for s in shapes_done)):
        series = [s for s in shapes_done if s["delay_ms"] == delay and s["shape"] in PER_FILE_SERIES]
        if len(series) < 2:
            continue
        rep("")
        rep("== time per file, one folder, delay %d ms" % delay)
        for direction in ("up", "down"):
            per = []
            for s in sorted(series, key=lambda s: s["files"]):
                so = s["summary"][direction].get("orvocli", {})
                if so.get("clean"):
                    per.append((s["files"], so["wall"] / s["files"] * 1000, so["rss_mib"]))
            rep("  %-4s " % direction + "; ".join("%d files %.3f ms a file (peak %.1f MiB)" % p for p in per))
            flat = (max(p[1] for p in per) - min(p[1] for p in per)) / min(p[1] for p in per) if len(per) > 1 else None
            met = None if flat is None else flat <= PER_FILE_FLAT
            targets.append({"shape": "per file", "delay_ms": delay, "direction": direction,
                            "target": "time per file flat within %d%%" % (PER_FILE_FLAT * 100), "value": flat,
                            "limit": PER_FILE_FLAT, "met": met})
            rep("    [%s] %-34s %s" % ("met   " if met else ("MISSED" if met is False else "n/a   "),
                                       "time per file flat within %d%%" % (PER_FILE_FLAT * 100),
                                       "spread %s over %s files" % (fmt(flat and flat * 100, "%.0f%%"),
                                                                    "-".join(str(p[0]) for p in per))))
    return targets


def new_parser(doc):
    """The command line of a bench: the binaries first; parse_common adds the shared rest."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--orvocli", required=True, help="orvocli binary")
    ap.add_argument("--emulator", required=True, help="orvo-emulator binary")
    return ap


def parse_common(ap):
    """Adds the scratch and results options, parses, and settles --scale and --env."""
    ap.add_argument("--work", default=None, help="scratch folder (default: the system's temporary folder)")
    ap.add_argument("--out", default=None, help="folder for the results (text and JSON)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folders")
    o = ap.parse_args()
    if o.scale is not None:
        o.size_scale = o.count_scale = o.scale
    o.env = parse_env(o.env)
    o.orvocli, o.emulator = os.path.abspath(o.orvocli), os.path.abspath(o.emulator)
    return o


def parse_env(items):
    env = {}
    for it in items:
        for word in it.split():
            if "=" not in word:
                raise SystemExit("environment setting without '=': %r" % word)
            k, v = word.split("=", 1)
            env[k] = v
    return env


def parse_ms(text, what):
    try:
        ms = sorted(set(int(x) for x in text.split(",") if x.strip()))
    except ValueError:
        ms = []
    if not ms or ms[0] < 0:
        raise SystemExit("%s wants milliseconds, e.g. 0,20,50" % what)
    return ms


def versions(o):
    def first(argv):
        try:
            p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=20)
            return p.stdout.strip().splitlines()[0] if p.stdout.strip() else "?"
        except (OSError, subprocess.SubprocessError):
            return "not found"

    def ident(path):
        st = os.stat(path)
        return "%s (%d bytes, %s)" % (path, st.st_size, time.strftime("%Y-%m-%d %H:%M", time.localtime(st.st_mtime)))
    return {"orvocli": ident(o.orvocli), "emulator": ident(o.emulator), "rclone": first(["rclone", "version"]),
            "nginx": first([nginx_binary() or "nginx", "-v"]), "curl": first(["curl", "--version"]),
            "python": sys.version.split()[0]}


def main():
    ap = new_parser(__doc__)
    ap.add_argument("--shapes", default="a,b,c,d", help="a, b, c (= c250,c1000,c2000), c250, c1000, c2000, d")
    ap.add_argument("--tools", default=",".join(TOOLS), help="among orvocli,rclone,raw,floor (default all)")
    ap.add_argument("--rounds", type=int, default=3, help="rounds, the tools interleaved in each (default 3)")
    ap.add_argument("--workers", type=int, default=8, help="orvocli -c, rclone --transfers, raw curl processes")
    ap.add_argument("--scale", type=float, default=None, help="sets both --size-scale and --count-scale")
    ap.add_argument("--size-scale", type=float, default=1.0, help="multiplies the file size of (a) and (d)")
    ap.add_argument("--count-scale", type=float, default=1.0, help="multiplies the file counts of (b) and (c)")
    ap.add_argument("--env", action="append", default=[], metavar="K=V",
                    help="extra environment for every orvocli run (repeatable)")
    ap.add_argument("--variants", action="store_true",
                    help="for --variant-shapes also run orvocli with --variant-env and on a pseudo-terminal")
    ap.add_argument("--variant-env", action="append", default=[], metavar="K=V",
                    help="environment of the 'without' variant (repeatable; default ORVO_VERIFY=0)")
    ap.add_argument("--variant-shapes", default="a,d")
    ap.add_argument("--no-pty", action="store_true", help="with --variants: leave out the pseudo-terminal variant")
    ap.add_argument("--link-rate", default=None, metavar="RATE",
                    help="shape the loopback link to RATE for every tool (tc tbf, e.g. 2400mbit; needs root)")
    ap.add_argument("--delay", default="0", metavar="MS[,MS...]",
                    help="delays per request to run at (default 0): the emulator's delay fault for orvocli and "
                         "the floor, a delaying proxy in front of rclone serve")
    ap.add_argument("--floor-delays", default="0", metavar="MS[,MS...]",
                    help="delays at which the sequential floor client runs (default 0; at a delay it takes "
                         "calls x delay)")
    ap.add_argument("--raw-rate", default=None, metavar="UP,DOWN",
                    help="raw byte rate in MiB/s for the pipelined floor (default: measured with curl and nginx)")
    ap.add_argument("--rclone-arg", action="append", default=[], metavar="ARG",
                    help="an extra argument of every rclone copy (repeatable), e.g. --rclone-arg=--multi-thread-streams=8")
    ap.add_argument("--proxy-always", action="store_true",
                    help="rclone through the delaying proxy at 0 ms too (to see the proxy's own cost)")
    o = parse_common(ap)
    o.variant_env = parse_env(o.variant_env or ["ORVO_VERIFY=0"])
    o.delays = parse_ms(o.delay, "--delay")
    o.floor_delays = parse_ms(o.floor_delays, "--floor-delays")
    if o.raw_rate:
        try:
            up, down = (float(x) for x in o.raw_rate.split(","))
            o.raw_rate = {"up": up, "down": down}
        except ValueError:
            raise SystemExit("--raw-rate wants UP,DOWN in MiB/s, e.g. 2000,2500")
    shapes = []
    for s in o.shapes.split(","):
        for n in ALIASES.get(s.strip(), [s.strip()]):
            if n not in SHAPES:
                raise SystemExit("unknown shape %r" % n)
            shapes.append(n)
    tools = [t.strip() for t in o.tools.split(",") if t.strip()]
    for t in tools:
        if t not in TOOLS:
            raise SystemExit("unknown tool %r" % t)
    skipped = {}
    if "rclone" in tools and not shutil.which("rclone"):
        skipped["rclone"] = "rclone not installed"
    if "raw" in tools and not (nginx_binary() and shutil.which("curl")):
        skipped["raw"] = "nginx or curl not installed"
    tools = [t for t in tools if t not in skipped]
    variant_shapes = o.variant_shapes.split(",") if o.variants else []
    if not os.access(TIME, os.X_OK):
        raise SystemExit("%s is missing (Debian package time): it measures each client's peak memory" % TIME)

    def stop_all(*_):
        raise SystemExit("interrupted")
    signal.signal(signal.SIGTERM, stop_all)
    shaped = shape_loopback(o.link_rate) if o.link_rate else False
    try:
        run_all(o, shapes, tools, skipped, variant_shapes)
    finally:
        if shaped:
            subprocess.run([tc_binary(), "qdisc", "del", "dev", "lo", "root"], check=False)


def tc_binary():
    return shutil.which("tc") or "/usr/sbin/tc"


def shape_loopback(rate):
    """Puts a token bucket of RATE on the loopback link; refuses when one is there already."""
    tc = tc_binary()
    shown = subprocess.run([tc, "qdisc", "show", "dev", "lo"], capture_output=True, text=True)
    if shown.returncode != 0:
        raise SystemExit("--link-rate needs tc (Debian package iproute2): %s" % shown.stderr.strip())
    if "noqueue" not in shown.stdout:
        raise SystemExit("--link-rate: the loopback link has a queue discipline already: %s" % shown.stdout.strip())
    # The bucket holds at least one loopback packet (64 KiB).
    added = subprocess.run([tc, "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", "1mb",
                            "latency", "50ms"], capture_output=True, text=True)
    if added.returncode != 0:
        raise SystemExit("--link-rate %s: tc refused (root is needed): %s" % (rate, added.stderr.strip()))
    return True


def run_all(o, shapes, tools, skipped, variant_shapes):

    base = tempfile.mkdtemp(prefix="orvo-transfer-bench.", dir=o.work)
    rep = Report()
    started = time.strftime("%Y-%m-%d %H:%M:%S")
    result = {"started": started, "cores": os.cpu_count(), "loadavg_start": os.getloadavg(), "options": {
        "shapes": shapes, "tools": tools, "rounds": o.rounds, "workers": o.workers, "size_scale": o.size_scale,
        "count_scale": o.count_scale, "env": o.env, "variants": o.variants, "variant_env": o.variant_env,
        "variant_shapes": variant_shapes, "pty_variant": o.variants and not o.no_pty, "link_rate": o.link_rate,
        "delays_ms": o.delays, "floor_delays_ms": o.floor_delays, "proxy_always": o.proxy_always},
        "versions": versions(o), "skipped": skipped, "shapes": []}
    rep("orvocli transfer benchmark, %s; %d cores; %d round(s); %d workers; size scale %g, count scale %g" % (
        started, result["cores"], o.rounds, o.workers, o.size_scale, o.count_scale))
    rep("delay per request: %s ms (orvocli and the floor: the emulator's delay fault on every request; rclone: "
        "a delaying proxy in front of serve webdav%s)" % (
            ", ".join(str(d) for d in o.delays), ", also at 0 ms" if o.proxy_always else ", none at 0 ms"))
    rep("load average at start: %.2f %.2f %.2f" % result["loadavg_start"])
    if o.link_rate:
        rep("loopback link shaped to %s for every tool (tc tbf)" % o.link_rate)
    for k, v in result["versions"].items():
        rep("  %-8s %s" % (k, v))
    for t, why in skipped.items():
        rep("  %s left out: %s" % (t, why))
    if o.env:
        rep("  orvocli environment added: %s" % " ".join("%s=%s" % kv for kv in o.env.items()))
    if variant_shapes:
        rep("  variants on %s: \"orvocli without\" adds %s; \"orvocli pty\" %s" % (
            ",".join(variant_shapes), " ".join("%s=%s" % kv for kv in o.variant_env.items()),
            "is left out" if o.no_pty else "has its stderr on a pseudo-terminal"))

    def save():
        return save_results(o.out, "transfer", started, result, rep)
    try:
        raw_rate = o.raw_rate
        if raw_rate:
            rep("raw rate for the pipelined floor: up %.0f, down %.0f MiB/s (given)" % (raw_rate["up"], raw_rate["down"]))
        elif any(o.delays) and "raw" not in skipped:
            log("measuring the raw rate for the pipelined floor")
            raw_rate, how = calibrate_raw(o, base)
            rep("raw rate for the pipelined floor: " + ("up %.0f, down %.0f MiB/s (%s)" % (
                raw_rate["up"], raw_rate["down"], how) if raw_rate else "not measured (%s)" % how))
        result["raw_rate_mib_s"] = raw_rate
        for name in shapes:
            shape = Shape(name, o.size_scale, o.count_scale)
            work = os.path.join(base, name)
            tree = os.path.join(work, "src")
            log("[%s] making the tree: %s" % (name, shape.describe()))
            make_tree(tree, shape)
            hashes = tree_hashes(tree)
            counted = {}  # direction: (API, storage) calls of the floor client, once it ran
            for delay in o.delays:
                ctx = Ctx(o, shape, tree, hashes, work, delay)
                plan = []  # (label, callable) in the order of a round
                for t in tools:
                    if t == "orvocli":
                        plan.append(("orvocli", lambda: run_orvocli(ctx, {})))
                        if name in variant_shapes:
                            plan.append(("orvocli without", lambda: run_orvocli(ctx, {"env": o.variant_env})))
                            if not o.no_pty:
                                plan.append(("orvocli pty", lambda: run_orvocli(ctx, {"pty": True})))
                    elif t == "rclone":
                        plan.append(("rclone", lambda: run_rclone(ctx)))
                    elif t == "raw" and delay == 0:  # undelayed: the limit of the bytes themselves
                        plan.append(("raw", lambda: run_raw(ctx)))
                        if name in BIG and shutil.which("sha1sum"):
                            plan.append(("sha1sum", lambda: run_sha1sum(ctx)))
                    elif t == "floor" and name in SMALL and delay in o.floor_delays:
                        plan.append(("floor", lambda: run_floor(ctx)))
                runs = {label: {"up": [], "down": []} for label, _ in plan}
                pfloor = pipelined_floor(o, shape, delay, counted, raw_rate) if delay else None
                rep("")
                rep("== %s: %s%s" % (shape.name, shape.describe(),
                                     "; delay %d ms on every request" % delay if len(o.delays) > 1 or delay else ""))

                def record(rnd, label, out):
                    for direction in ("up", "down"):
                        r = out.get(direction) or {"ok": False, "error": "not run"}
                        r["round"] = rnd
                        runs[label][direction].append(r)
                        rep(run_line(name, rnd, o.rounds, label, direction, r, pfloor and pfloor[direction]))
                loads = run_rounds(o.rounds, plan, record,
                                   lambda label, error: {d: {"ok": False, "error": error} for d in ("up", "down")})
                for direction in ("up", "down"):
                    clean = [r for r in runs.get("floor", {}).get(direction, []) if r.get("ok")]
                    if clean and direction not in counted:
                        counted[direction] = (clean[0]["api_calls"], clean[0]["storage_calls"])
                res = report_shape(rep, o, shape, runs, variant_shapes, delay, pfloor)
                res["loadavg_rounds"] = loads
                res["runs"] = runs
                result["shapes"].append(res)
                save()
            shutil.rmtree(work, ignore_errors=True)
        per_file = report_per_file(rep, result["shapes"])
        result["per_file_targets"] = per_file
        report_end(rep, [t for s in result["shapes"] for t in s["targets"]] + per_file, "shape", result, save,
                   ["* downloads: the log's took_ms ends when the answer starts streaming, so in flight undercounts there"])
    finally:
        clean_up(base, o.keep)


def run_rounds(rounds, plan, record, failed):
    """Runs each (label, fn) of plan in order, round after round, and hands record(round, label,
    out) what fn returned, or failed(label, error) when it raised: a tool that cannot run spoils
    its own lines only. Returns the load averages at the start of each round."""
    loads = []
    for rnd in range(1, rounds + 1):
        loads.append(os.getloadavg())
        for label, fn in plan:
            try:
                out = fn()
            except Exception as e:
                out = failed(label, "%s: %s" % (type(e).__name__, e))
            record(rnd, label, out)
    return loads


def save_results(out, prefix, started, result, rep):
    """Writes OUT/PREFIX-DATE-TIME.json and .txt (the report so far); returns their stem, or None
    without OUT."""
    result["loadavg_end"] = os.getloadavg()
    if out:
        os.makedirs(out, exist_ok=True)
        stem = os.path.join(out, prefix + "-" + started.replace(" ", "-").replace(":", ""))
        with open(stem + ".json", "w") as f:
            json.dump(result, f, indent=1)
        with open(stem + ".txt", "w") as f:
            f.write("\n".join(rep.lines) + "\n")
        return stem


def report_end(rep, targets, where, result, save, notes=()):
    """The closing lines: the targets met and missed (each missed one named by its `where` key,
    delay and direction), the notes, the load average; then the results saved."""
    met = sum(1 for t in targets if t["met"])
    missed = [t for t in targets if t["met"] is False]
    rep("")
    rep("targets: %d met, %d missed, %d not measured" % (met, len(missed), len(targets) - met - len(missed)))
    for t in missed:
        rep("  missed: %s %d ms %s %s" % (t[where], t["delay_ms"], t["direction"], t["target"]))
    for n in notes:
        rep(n)
    result["loadavg_end"] = os.getloadavg()
    rep("load average at end: %.2f %.2f %.2f" % result["loadavg_end"])
    stem = save()
    if stem:
        log("results: %s.txt and %s.json" % (stem, stem))


def clean_up(base, keep):
    """Stops every server still running; removes the scratch folder unless it is to be kept."""
    for s in list(SERVERS):
        s.stop()
    if not keep:
        shutil.rmtree(base, ignore_errors=True)
    else:
        log("scratch kept in", base)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "_floor":
        floor_client(sys.argv[2:])
    else:
        main()
