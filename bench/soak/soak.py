#!/usr/bin/env python3
"""Soak test (not run in CI; see README.md beside this file).

For a given time, random `orvocli cp` and `orvocli sync` runs between a local tree and
an orvo-emulator, with faults armed before runs, the client killed (kill -9) in the middle
of runs and the emulator killed (kill -9, sometimes SIGTERM) and restarted on the same data
folder, while the local tree and the remote folders change between runs. After every run
the invariants are checked: nothing corrupted (no complete file, remote or local, whose
content is no version that file ever had; no run that exits 0 with a file it was asked to
move not matching), nothing lost (after a clean re-run the destination equals the source;
no file that a sync without --delete found on both sides is gone), and after clean re-runs
no temporary file of ours is left.

  soak.py --orvocli BIN/orvocli --emulator BIN/orvo-emulator [--minutes 10] [--seed N] [--out DIR]

The seed (printed) fixes every choice the soak makes: operations, workers, faults, kill
moments (as a share of the run's expected length), tree changes. Standard library only.
"""
import argparse, collections, hashlib, json, os, random, re, shutil, signal, stat, subprocess, sys, tempfile, time
import urllib.error, urllib.request

MiB = 1024 * 1024
KiB = 1024
PART = 15 * MiB   # upload parts
RANGE = 20 * MiB  # download ranges

OPS = ("cp-up", "cp-down", "sync-up", "sync-down")
OP_WEIGHTS = (25, 20, 30, 25)
WORKERS = (1, 2, 3, 4, 8, 16)
REMOTE_T, REMOTE_S = "/t", "/s"

# Our temporary files: a download's beside its target, a sync replacement's beside the old file.
LOCAL_TEMP = re.compile(r"^\..+\.orvocli-[A-Za-z0-9]{6}$")
REMOTE_TEMP = re.compile(r"^\.(.+)\.orvocli-sync$")

API_PATHS = ("", "/v2/file/", "/v2/file/list", "/v2/file/get", "/v2/file/create", "/v2/file/complete",
             "/v2/file/get_upload_url", "/v2/file/get_download_url", "/v2/file/list_uploaded_parts",
             "/v2/file/move", "/v2/file/delete")
STORAGE_PATHS = ("", "/_storage/up/", "/_storage/dl/")
API_ERRORS = ((500, "InternalError"), (503, "ServiceUnavailable"), (429, "TooManyRequests"),
              (502, "BadGateway"), (400, "InvalidParameter"), (404, "NotFound.File"),
              (409, "AlreadyExist.File"), (403, "ForbiddenNoPermission"))
BAD_KINDS = ("wrong_types", "array", "string", "number", "null", "invalid_json", "truncated", "huge", "empty")
FAULT_KINDS = ("expire_links", "cut_downloads", "api_error", "gateway_error", "storage_error",
               "drop_connections", "delay", "bad_answer")


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def now_stamp():
    return time.strftime("%Y-%m-%d %H:%M:%S")


def human(n):
    if n >= MiB:
        return ("%.1f MiB" % (n / MiB)).replace(".0 ", " ")
    if n >= KiB:
        return ("%.1f KiB" % (n / KiB)).replace(".0 ", " ")
    return "%d B" % n


def sha1_hex(data):
    return hashlib.sha1(data).hexdigest().upper()


def blocks_of(data):
    """SHA-1 of each MiB: which version each MiB of a bad file came from."""
    return [hashlib.sha1(data[i:i + MiB]).hexdigest()[:12] for i in range(0, len(data), MiB)]


def tail_text(path, n=40):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
        return lines[-n:]
    except OSError:
        return []


def spans(ids):
    """[0,1,2,5] -> '0-2,5'"""
    out, start, prev = [], None, None
    for i in ids:
        if start is None:
            start = prev = i
        elif i == prev + 1:
            prev = i
        else:
            out.append("%d" % start if start == prev else "%d-%d" % (start, prev))
            start = prev = i
    if start is not None:
        out.append("%d" % start if start == prev else "%d-%d" % (start, prev))
    return ",".join(out)


# ---------------------------------------------------------------- the emulator

def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            k, v = line.split("=", 1)
            if len(v) >= 2 and v[0] == v[-1] and v[0] in "'\"":
                v = v[1:-1]
            env[k] = v
    return env


class Emulator:
    """One orvo-emulator process on a data folder, restarted on the same folder and port."""

    def __init__(self, binary, data, logpath):
        self.binary, self.data, self.logpath = binary, data, logpath
        self.port = 0
        self.proc = None
        self.env = {}
        self.port_changes = 0
        self.unexpected = []  # (when, status, log tail) of ends we did not cause

    def start(self):
        envfile = os.path.join(self.data, "emulator.env")
        for attempt in range(2):
            try:
                os.remove(envfile)
            except FileNotFoundError:
                pass
            logf = open(self.logpath, "ab")
            self.proc = subprocess.Popen([self.binary, "--data", self.data, "--listen", "127.0.0.1:%d" % self.port],
                                         stdin=subprocess.DEVNULL, stdout=logf, stderr=subprocess.STDOUT,
                                         start_new_session=True)
            logf.close()
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if os.path.exists(envfile) and self.proc.poll() is None:
                    env = read_env(envfile)
                    if env.get("ORVO_ENDPOINT"):
                        port = int(env["ORVO_ENDPOINT"].rsplit(":", 1)[1])
                        if self.port and port != self.port:
                            self.port_changes += 1
                        self.port, self.env = port, env
                        if self.wait_health():
                            return
                if self.proc.poll() is not None:
                    break
                time.sleep(0.02)
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            if self.port == 0:
                break
            log("soak: the emulator did not start on port %d again; taking a new port" % self.port)
            self.port = 0
        raise RuntimeError("the emulator does not start: %s" % " | ".join(tail_text(self.logpath, 5)))

    def wait_health(self):
        for _ in range(200):
            try:
                self.control("GET", "/_emulator/health")
                return True
            except (OSError, urllib.error.URLError):
                if self.proc.poll() is not None:
                    return False
                time.sleep(0.02)
        return False

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def control(self, method, path, body=None, timeout=10):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url(path), data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data else {})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"{}")

    def signal(self, sig):
        if self.alive():
            os.kill(self.proc.pid, sig)

    def stop_wait(self, sig, grace=20.0):
        """Sends sig and waits for the end; a SIGTERM not obeyed within grace gets kill -9.
        Returns the seconds it took and whether the grace ran out."""
        t0 = time.monotonic()
        self.signal(sig)
        try:
            self.proc.wait(timeout=grace)
            return time.monotonic() - t0, False
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return time.monotonic() - t0, True

    def ensure_up(self):
        """Restarts the emulator when it ended without our doing; returns False then."""
        if self.alive():
            return True
        if self.proc is not None:
            self.unexpected.append((now_stamp(), self.proc.returncode, tail_text(self.logpath, 15)))
        self.start()
        return False

    def quiet(self, settle_ms=0):
        """Waits until no request of a killed client is still being answered: the request count
        stays the same for a moment (a delayed request lands after its delay)."""
        time.sleep(settle_ms / 1000.0)
        last = None
        for _ in range(50):
            try:
                total = self.control("GET", "/_emulator/stats")["total"]
            except (OSError, urllib.error.URLError, KeyError, ValueError):
                return
            if total == last:
                return
            last = total
            time.sleep(0.25)

    def close(self):
        if self.alive():
            self.stop_wait(signal.SIGTERM, grace=20)


# ---------------------------------------------------------------- the local tree

class Tree:
    """The local source tree and every version each of its files ever had."""

    def __init__(self, root, rng, nfiles, nbig):
        self.root, self.rng = root, rng
        self.files = {}     # rel -> sha1 (upper-case hex) of its content now
        self.versions = collections.defaultdict(dict)  # rel -> sha1 -> {"v", "size", "how", "blocks"}
        self.dirs = ["", "a", "a/b", "a/b/c", "docs", "media", "x y", "deep/er/still"]
        self.next_name = 0
        self.next_dir = 0
        self.deleted = []   # names deleted, sometimes made again
        self.pool = rng.randbytes(4 * MiB)
        for d in self.dirs:
            os.makedirs(os.path.join(root, d), exist_ok=True)
        bigs = [PART, PART + 1, RANGE, RANGE + 1, 2 * PART + 7, 3 * PART - 5, 31 * MiB + 12345, 47 * MiB + 3]
        rng.shuffle(bigs)
        for i in range(nbig):
            self.write(self.new_name(".bin"), bigs[i % len(bigs)], "new")
        for _ in range(nfiles - nbig):
            self.write(self.new_name(), self.random_size(), "new")
        # names beyond plain ASCII
        self.write("x y/ü-ñ 名前.dat", 3000, "new")
        self.write("docs/with space.txt", 0, "new")

    def random_size(self):
        r = self.rng.random()
        if r < 0.08:
            return 0
        if r < 0.45:
            return self.rng.randint(1, 4 * KiB)
        if r < 0.75:
            return self.rng.randint(4 * KiB, 256 * KiB)
        if r < 0.93:
            return self.rng.randint(256 * KiB, 3 * MiB)
        if r < 0.97:
            return self.rng.randint(3 * MiB, 8 * MiB)
        return self.rng.randint(PART - MiB, 2 * PART + MiB)

    def new_name(self, ext=None):
        self.next_name += 1
        d = self.rng.choice(self.dirs)
        name = "f%04d%s" % (self.next_name, ext or self.rng.choice((".bin", ".txt", ".dat", "")))
        return (d + "/" if d else "") + name

    def content(self, rel, size):
        ver = len(self.versions[rel]) + 1
        if size <= 64 * KiB:
            return self.rng.randbytes(size)
        out = bytearray()
        blk = 0
        while len(out) < size:
            head = ("<%s v%d MiB %d>" % (rel, ver, blk)).encode()
            off = self.rng.randrange(0, len(self.pool) - MiB)
            chunk = head + self.pool[off:off + MiB - len(head)]
            out += chunk[:size - len(out)]
            blk += 1
        return bytes(out)

    def remember(self, rel, data, how):
        sha = sha1_hex(data)
        self.files[rel] = sha
        if sha not in self.versions[rel]:
            self.versions[rel][sha] = {"v": len(self.versions[rel]) + 1, "size": len(data), "how": how,
                                       "blocks": blocks_of(data) if len(data) > MiB else None}
        return sha

    def write(self, rel, size, how, data=None):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if data is None:
            data = self.content(rel, size)
        with open(path, "wb") as f:
            f.write(data)
        return self.remember(rel, data, how)

    def read(self, rel):
        with open(os.path.join(self.root, rel), "rb") as f:
            return f.read()

    def size_of(self, rel):
        return self.versions[rel][self.files[rel]]["size"]

    def mutate(self, n, focus=()):
        """n random changes; returns their descriptions. focus: files to patch first, keeping
        their size (big files whose upload was just cut short)."""
        done = []
        for rel in focus:
            done.append("patch-after-cut " + rel + self.patch(rel, self.rng.random() < 0.5))
        for _ in range(n):
            kind = self.rng.choices(("new", "delete", "same-size", "patch", "patch-mtime", "resize",
                                     "append", "truncate", "mtime", "new-dir", "again"),
                                    (20, 12, 10, 12, 6, 8, 6, 5, 6, 3, 4))[0]
            names = sorted(self.files)
            if kind in ("delete", "same-size", "patch", "patch-mtime", "resize", "append", "truncate", "mtime") \
                    and len(names) < 20:
                kind = "new"
            if kind == "again" and not self.deleted:
                kind = "new"
            if kind == "new":
                rel = self.new_name()
                self.write(rel, self.random_size(), "new")
            elif kind == "new-dir":
                self.next_dir += 1
                d = self.rng.choice(self.dirs)
                nd = (d + "/" if d else "") + "n%03d" % self.next_dir
                self.dirs.append(nd)
                os.makedirs(os.path.join(self.root, nd), exist_ok=True)
                rel = nd + "/f%04d.bin" % (self.next_name + 1)
                self.next_name += 1
                self.write(rel, self.random_size(), "new")
            elif kind == "again":
                rel = self.deleted.pop(self.rng.randrange(len(self.deleted)))
                if os.path.isdir(os.path.dirname(os.path.join(self.root, rel))):
                    self.write(rel, self.random_size(), "made again")
            else:
                # big files are picked more often than their share: they carry parts and ranges
                # big files are picked more often for changes: they carry parts and ranges
                bigger = [r for r in names if self.size_of(r) > 2 * MiB]
                big_first = kind != "delete" and bigger and self.rng.random() < 0.3
                rel = self.rng.choice(bigger if big_first else names)
                path = os.path.join(self.root, rel)
                data = self.read(rel)
                size = len(data)
                if kind == "delete":
                    os.remove(path)
                    del self.files[rel]
                    self.deleted.append(rel)
                elif kind == "same-size":
                    self.write(rel, size, kind)
                elif kind in ("patch", "patch-mtime"):
                    if size == 0:
                        self.write(rel, self.rng.randint(1, 100), "resize")
                        kind = "resize"
                    else:
                        rel += self.patch(rel, kind == "patch-mtime")
                elif kind == "resize":  # a big file stays big
                    self.write(rel, self.rng.randint(PART - MiB, 3 * PART) if size > PART else self.random_size(), kind)
                elif kind == "append":
                    extra = self.rng.randbytes(self.rng.randint(1, 2 * MiB if size > PART else 64 * KiB))
                    with open(path, "ab") as f:
                        f.write(extra)
                    self.remember(rel, data + extra, kind)
                elif kind == "truncate":
                    keep = self.rng.randrange(size) if size else 0
                    os.truncate(path, keep)
                    self.remember(rel, data[:keep], kind)
                elif kind == "mtime":
                    t = time.time() - self.rng.randint(0, 86400)
                    os.utime(path, (t, t))
            done.append("%s %s" % (kind, rel))
        return done

    def patch(self, rel, keep_mtime):
        """Overwrites one span of a file in place (the same inode), keeping its size; with
        keep_mtime the modification time is put back, so that only the change time tells."""
        path = os.path.join(self.root, rel)
        data = self.read(rel)
        st = os.stat(path)
        off = self.rng.randrange(len(data))
        n = min(len(data) - off, self.rng.randint(1, 64 * KiB))
        patch = self.rng.randbytes(n)
        if patch == data[off:off + n]:
            patch = bytes(b ^ 0xFF for b in patch)
        with open(path, "r+b") as f:
            f.seek(off)
            f.write(patch)
        if keep_mtime:
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        self.remember(rel, data[:off] + patch + data[off + n:], "patch-mtime" if keep_mtime else "patch")
        return " (MiB %d%s)" % (off // MiB, ", modification time kept" if keep_mtime else "")

    def total(self):
        return sum(self.versions[r][s]["size"] for r, s in self.files.items())


# ---------------------------------------------------------------- local and remote states

class Hasher:
    """SHA-1 of local files, remembered by inode, size and times (ctime changes on any write)."""

    def __init__(self):
        self.cache = {}
        self.hashed_bytes = 0

    def sha(self, path, st):
        key = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        hit = self.cache.get(path)
        if hit and hit[0] == key:
            return hit[1]
        h = hashlib.sha1()
        with open(path, "rb") as f:
            while True:
                b = f.read(4 * MiB)
                if not b:
                    break
                h.update(b)
        self.hashed_bytes += st.st_size
        sha = h.hexdigest().upper()
        self.cache[path] = (key, sha)
        return sha

    def scan(self, root):
        """(files {rel: (sha, size)}, our temporaries [rel], other entries [rel kind])."""
        files, temps, others = {}, [], []
        if not os.path.isdir(root):
            return files, temps, others
        for d, subdirs, names in os.walk(root):
            for s in list(subdirs):
                if os.path.islink(os.path.join(d, s)):
                    others.append(os.path.relpath(os.path.join(d, s), root) + " (link to a folder)")
            for n in names:
                p = os.path.join(d, n)
                rel = os.path.relpath(p, root)
                try:
                    st = os.lstat(p)
                except FileNotFoundError:
                    continue
                if not stat.S_ISREG(st.st_mode):
                    others.append(rel + " (not a regular file)")
                elif LOCAL_TEMP.match(n):
                    temps.append(rel)
                else:
                    files[rel] = (self.sha(p, st), st.st_size)
        return files, temps, others


class Remote:
    """One listing of a remote folder: files by path below it."""

    def __init__(self):
        self.files = {}      # rel -> record (the last one of a name that repeats)
        self.dups = {}       # rel -> [file ids] for names that repeat in a folder
        self.temps = {}      # rel -> record of a .NAME.orvocli-sync

    def complete(self):
        return {r: rec for r, rec in self.files.items() if rec.get("content_hash") and rec.get("status") == "available"}


def target_of(rel):
    """The file a temporary name stands for: a/.x.orvocli-sync -> a/x."""
    d, n = os.path.split(rel)
    m = REMOTE_TEMP.match(n)
    return os.path.join(d, m.group(1)) if m else rel


# ---------------------------------------------------------------- the soak

class Soak:
    def __init__(self, o):
        self.o = o
        self.seed = o.seed
        self.work = o.work
        self.plan_rng = random.Random("%d/plan" % self.seed)
        self.tree_rng = random.Random("%d/tree" % self.seed)
        self.remote_rng = random.Random("%d/remote" % self.seed)
        self.home = os.path.join(self.work, "home")
        self.tree_dir = os.path.join(self.work, "tree")
        self.down_root = os.path.join(self.work, "down")
        self.down_dir = os.path.join(self.down_root, "t")   # `cp 1:/t @down` into an existing folder
        self.mirror_dir = os.path.join(self.work, "mirror")
        self.runs_dir = os.path.join(self.work, "runs")
        self.diag_dir = os.path.join(self.work, "diag")
        for d in (self.home, self.tree_dir, self.down_root, self.mirror_dir, self.runs_dir, self.diag_dir):
            os.makedirs(d, exist_ok=True)
        self.emu = Emulator(o.emulator, os.path.join(self.work, "emu"), os.path.join(self.work, "emulator.log"))
        self.hasher = Hasher()
        self.tree = None
        self.remote = {REMOTE_T: Remote(), REMOTE_S: Remote()}
        self.local = {"down": ({}, [], []), "mirror": ({}, [], [])}
        self.extra_versions = collections.defaultdict(set)  # rel -> sha1 of remote files we wrote with touch
        # how long a run takes: a start-up time per operation plus the bytes it has to move at a rate,
        # both learnt from the runs so far; kill moments are drawn within that span
        self.base = {op: 0.05 for op in OPS}
        self.rate = 200.0 * MiB
        self.opno = 0
        self.current = None   # the operation being checked: for the violation records
        self.c = collections.Counter()
        self.exits = collections.defaultdict(collections.Counter)
        self.fault_kinds = collections.Counter()
        self.violations = []
        self.findings = []
        self.seen = set()
        self.ops_log = None
        self.term_secs = []   # how long the emulator took to end on SIGTERM

    # ---------------------------------------------------------------- running orvocli

    def client_env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LANG": "C.UTF-8"}
        env.update(self.emu.env)
        return env

    def run(self, args, kill_at=None, emu_kill=None, timeout=None, name="helper"):
        """Runs orvocli; kill_at: seconds after the start to kill -9 the client; emu_kill:
        (seconds, signal, pause) to stop the emulator and start it again after pause."""
        timeout = timeout or self.o.run_timeout
        out = os.path.join(self.runs_dir, name + ".out")
        err = os.path.join(self.runs_dir, name + ".err")
        with open(out, "wb") as fo, open(err, "wb") as fe:
            p = subprocess.Popen([self.o.orvocli] + args, stdin=subprocess.DEVNULL, stdout=fo, stderr=fe,
                                 env=self.client_env(), cwd=self.work)
        t0 = time.monotonic()
        killed = hung = False
        emu_state, emu_down_at, emu_info = "up", None, {}
        while True:
            rc = p.poll()
            t = time.monotonic() - t0
            if emu_kill and emu_state == "up" and t >= emu_kill[0] and rc is None:
                self.emu.signal(emu_kill[1])
                emu_state, emu_info["at"] = "stopping", round(t, 3)
            if emu_state == "stopping":
                if not self.emu.alive():
                    emu_state, emu_down_at = "down", t
                    emu_info["ended_after"] = round(t - emu_info["at"], 3)
                    if emu_kill[1] == signal.SIGTERM:
                        self.term_secs.append(t - emu_info["at"])
                elif t - emu_info["at"] > 20:
                    self.finding("emulator", "the emulator did not end within 20 s of SIGTERM (kill -9 sent)")
                    self.emu.proc.kill()
            if emu_state == "down" and t - emu_down_at >= emu_kill[2]:
                self.emu.start()
                emu_state = "restarted"
            if rc is not None and emu_state in ("up", "restarted"):
                break
            if rc is None and kill_at is not None and not killed and t >= kill_at:
                p.kill()
                killed = True
            if rc is None and t > timeout:
                p.kill()
                hung = True
            time.sleep(0.01)
        p.wait()
        if emu_kill and emu_state == "up":
            emu_info = {}  # the run ended before the moment came
        return {"rc": p.returncode, "killed": killed and p.returncode == -signal.SIGKILL, "hung": hung,
                "secs": round(time.monotonic() - t0, 3), "out": out, "err": err, "emu": emu_info}

    def helper(self, args, tries=4):
        """A fault-free helper run (listing, rm, touch); tried again while the emulator comes back."""
        for i in range(tries):
            self.emu.ensure_up()
            r = self.run(args, timeout=120)
            self.c["helper runs"] += 1
            with open(r["out"], "rb") as f:
                r["text"] = f.read().decode("utf-8", "replace")
            if r["rc"] == 0:
                return r
            if '"NotFound.File"' in r["text"] or "No such file or directory" in r["text"]:
                return r
            time.sleep(0.5 * (i + 1))
        return r

    def list_remote(self, top):
        r = self.helper(["tree", "--json", "1:" + top])
        rem = Remote()
        if r["rc"] != 0:
            if "NotFound" in r["text"] or "No such file" in r["text"]:
                return rem  # the folder is not there (yet)
            raise RuntimeError("listing %s failed (status %s): %s" % (top, r["rc"], r["text"][-500:]))
        doc = json.loads(r["text"])

        def walk(node, prefix):
            names = collections.defaultdict(list)
            for ch in node.get("children") or []:
                names[ch["name"]].append(ch)
            for name, recs in names.items():
                rel = prefix + name
                if len(recs) > 1:
                    rem.dups[rel] = [x.get("file_id") for x in recs]
                for ch in recs:
                    if ch.get("type") == "folder":
                        walk(ch, rel + "/")
                    elif REMOTE_TEMP.match(name):
                        rem.temps[rel] = ch
                    else:
                        rem.files[rel] = ch
        walk(doc, "")
        return rem

    # ---------------------------------------------------------------- recording

    def record(self, kind, what, path="", **more):
        key = (kind, path, what)
        if key in self.seen:
            return
        self.seen.add(key)
        v = {"kind": kind, "seed": self.seed, "op": self.current, "path": path, "what": what}
        v.update(more)
        self.violations.append(v)
        log("soak: %s %s: %s" % (kind.upper(), path, what))

    def finding(self, kind, what, **more):
        key = (kind, what)
        if key in self.seen:
            return
        self.seen.add(key)
        f = {"kind": kind, "seed": self.seed, "op": self.current, "what": what}
        f.update(more)
        self.findings.append(f)
        log("soak: finding (%s): %s" % (kind, what))

    def known(self, rel, sha):
        rel = target_of(rel)
        self.c["files compared"] += 1
        return sha in self.tree.versions.get(rel, {}) or sha in self.extra_versions.get(rel, ())

    def describe(self, rel, data):
        """Which version each MiB of data matches."""
        rel = target_of(rel)
        vers = self.tree.versions.get(rel, {})
        if not vers:
            return "%s; the path never had a version" % human(len(data))
        have = ["v%d %s %s (%s)" % (x["v"], sha[:12], human(x["size"]), x["how"]) for sha, x in vers.items()]
        text = "%s; versions: %s" % (human(len(data)), ", ".join(have))
        if len(data) > MiB:
            mine = blocks_of(data)
            by = collections.defaultdict(list)
            for i, b in enumerate(mine):
                who = [("v%d" % x["v"]) for x in vers.values() if x["blocks"] and i < len(x["blocks"])
                       and x["blocks"][i] == b]
                by["/".join(who) or "none"].append(i)
            text += "; MiB blocks: " + "; ".join("%s of %s" % (spans(ix), w) for w, ix in by.items())
        return text

    # ---------------------------------------------------------------- faults and trouble

    def random_faults(self):
        rng = self.plan_rng
        body = {}
        for kind in rng.sample(FAULT_KINDS, rng.choice((1, 1, 2, 2, 3))):
            count = rng.randint(1, 4)
            skip = rng.choice((0, 0, 0, 1, 2, 4))
            if kind in ("expire_links", "storage_error", "cut_downloads"):
                f = {"count": count, "skip": skip,
                     "path": "/_storage/dl/" if kind == "cut_downloads" else rng.choice(STORAGE_PATHS)}
                if kind == "storage_error":
                    f["status"] = rng.choice((500, 502, 503, 504))
            elif kind == "api_error":
                status, code = rng.choice(API_ERRORS)
                f = {"count": min(count, 3), "skip": skip, "status": status, "code": code,
                     "path": rng.choice(API_PATHS)}
            elif kind == "gateway_error":
                f = {"count": min(count, 2), "skip": skip, "status": rng.choice((502, 503, 504)),
                     "message": "soak gateway error", "path": rng.choice(API_PATHS)}
            elif kind == "drop_connections":
                f = {"count": min(count, 3), "skip": skip, "path": rng.choice(API_PATHS + STORAGE_PATHS[1:])}
            elif kind == "delay":
                f = {"count": count, "skip": skip, "ms": rng.choice((50, 200, 800, 2000)),
                     "path": rng.choice(API_PATHS + STORAGE_PATHS[1:])}
            else:
                f = {"count": min(count, 2), "skip": skip, "kind": rng.choice(BAD_KINDS),
                     "path": rng.choice(API_PATHS[1:])}
            body[kind] = f
        return body

    def arm(self, faults):
        self.emu.control("DELETE", "/_emulator/faults")
        if faults:
            self.emu.control("POST", "/_emulator/faults", faults)
            for k, f in faults.items():
                self.fault_kinds[k] += f["count"]
                self.c["faults armed"] += f["count"]

    def disarm(self, faults, restarted):
        """Clears the faults; counts those that fired (unknown after a restart: all were lost)."""
        try:
            state = self.emu.control("GET", "/_emulator/faults")
            self.emu.control("DELETE", "/_emulator/faults")
        except (OSError, urllib.error.URLError):
            return None
        if not faults or restarted:
            return None
        fired = 0
        for k, f in faults.items():
            fired += f["count"] - state.get(k, {}).get("count", 0)
        self.c["faults fired"] += fired
        return fired

    # ---------------------------------------------------------------- one operation

    def command(self, op, workers, delete):
        d = ["--delete"] if delete else []
        if op == "cp-up":
            return ["cp", "-c=%d" % workers, "@" + self.tree_dir, "1:" + REMOTE_T]
        if op == "cp-down":
            return ["cp", "-c=%d" % workers, "1:" + REMOTE_T, "@" + self.down_root]
        if op == "sync-up":
            return ["sync", "-c", str(workers)] + d + ["@" + self.tree_dir, "1:" + REMOTE_S]
        return ["sync", "-c", str(workers)] + d + ["1:" + REMOTE_S, "@" + self.mirror_dir]

    def operation(self, op, workers, delete, faults=None, kill_frac=None, emu_kill=None, clean=False):
        self.opno += 1
        args = self.command(op, workers, delete)
        pending = self.pending(op)
        est = self.base[op] + pending / self.rate
        kill_at = None if kill_frac is None else round(0.01 + kill_frac * est, 3)
        emu = None
        if emu_kill:
            frac, sig, pause = emu_kill
            emu = (round(0.01 + frac * est, 3), sig, pause)
        self.current = {"n": self.opno, "op": op, "command": "orvocli " + " ".join(args), "clean": clean,
                        "bytes_to_move": pending, "expected_secs": round(est, 3),
                        "faults": faults or {}, "client_kill_at": kill_at,
                        "emulator_kill": None if not emu else {"at": emu[0], "signal": signal.Signals(emu[1]).name,
                                                                "restart_after": emu[2]}}
        before = self.snapshot()
        self.emu.ensure_up()
        self.arm(faults)
        r = self.run(args, kill_at=kill_at, emu_kill=emu, name="op%05d" % self.opno)
        self.c["client runs"] += 1
        self.c["clean re-runs" if clean else "runs " + op] += 1
        restarted = bool(r["emu"])
        if restarted:
            self.c["emulator kills and restarts"] += 1
            self.c["emulator %s during runs" % self.current["emulator_kill"]["signal"]] += 1
            self.current["emulator_kill"].update(r["emu"])
        elif self.current["emulator_kill"]:
            self.current["emulator_kill"]["not_reached"] = True
        if not self.emu.ensure_up():
            self.finding("emulator", "the emulator ended by itself during a run", log=self.emu.unexpected[-1])
        if r["killed"]:
            self.c["client kills"] += 1
        if r["hung"]:
            self.finding("hang", "%s ran longer than %d s and was killed" % (
                self.current["command"], self.o.run_timeout), out=tail_text(r["out"]), err=tail_text(r["err"]))
        fired = self.disarm(faults, restarted)
        if r["killed"] or r["hung"] or restarted:
            self.emu.quiet(max([f.get("ms", 0) for f in (faults or {}).values()] + [0]) + 200)
        elif r["rc"] in (0, 1) and not faults:
            if pending < MiB:
                self.base[op] = 0.8 * self.base[op] + 0.2 * r["secs"]
            elif r["secs"] > self.base[op] * 2:
                self.rate = 0.8 * self.rate + 0.2 * pending / (r["secs"] - self.base[op])
        status = "killed" if r["killed"] else ("hung" if r["hung"] else str(r["rc"]))
        self.exits[op + (" (clean)" if clean else "")][status] += 1
        self.current.update({"status": status, "secs": r["secs"], "faults_fired": fired})
        self.current["output"] = tail_text(r["out"], 12)
        self.log_op()
        after = self.snapshot(refresh=True)
        self.check(op, delete, r, before, after)
        return r

    def prepare_cut(self, op):
        """Gives the next upload run a big file to send: removed from /t (cp up) or changed (sync up)."""
        bigs = sorted(x for x in self.tree.files if self.tree.size_of(x) > PART)
        if not bigs:
            return None
        rel = self.tree.rng.choice(bigs)
        self.current = {"n": self.opno, "op": "cut prepared", "path": rel}
        if op == "cp-up":
            if rel in self.remote[REMOTE_T].files:
                r = self.helper(["rm", "-f", "1:%s/%s" % (REMOTE_T, rel)], tries=1)
                self.current["command"] = "orvocli rm -f 1:%s/%s (status %s)" % (REMOTE_T, rel, r["rc"])
                self.remote[REMOTE_T] = self.list_remote(REMOTE_T)
        else:
            self.current["changes"] = ["patch " + rel + self.tree.patch(rel, False)]
        self.c["cuts"] += 1
        self.log_op()
        return rel

    def cut_uploads(self, op, r):
        """After an upload run cut short: one big file it had not finished, to be changed in
        place keeping its size before the next run resumes it."""
        if op not in ("cp-up", "sync-up") or (r["rc"] == 0 and not r["emu"]):
            return []
        rem = self.remote[REMOTE_T if op == "cp-up" else REMOTE_S].complete()
        # cp leaves a complete file as it is: only those it has not completed are resumed
        left = sorted(x for x, sha in self.tree.files.items() if self.tree.size_of(x) > PART and (
            x not in rem if op == "cp-up" else rem.get(x, {}).get("content_hash") != sha))
        return [self.tree.rng.choice(left)] if left else []

    def pending(self, op):
        """The bytes a run has to move, from the last listings."""
        tree, sizes = self.tree.files, lambda rel: self.tree.versions[rel][self.tree.files[rel]]["size"]
        t, s = self.remote[REMOTE_T].complete(), self.remote[REMOTE_S].complete()
        if op == "cp-up":
            return sum(sizes(r_) for r_ in tree if r_ not in t)
        if op == "cp-down":
            return sum(x.get("size", 0) for x in t.values())
        if op == "sync-up":
            return sum(sizes(r_) for r_, sha in tree.items() if s.get(r_, {}).get("content_hash") != sha)
        mirror = self.local["mirror"][0]
        return sum(x.get("size", 0) for r_, x in s.items() if mirror.get(r_, ("",))[0] != x["content_hash"])

    def log_op(self):
        self.ops_log.write(json.dumps(self.current, ensure_ascii=False) + "\n")
        self.ops_log.flush()

    def snapshot(self, refresh=False):
        if refresh:
            for top in (REMOTE_T, REMOTE_S):
                self.remote[top] = self.list_remote(top)
            self.local["down"] = self.hasher.scan(self.down_dir)
            self.local["mirror"] = self.hasher.scan(self.mirror_dir)
        return {"t": self.remote[REMOTE_T], "s": self.remote[REMOTE_S],
                "down": self.local["down"], "mirror": self.local["mirror"], "tree": dict(self.tree.files)}

    # ---------------------------------------------------------------- invariants

    def check(self, op, delete, r, before, after):
        self.check_corruption(after)
        self.check_source(after)
        ok = r["rc"] == 0 and not r["killed"] and not r["hung"]
        tree = before["tree"]
        if op == "cp-up":
            t0, t1 = before["t"].complete(), after["t"].complete()
            for rel, rec in t0.items():   # cp leaves a file on the drive as it is
                now = t1.get(rel)
                if now is None:
                    self.record("lost", "was complete on the drive before `cp` up and is gone", "1:/t/" + rel)
                elif now["content_hash"] != rec["content_hash"]:
                    self.finding("replaced", "cp up changed a complete file on the drive: 1:/t/%s %s -> %s"
                                 % (rel, rec["content_hash"][:12], now["content_hash"][:12]))
            if ok:
                for rel, sha in tree.items():
                    self.c["files compared"] += 1
                    now = t1.get(rel)
                    if now is None:
                        self.record("corrupted", "`cp` up exited 0 but the file is not complete on the drive (%s)"
                                    % (after["t"].files.get(rel, {}).get("status") or "missing"), "1:/t/" + rel)
                    elif now["content_hash"] != sha and t0.get(rel, {}).get("content_hash") != now["content_hash"]:
                        self.record("corrupted", "`cp` up exited 0 but the drive holds %s, the local file is %s"
                                    % (now["content_hash"][:12], sha[:12]), "1:/t/" + rel)
        elif op == "cp-down":
            d0, d1 = before["down"][0], after["down"][0]
            for rel in d0:
                if rel not in d1:
                    self.record("lost", "a local file that `cp` down would only replace is gone", "down/t/" + rel)
            if ok:
                for rel, rec in before["t"].complete().items():
                    self.c["files compared"] += 1
                    got = d1.get(rel)
                    if got is None or got[0] != rec["content_hash"]:
                        self.record("corrupted", "`cp` down exited 0 but the local file is %s, the drive's %s"
                                    % (got[0][:12] if got else "missing", rec["content_hash"][:12]), "down/t/" + rel)
        else:
            up = op == "sync-up"
            if up:
                src = tree
                dst0 = {r_: x["content_hash"] for r_, x in before["s"].complete().items()}
                dst1 = {r_: x["content_hash"] for r_, x in after["s"].complete().items()}
                dst1_all = set(after["s"].files)  # complete or not
                where = "1:/s/"
            else:
                src = {r_: x["content_hash"] for r_, x in before["s"].complete().items()}
                src_all = set(before["s"].files)
                dst0 = {r_: x[0] for r_, x in before["mirror"][0].items()}
                dst1 = {r_: x[0] for r_, x in after["mirror"][0].items()}
                dst1_all = set(dst1)
                where = "mirror/"
            for rel in dst0:  # complete before: complete after, the old content or the new
                if rel in dst1:
                    continue
                if delete and rel not in (src if up else src_all):
                    continue
                self.record("lost", "was complete on %s before `sync`%s and is %s" % (
                    "both sides" if rel in src else "the destination", "" if delete else " without --delete",
                    "no longer complete" if rel in dst1_all else "gone"), where + rel)
            if ok:
                for rel, sha in src.items():
                    self.c["files compared"] += 1
                    got = dst1.get(rel)
                    if got != sha:
                        self.record("corrupted", "`sync` exited 0 but the destination holds %s, the source %s"
                                    % (got[:12] if got else "nothing complete", sha[:12]), where + rel)
                if delete:
                    extra = sorted(set(dst1_all) - set(src if up else src_all))
                    if extra:
                        self.finding("not deleted", "`sync --delete` exited 0 and left %d entries the source does not "
                                     "hold: %s" % (len(extra), ", ".join(where + x for x in extra[:5])))

    def check_corruption(self, after):
        for top in (REMOTE_T, REMOTE_S):
            rem = after["t" if top == REMOTE_T else "s"]
            for rel, rec in list(rem.files.items()) + list(rem.temps.items()):
                h = rec.get("content_hash")
                if not h or rec.get("status") != "available":
                    continue
                if not self.known(rel, h):
                    self.record("corrupted", "complete on the drive with content %s that the file never had" % h,
                                "1:%s/%s" % (top, rel), detail=self.diagnose_remote(top, rel))
            for rel, ids in rem.dups.items():
                self.finding("duplicates", "1:%s/%s: %d entries of one name (%s)" % (top, rel, len(ids), ", ".join(
                    i[:8] for i in ids if i)))
        for area, root in (("down", self.down_dir), ("mirror", self.mirror_dir)):
            files, temps, others = after[area]
            for rel, (sha, size) in files.items():
                if not self.known(rel, sha):
                    where = "%s/%s" % ("down/t" if area == "down" else area, rel)
                    try:
                        with open(os.path.join(root, rel), "rb") as f:
                            detail = self.describe(rel, f.read())
                    except OSError as e:
                        detail = str(e)
                    self.record("corrupted", "a local file at its final name with content %s that the drive never "
                                "had" % sha, where, detail=detail)
            for x in others:
                self.finding("odd entry", "%s/%s" % (area, x))

    def check_source(self, after):
        """The source tree is only read: it must hold what we wrote."""
        files, temps, others = self.hasher.scan(self.tree_dir)
        for rel, sha in after["tree"].items():
            got = files.get(rel)
            if got is None or got[0] != sha:
                self.record("corrupted", "the local source tree changed under a run: %s, written %s"
                            % (got[0][:12] if got else "missing", sha[:12]), "tree/" + rel)
        for rel in set(files) - set(after["tree"]):
            self.record("corrupted", "a file appeared in the local source tree", "tree/" + rel)
        for rel in temps:
            self.finding("stray in source", "tree/" + rel)

    def diagnose_remote(self, top, rel):
        """Fetches a bad remote file with a clean `cp` to say which MiB came from which version."""
        d = os.path.join(self.diag_dir, "%05d" % self.opno)
        os.makedirs(d, exist_ok=True)
        r = self.helper(["cp", "-c=4", "1:%s/%s" % (top, rel), "@" + d + "/"], tries=1)
        p = os.path.join(d, os.path.basename(rel))
        if r["rc"] != 0 or not os.path.isfile(p):
            return "could not be fetched: " + " | ".join(r["text"].splitlines()[-3:])
        with open(p, "rb") as f:
            return self.describe(rel, f.read())

    # ---------------------------------------------------------------- between operations

    def remote_change(self):
        rng = self.remote_rng
        kind = rng.choice(("rm-s", "rm-s", "rm-t", "touch", "touch", "rm-dir-s", "rm-dir-t"))
        self.current = {"n": self.opno, "op": "remote " + kind}
        if kind.startswith("rm-dir"):
            # a whole folder goes: the next run moves its big files again
            top = REMOTE_S if kind == "rm-dir-s" else REMOTE_T
            dirs = sorted({os.path.dirname(x) for x in self.remote[top].files} - {""})
            if not dirs:
                return None
            rel = rng.choice(dirs).split("/")[0]
            args = ["rm", "-f", "1:%s/%s" % (top, rel)]
        elif kind.startswith("rm"):
            top = REMOTE_S if kind == "rm-s" else REMOTE_T
            names = sorted(self.remote[top].files)
            if not names:
                return None
            big = [x for x in names if self.remote[top].files[x].get("size", 0) > PART]
            rel = rng.choice(big if big and rng.random() < 0.5 else names)
            args = ["rm", "-f", "1:%s/%s" % (top, rel)]
        else:
            dirs = sorted({os.path.dirname(x) for x in self.remote[REMOTE_S].files})
            if not dirs:
                return None
            self.c["touched"] += 1
            rel = os.path.join(rng.choice(dirs), "r%04d.txt" % self.c["touched"])
            pat = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(rng.randint(1, 7)))
            size = rng.choice((1, 7, 100, 4096, rng.randint(1, 200000)))
            data = (pat * (size // len(pat) + 1))[:size].encode()
            self.extra_versions[rel].add(sha1_hex(data))
            args = ["touch", "-d", pat, "-l", str(size), "1:%s/%s" % (REMOTE_S, rel)]
        r = self.helper(args, tries=1)
        self.c["remote changes"] += 1
        self.current.update({"command": "orvocli " + " ".join(args), "status": str(r["rc"])})
        self.log_op()
        self.remote[REMOTE_S] = self.list_remote(REMOTE_S)
        self.remote[REMOTE_T] = self.list_remote(REMOTE_T)
        return self.current["command"]

    def local_wipe(self):
        """A local destination folder goes: the next download fills it again."""
        rng = self.remote_rng
        area, root = rng.choice((("down", self.down_dir), ("mirror", self.mirror_dir)))
        dirs = sorted({os.path.dirname(x) for x in self.local[area][0]} - {""})
        if not dirs:
            return
        rel = rng.choice(dirs).split("/")[0]
        shutil.rmtree(os.path.join(root, rel), ignore_errors=True)
        self.local[area] = self.hasher.scan(root)
        self.current = {"n": self.opno, "op": "local wipe", "command": "rm -rf %s/%s" % (area, rel)}
        self.c["local wipes"] += 1
        self.log_op()

    def emulator_break(self, sig, pause):
        self.current = {"n": self.opno, "op": "emulator %s between runs" % signal.Signals(sig).name}
        secs, forced = self.emu.stop_wait(sig)
        if forced:
            self.finding("emulator", "the emulator did not end within 20 s of SIGTERM (kill -9 sent)")
        time.sleep(pause)
        self.emu.start()
        self.c["emulator kills and restarts"] += 1
        self.c["emulator %s between runs" % signal.Signals(sig).name] += 1
        self.current.update({"ended_after": round(secs, 3), "restart_after": pause})
        if sig == signal.SIGTERM:
            self.term_secs.append(secs)
        self.log_op()

    # ---------------------------------------------------------------- clean re-runs

    def settle(self, why):
        """Every operation again with no faults and no kills, then the destinations must equal
        their sources, and no temporary of ours may be left."""
        self.c["settles"] += 1
        self.emu.ensure_up()
        ok = {}
        for op in OPS:
            for attempt in range(3):
                r = self.operation(op, self.plan_rng.choice(WORKERS), op.startswith("sync"), clean=True)
                if r["rc"] == 0:
                    break
            ok[op] = r["rc"] == 0
            if not ok[op]:
                self.finding("clean re-run failed", "%s failed 3 times in a row with no faults (status %s): %s"
                             % (self.current["command"], r["rc"], " | ".join(tail_text(r["out"], 4))))
        snap = self.snapshot()
        tree = snap["tree"]
        t_all, t = snap["t"], snap["t"].complete()
        s_all, s = snap["s"], snap["s"].complete()
        down, down_temps, _ = snap["down"]
        mirror, mirror_temps, _ = snap["mirror"]
        self.current = {"n": self.opno, "op": "settle (%s)" % why}
        if ok["cp-up"]:
            for rel in tree:
                self.c["files compared"] += 1
                if rel not in t:
                    self.record("lost", "not complete on the drive after a clean `cp` up (%s)"
                                % (t_all.files.get(rel, {}).get("status") or "missing"), "1:/t/" + rel)
        if ok["cp-down"]:
            for rel, rec in t.items():
                self.c["files compared"] += 1
                if down.get(rel, ("",))[0] != rec["content_hash"]:
                    self.record("lost", "after a clean `cp` down the local file is %s, the drive's %s" % (
                        down[rel][0][:12] if rel in down else "missing", rec["content_hash"][:12]), "down/t/" + rel)
        if ok["sync-up"]:
            self.equal(tree, {r_: x["content_hash"] for r_, x in s.items()}, set(s_all.files), "tree/", "1:/s/",
                       "sync up")
        if ok["sync-down"]:
            self.equal({r_: x["content_hash"] for r_, x in s.items()}, {r_: x[0] for r_, x in mirror.items()},
                       set(mirror), "1:/s/", "mirror/", "sync down")
        for rel in down_temps:
            self.stray("down/t/" + rel)
        for rel in mirror_temps:
            self.stray("mirror/" + rel)
        for top, rem in ((REMOTE_T, t_all), (REMOTE_S, s_all)):
            for rel, rec in rem.temps.items():
                self.stray("1:%s/%s (%s)" % (top, rel, rec.get("file_id", "")[:8]))
        return all(ok.values())

    def equal(self, src, dst, dst_names, sname, dname, what):
        for rel, sha in src.items():
            self.c["files compared"] += 1
            got = dst.get(rel)
            if got != sha:
                self.record("lost", "after a clean `%s` the destination holds %s, the source %s" % (
                    what, got[:12] if got else ("an incomplete file" if rel in dst_names else "nothing"), sha[:12]),
                    dname + rel)
        for rel in sorted(set(dst_names) - set(src)):
            self.record("lost", "after a clean `%s --delete` the destination holds a file the source does not (%s)"
                        % (what, sname + rel), dname + rel)

    def stray(self, where):
        key = ("stray", where)
        if key not in self.seen:
            self.seen.add(key)
            self.c["stray temporaries"] += 1
            self.findings.append({"kind": "stray temporary", "seed": self.seed, "op": self.current, "what": where})
            log("soak: stray temporary %s" % where)

    # ---------------------------------------------------------------- the loop

    def main(self):
        o = self.o
        started = now_stamp()
        t_start = time.monotonic()
        deadline = t_start + o.minutes * 60
        self.ops_log = open(os.path.join(self.work, "ops.jsonl"), "w")
        log("soak: seed %d (repeat with --seed %d), %g minutes, work in %s"
            % (self.seed, self.seed, o.minutes, self.work))
        self.tree = Tree(self.tree_dir, self.tree_rng, o.files, o.big)
        log("soak: local tree of %d files, %s" % (len(self.tree.files), human(self.tree.total())))
        self.emu.start()
        version = subprocess.run([o.orvocli, "--version"], capture_output=True, text=True).stdout.strip()
        self.settle("start")
        since = 0
        while time.monotonic() < deadline:
            rng = self.plan_rng
            op = rng.choices(OPS, OP_WEIGHTS)[0]
            workers = rng.choice(WORKERS)
            delete = rng.random() < 0.5
            faults = self.random_faults() if rng.random() < o.fault_rate else None
            kill_frac = rng.random() if rng.random() < o.kill_rate else None
            emu_kill = None
            if rng.random() < o.emu_kill_rate:
                emu_kill = (rng.random(), signal.SIGTERM if rng.random() < 0.2 else signal.SIGKILL,
                            rng.choice((0, 0, 0.2, 0.5, 1.5)))
            n_changes = rng.choice((0, 1, 1, 2, 3, 5, 8))
            patch_cut = rng.random() < 0.6
            cut = op in ("cp-up", "sync-up") and rng.random() < o.cut_rate
            remote = rng.random() < o.remote_rate
            wipe = rng.random() < o.remote_rate / 2
            brk = None
            if rng.random() < o.emu_kill_rate / 3:
                brk = (signal.SIGTERM if rng.random() < 0.3 else signal.SIGKILL, rng.choice((0, 0.3, 1)))
            try:
                if cut and self.prepare_cut(op):
                    # the parts after the first fail until their retries run out: the upload stays open
                    faults = dict(faults or {}, storage_error={"count": 4, "skip": 1, "status": 503,
                                                               "path": "/_storage/up/"})
                    patch_cut = True
                r = self.operation(op, workers, delete, faults, kill_frac, emu_kill)
                since += 1
                focus = self.cut_uploads(op, r) if patch_cut else []
                self.c["patched after a cut"] += len(focus)
                changes = self.tree.mutate(n_changes, focus)
                if changes:
                    self.current = {"n": self.opno, "op": "local changes", "changes": changes}
                    self.log_op()
                    self.c["local changes"] += len(changes)
                if remote:
                    self.remote_change()
                if wipe:
                    self.local_wipe()
                if brk:
                    self.emulator_break(*brk)
                if since >= o.clean_every:
                    self.settle("every %d operations" % o.clean_every)
                    since = 0
            except Exception as e:  # a fault of the soak itself, or a service that no longer answers
                self.finding("soak error", "%s: %s" % (type(e).__name__, e))
                if self.c["soak errors"] >= 5:
                    break
                self.c["soak errors"] += 1
                try:
                    self.emu.ensure_up()
                except Exception as e2:
                    self.finding("soak error", "the emulator cannot be started again: %s" % e2)
                    break
        try:
            self.settle("end")
        except Exception as e:
            self.finding("soak error", "final settle: %s: %s" % (type(e).__name__, e))
        elapsed = time.monotonic() - t_start
        self.emu.close()
        self.ops_log.close()
        return self.report(started, elapsed, version)

    # ---------------------------------------------------------------- the report

    def report(self, started, elapsed, version):
        c = self.c
        lost = sum(1 for v in self.violations if v["kind"] == "lost")
        corrupted = sum(1 for v in self.violations if v["kind"] == "corrupted")
        kills_emu = c["emulator kills and restarts"]
        lines = []
        add = lines.append
        add("orvocli soak, %s: seed %d, %.1f minutes, %s" % (started, self.seed, elapsed / 60, version))
        add("tree: %d files now, %s; %d local changes, %d remote changes (rm, touch), %d local destination "
            "folders removed" % (len(self.tree.files), human(self.tree.total()), c["local changes"],
                                 c["remote changes"], c["local wipes"]))
        add("")
        add("client runs            %d (%s; %d clean re-runs in %d settles), %d helper runs (listings, rm, touch)"
            % (c["client runs"], ", ".join("%s %d" % (op, c["runs " + op]) for op in OPS), c["clean re-runs"],
               c["settles"], c["helper runs"]))
        add("client kills           %d (kill -9 during a run)" % c["client kills"])
        sigs = ", ".join("%s %d" % (k[len("emulator "):], v) for k, v in sorted(c.items())
                         if k.startswith("emulator SIG"))
        add("emulator kills         %d, each restarted on the same data folder (%s; port changes: %d)"
            % (kills_emu, sigs or "none", self.emu.port_changes))
        if self.term_secs:
            add("                       on SIGTERM it ended within %.2f s (median %.2f s)"
                % (max(self.term_secs), sorted(self.term_secs)[len(self.term_secs) // 2]))
        add("faults armed           %d (fired: %d counted; by kind: %s)" % (
            c["faults armed"], c["faults fired"], ", ".join("%s %d" % kv for kv in sorted(self.fault_kinds.items()))))
        add("cut uploads            %d prepared; %d files patched in place before their upload was resumed"
            % (c["cuts"], c["patched after a cut"]))
        add("files compared         %d by SHA-1 (%s hashed locally)"
            % (c["files compared"], human(self.hasher.hashed_bytes)))
        add("lost                   %d" % lost)
        add("corrupted              %d" % corrupted)
        add("stray temporaries      %d" % c["stray temporaries"])
        add("other findings         %d" % sum(1 for f in self.findings if f["kind"] != "stray temporary"))
        add("exit statuses:")
        for op in sorted(self.exits):
            add("  %-18s %s" % (op, ", ".join("%s x%d" % kv for kv in sorted(self.exits[op].items()))))
        add("")
        add("In the issue's form: a %s-minute soak (%d client runs, %d client kills, %d emulator kills and restarts, "
            "%s faults, %s files compared by SHA-1) %s." % (
                ("%.0f" if elapsed >= 90 else "%.1f") % (elapsed / 60), c["client runs"], c["client kills"], kills_emu,
                format(c["faults armed"], ","), format(c["files compared"], ","),
                "lost and corrupted nothing" if lost + corrupted == 0
                else "lost %d and corrupted %d" % (lost, corrupted)))
        if self.violations:
            add("")
            add("Violations (seed %d):" % self.seed)
            for v in self.violations:
                op = v.get("op") or {}
                add("- [%s] %s: %s" % (v["kind"], v["path"], v["what"]))
                add("    operation #%s: %s; faults %s; client kill at %s; emulator kill %s; status %s" % (
                    op.get("n"), op.get("command", op.get("op")), json.dumps(op.get("faults") or {}),
                    op.get("client_kill_at"), json.dumps(op.get("emulator_kill")), op.get("status")))
                if v.get("detail"):
                    add("    " + v["detail"])
        if self.findings:
            add("")
            add("Other findings:")
            for f in self.findings:
                op = f.get("op") or {}
                add("- [%s] %s (operation #%s: %s)"
                    % (f["kind"], f["what"], op.get("n"), op.get("command", op.get("op"))))
        if self.emu.unexpected:
            add("")
            add("The emulator ended by itself %d times; the last log lines:" % len(self.emu.unexpected))
            for line in self.emu.unexpected[-1][2]:
                add("    " + line)
        text = "\n".join(lines) + "\n"
        print(text, end="")
        result = {"started": started, "seed": self.seed, "minutes": round(elapsed / 60, 2), "version": version,
                  "counts": dict(c), "lost": lost, "corrupted": corrupted, "fault_kinds": dict(self.fault_kinds),
                  "exit_statuses": {k: dict(v) for k, v in self.exits.items()}, "violations": self.violations,
                  "findings": self.findings, "emulator_unexpected_ends": self.emu.unexpected,
                  "options": {k: v for k, v in vars(self.o).items()}, "work": self.work}
        if self.o.out:
            os.makedirs(self.o.out, exist_ok=True)
            # the seed in the name: soaks started in the same second keep their own files
            stem = os.path.join(self.o.out, "soak-%s-seed%d" % (started.replace(" ", "-").replace(":", ""), self.seed))
            with open(stem + ".txt", "w") as f:
                f.write(text)
            with open(stem + ".json", "w") as f:
                json.dump(result, f, indent=1, ensure_ascii=False)
            shutil.copy(os.path.join(self.work, "ops.jsonl"), stem + ".ops.jsonl")
            log("soak: results in %s.txt, .json and .ops.jsonl (every operation)" % stem)
        return lost + corrupted


def find_bin(folder, name):
    """The build's own place first, then anywhere below the folder (the last --bin given wins)."""
    if not folder:
        raise SystemExit("soak: give --bin DIR, or --orvocli and --emulator")
    for p in (os.path.join(folder, name), os.path.join(folder, "emulator", name)):
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    found = sorted(os.path.join(d, name) for d, _, names in os.walk(folder) if name in names
                   and os.access(os.path.join(d, name), os.X_OK))
    if not found:
        raise SystemExit("soak: no %s below %s (build it, or give --bin DIR)" % (name, folder))
    return found[0]


def main():
    ap = argparse.ArgumentParser(description="Soak test of orvocli against orvo-emulator (see README.md).")
    ap.add_argument("--bin", default=None, help="folder holding orvocli and orvo-emulator, searched below it")
    ap.add_argument("--orvocli", default=None, help="the client (default: found below --bin)")
    ap.add_argument("--emulator", default=None, help="the emulator (default: found below --bin)")
    ap.add_argument("--minutes", type=float, default=10.0, help="how long to loop (default 10)")
    ap.add_argument("--seed", type=int, default=None, help="random seed (default: a new one, printed)")
    ap.add_argument("--files", type=int, default=300, help="files in the local tree at the start (default 300)")
    ap.add_argument("--big", type=int, default=5, help="of which above 15 MiB (default 5)")
    ap.add_argument("--clean-every", type=int, default=8, help="clean re-runs after this many operations (default 8)")
    ap.add_argument("--fault-rate", type=float, default=0.6, help="share of runs with faults armed (default 0.6)")
    ap.add_argument("--kill-rate", type=float, default=0.2, help="share of runs with the client killed (default 0.2)")
    ap.add_argument("--emu-kill-rate", type=float, default=0.08,
                    help="share of runs with the emulator killed during them (default 0.08; a third of that between)")
    ap.add_argument("--remote-rate", type=float, default=0.2, help="share of operations followed by a remote rm or "
                    "touch (default 0.2)")
    ap.add_argument("--cut-rate", type=float, default=0.15, help="share of upload runs given a big file to send "
                    "with its later parts failing, then changed in place before the next run (default 0.15)")
    ap.add_argument("--run-timeout", type=int, default=300, help="seconds before a run counts as hung (default 300)")
    ap.add_argument("--work", default=None, help="scratch folder (default: a new one in the system's temporary folder)")
    ap.add_argument("--keep", action="store_true",
                    help="keep the scratch folder (it is kept anyway after a violation or another finding)")
    ap.add_argument("--out", default=None, help="folder for the results (text, JSON and the operations log)")
    o = ap.parse_args()
    if o.seed is None:
        o.seed = random.SystemRandom().randrange(1, 2 ** 31)
    o.orvocli = os.path.abspath(o.orvocli or find_bin(o.bin, "orvocli"))
    o.emulator = os.path.abspath(o.emulator or find_bin(o.bin, "orvo-emulator"))
    made = o.work is None
    o.work = os.path.abspath(o.work or tempfile.mkdtemp(prefix="orvo-soak-"))
    os.makedirs(o.work, exist_ok=True)
    soak = Soak(o)
    bad = 1
    try:
        bad = soak.main()
    finally:
        soak.emu.close()
        if o.keep or bad or soak.findings or not made:
            log("soak: scratch folder kept: %s" % o.work)
        else:
            shutil.rmtree(o.work, ignore_errors=True)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
