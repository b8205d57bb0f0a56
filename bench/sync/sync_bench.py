#!/usr/bin/env python3
"""Sync benchmark (not run in CI; see README.md beside this file).

For each tree, each delay, round after round with the tools interleaved, both directions
(local to remote, then remote to local), three steps each: the first sync, a re-sync of
the unchanged tree, and a re-sync after 1% of the files changed (half of them keeping
their size) and 1% were deleted (with --delete). After every step DST is compared with SRC
by SHA-1.
  orvocli          `orvocli sync -c W [--delete] SRC DST` against a fresh orvo-emulator;
  orvocli-base     the same with another orvocli binary (--orvocli-base), such as the
                   build before a change, to see the change's cost side by side;
  rclone           `rclone sync --transfers W SRC DST` to and from `rclone serve webdav`;
  rclone-checksum  the same with --checksum;
  floor            for the unchanged re-run: every remote folder listed with the fewest calls
                   (W at once) against the emulator, plus `find` stat'ing the local tree.

  sync_bench.py --orvocli BIN/orvocli --emulator BIN/orvo-emulator [--trees small,big]
                [--delay 0,50] [--rounds 3] [--scale 0.02] [--out DIR]

Standard library only.
"""
import contextlib, http.client, json, os, queue, re, shutil, signal, subprocess, sys, tempfile, threading
import time, urllib.parse, urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "transfer"))
import bench as tb  # noqa: E402  (the transfer bench: trees, servers, timing, the delaying proxy)

MiB, KiB = tb.MiB, tb.KiB
# name: (what, files, bytes each, folders); "big" scales by size, "small" by count.
TREES = {
    "small": ("10,000 x 4 KiB in 100 folders", 10000, 4 * KiB, 100),
    "big": ("20 x 50 MiB in one folder", 20, 50 * MiB, 1),
}
BY_SIZE = ("big",)
TOOLS = ("orvocli", "orvocli-base", "rclone", "rclone-checksum", "floor")
LABELS = {"rclone-checksum": "rclone --checksum", "orvocli-base": "orvocli (base)"}
PEERS = ("orvocli-base", "rclone", "rclone-checksum")  # the tools orvocli's paired ratios are taken against
STEPS = ("first", "again", "changed")
STEP_NAMES = {"first": "first sync", "again": "unchanged", "changed": "1% changed"}
TOP = "s"                  # the remote folder of every tool
FLOOR_TOP = "b"            # the transfer bench's floor client seeds 1:/b
AGAIN_FLOOR_SLACK = 1.5    # orvocli's unchanged re-run: at most this x the floor
SUMMARY_WORDS = ("copied", "replaced", "deleted", "unchanged", "failed", "bytes")


log = tb.log


def Tree(name, size_scale, count_scale):
    return tb.Shape(name, size_scale, count_scale, TREES, BY_SIZE)


def plan_changes(rels):
    """(changed, same_size, deleted): 1% of the files to change (at least 2, so that one keeps its
    size and one does not) and 1% to delete (at least 1), spread evenly over the sorted names."""
    n = len(rels)
    k, m = max(2, int(round(n / 100))), max(1, int(round(n / 100)))
    changed = [rels[i * n // k] for i in range(k)]
    taken, deleted = set(changed), []
    for i in range(m):
        j = (i * n // m + n // (2 * m)) % n
        while rels[j] in taken:
            j = (j + 1) % n
        deleted.append(rels[j])
        taken.add(rels[j])
    return changed, set(changed[0::2]), deleted


def new_bytes(size):
    """Fresh content: random, in pieces of at most 1 MiB (50 MiB of urandom at once is slow to make)."""
    return b"".join(os.urandom(min(MiB, size - k)) for k in range(0, size, MiB))


# ---------------------------------------------------------------- the two ends of a sync

class LocalSide:
    """A local folder."""

    def __init__(self, path):
        self.path = path

    def orvocli_arg(self):
        return "@" + self.path

    rclone_arg = property(lambda self: self.path)

    def rels(self):
        return tb.files_of(self.path) if os.path.isdir(self.path) else []

    def hashes(self):
        return tb.tree_hashes(self.path) if os.path.isdir(self.path) else {}

    def state(self):
        """{rel: (inode, mtime ns, size)}: a file rewritten or replaced shows as another value."""
        out = {}
        for rel in self.rels():
            st = os.stat(os.path.join(self.path, rel))
            out[rel] = (st.st_ino, st.st_mtime_ns, st.st_size)
        return out

    def change(self, changed, same_size, deleted):
        """Same size: 64 KiB (or the whole file when smaller) in its middle rewritten in place; other
        changes: 1,000 bytes appended; deleted: removed."""
        for rel in changed:
            p = os.path.join(self.path, rel)
            size = os.path.getsize(p)
            if rel in same_size:
                n = min(size, 64 * KiB)
                with open(p, "r+b") as f:
                    f.seek((size - n) // 2)
                    f.write(os.urandom(n))
            else:
                with open(p, "ab") as f:
                    f.write(os.urandom(1000))
        for rel in deleted:
            os.unlink(os.path.join(self.path, rel))


class EmulatorSide:
    """The folder 1:/TOP on an orvo-emulator, read and changed through its API (the bench's own
    calls are made with the delay disarmed and are not counted: stats are reset before each run)."""

    def __init__(self, emu, top=TOP):
        self.emu, self.top = emu, top

    def orvocli_arg(self):
        return "1:/" + self.top

    def _children(self, pid):
        out, marker = [], ""
        while True:
            body = {"drive_id": "1", "parent_file_id": pid, "limit": 100}
            if marker:
                body["marker"] = marker
            r = self.emu.api("/v2/file/list", body)
            out += r.get("items") or []
            marker = r.get("next_marker") or ""
            if not marker:
                return out

    def items(self):
        """({rel: record} of the files below the folder, [names that repeat]); ({}, []) when missing."""
        tops = [i for i in self._children("root") if i.get("name") == self.top and i.get("type") == "folder"]
        files, repeated = {}, []
        todo = [(t["file_id"], "") for t in tops[:1]]
        while todo:
            pid, rel = todo.pop()
            for it in self._children(pid):
                path = rel + "/" + it["name"] if rel else it["name"]
                if it.get("type") == "folder":
                    todo.append((it["file_id"], path))
                elif path in files:
                    repeated.append(path)
                else:
                    files[path] = it
        return files, repeated

    def folder_ids(self):
        """{rel of a folder: file_id}, the top folder as ''."""
        tops = [i for i in self._children("root") if i.get("name") == self.top and i.get("type") == "folder"]
        out, todo = {}, [(t["file_id"], "") for t in tops[:1]]
        while todo:
            pid, rel = todo.pop()
            out[rel] = pid
            for it in self._children(pid):
                if it.get("type") == "folder":
                    todo.append((it["file_id"], rel + "/" + it["name"] if rel else it["name"]))
        return out

    def rels(self):
        return sorted(self.items()[0])

    def hashes(self):
        files, repeated = self.items()
        out = {}
        for rel, it in files.items():
            complete = it.get("status", "available") == "available" and not it.get("upload_id")
            out[rel] = (it.get("content_hash") or "none").lower() if complete else "incomplete"
        for rel in repeated:
            out[rel + " (repeated name)"] = "repeated"
        return out

    def state(self):
        files, _ = self.items()
        return {rel: (it.get("file_id"), it.get("content_hash"), it.get("status")) for rel, it in files.items()}

    def upload(self, parent_id, name, data):
        rec = self.emu.api("/v2/file/create", {"drive_id": "1", "parent_file_id": parent_id, "name": name,
                                               "type": "file", "size": len(data)})
        parts = max(1, -(-len(data) // tb.FLOOR_PART))
        links = self.emu.api("/v2/file/get_upload_url", {
            "drive_id": "1", "file_id": rec["file_id"], "upload_id": rec["upload_id"],
            "part_info_list": [{"part_number": k + 1} for k in range(parts)]})
        tags = []
        for k, link in enumerate(links["part_info_list"]):
            piece = data[k * tb.FLOOR_PART:(k + 1) * tb.FLOOR_PART]
            req = urllib.request.Request(link["upload_url"], piece, method="PUT")
            with urllib.request.urlopen(req) as r:
                r.read()
                tags.append({"part_number": k + 1, "etag": r.headers.get("etag", "")})
        self.emu.api("/v2/file/complete", {"drive_id": "1", "file_id": rec["file_id"], "upload_id": rec["upload_id"],
                                           "part_info_list": tags})

    def change(self, changed, same_size, deleted):
        """A changed file is deleted and uploaded again under its name with fresh content (its size,
        or 1,000 bytes more); a deleted one is deleted."""
        files, _ = self.items()
        folders = self.folder_ids()
        for rel in list(changed) + list(deleted):
            self.emu.api("/v2/file/delete", {"drive_id": "1", "file_id": files[rel]["file_id"]})
        for rel in changed:
            size = int(files[rel]["size"]) + (0 if rel in same_size else 1000)
            self.upload(folders[os.path.dirname(rel)], os.path.basename(rel), new_bytes(size))


class WebdavSide(LocalSide):
    """The folder TOP of `rclone serve webdav`: read on the served disk, changed through the server
    itself (PUT and DELETE straight to it, not through the delaying proxy), so that its own view of
    the folder stays true."""

    def __init__(self, srv, top=TOP):
        LocalSide.__init__(self, os.path.join(srv.root, top))
        self.srv, self.top = srv, top

    rclone_arg = property(lambda self: self.srv.remote(self.top))

    def _request(self, method, rel, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.srv.port, timeout=120)
        try:
            c.request(method, "/" + urllib.parse.quote(self.top + "/" + rel), body=body)
            r = c.getresponse()
            r.read()
            if r.status >= 300:
                raise RuntimeError("%s %s: %d" % (method, rel, r.status))
        finally:
            c.close()

    def change(self, changed, same_size, deleted):
        for rel in changed:
            size = os.path.getsize(os.path.join(self.path, rel)) + (0 if rel in same_size else 1000)
            self._request("PUT", rel, new_bytes(size))
        for rel in deleted:
            self._request("DELETE", rel)


# ---------------------------------------------------------------- runs

def copy_src(ctx, d):
    """A copy of the source tree for one tool's run (the 1% step changes it)."""
    dst = os.path.join(d, "src")
    subprocess.run(["cp", "-a", "--reflink=auto", ctx.tree, dst], check=True)
    return dst


@contextlib.contextmanager
def serving(ctx, name, start):
    """A fresh scratch folder ctx.work/name and the server start(folder) made in it; on leaving,
    the server is stopped and the folder removed (unless kept)."""
    d = ctx.rundir(name)
    srv = start(d)
    try:
        yield d, srv
    finally:
        srv.stop()
        if not ctx.o.keep:
            shutil.rmtree(d, ignore_errors=True)


def parse_summary(text):
    """{word: number} from the last line of text naming at least three of copied, replaced, deleted,
    unchanged, failed (numbers may carry thousands separators); {} when there is none."""
    for line in reversed(text.strip().splitlines()[-20:]):
        got = {}
        for num, word in re.findall(r"(\d[\d,.']*)\s*(?:\w+\s+)?(%s)" % "|".join(SUMMARY_WORDS), line, re.I):
            try:
                got[word.lower()] = int(re.sub(r"[,.']", "", num))
            except ValueError:
                pass
        if len(set(got) - {"bytes"}) >= 3:
            return got
    return {}


def timed(d, label, argv, env, emu=None, delay=0, proxy=None):
    """One timed client run under GNU time. With emu: the delay armed just before it and disarmed
    after, stats reset before it and read after (API calls, storage PUTs and GETs). With proxy:
    the requests it passed, by method."""
    so, se = os.path.join(d, label + ".stdout"), os.path.join(d, label + ".stderr")
    # What earlier steps left in the page cache is written out first: a step that writes a
    # tree must not pay for the last one's (or the emulator's) writes to the disk.
    os.sync()
    if emu:
        emu.arm_delay(delay)
        emu.control("DELETE", "/_emulator/stats")
    before = proxy.counts() if proxy else None
    with open(so, "wb") as fo, open(se, "wb") as fe:
        r = tb.Clients(d).add(argv, env=env, stdout=fo, stderr=fe, stdin=subprocess.DEVNULL).run()
    if emu:
        paths = emu.control("GET", "/_emulator/stats").get("paths", {})
        emu.control("DELETE", "/_emulator/faults")
        r["api_calls"] = sum(n for p, n in paths.items() if p.startswith("/v2/"))
        r["puts"] = paths.get("/_storage/upload", 0)
        r["gets"] = paths.get("/_storage/download", 0)
        r["paths"] = paths
    if proxy:
        r["proxy_requests"] = tb.count_delta(before, proxy.counts())
    with open(so, errors="replace") as f:
        out = f.read()
    r["summary"] = parse_summary(out)
    r["stdout_tail"] = out.strip()[-300:]
    r["stderr_tail"] = tb.tail_of(se, 1000)
    r["argv"] = [os.path.basename(argv[0])] + argv[1:]
    return r


STRACE_CALL = re.compile(r"^(\d+)\s+(open|openat|openat2)\((.*)\)\s+=\s+(-?\d+)(?:<([^>]*)>)?")


def strace_reads(d, argv, env, tree):
    """Runs argv once more under strace and counts the files below tree it opened for reading
    (O_RDONLY or O_RDWR, not O_DIRECTORY, a regular file): (opens, distinct files, first few)."""
    out = os.path.join(d, "strace.txt")
    base = ["strace", "-f", "-qq", "-y", "-e", "trace=open,openat,openat2", "-o", out]
    for extra in (["--seccomp-bpf"], []):  # the filter keeps the traced run fast; older strace lacks it
        p = subprocess.run(base + extra + argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL)
        if p.returncode == 0 or not extra or b"seccomp" not in p.stderr:
            break
    root = os.path.realpath(tree) + "/"
    pending, opens, files = {}, 0, []
    with open(out, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(\d+)\s+(.*) <unfinished \.\.\.>$", line)
            if m:
                pending[m.group(1)] = m.group(2)
                continue
            m = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", line)
            if m and m.group(1) in pending:
                line = m.group(1) + " " + pending.pop(m.group(1)) + m.group(2)
            m = STRACE_CALL.match(line)
            if not m or int(m.group(4)) < 0 or not m.group(5):
                continue
            args, path = m.group(3), m.group(5)
            reading = ("O_RDONLY" in args or "O_RDWR" in args) and "O_DIRECTORY" not in args
            if reading and path.startswith(root) and os.path.isfile(path):
                opens += 1
                files.append(path[len(root):])
    os.unlink(out)
    return {"opens": opens, "files": len(set(files)), "first": sorted(set(files))[:5], "strace_status": p.returncode}


def touched(before, after):
    """Files whose state differs (rewritten, replaced, new) and files gone, between two state maps."""
    return sorted(r for r in after if before.get(r) != after[r]), sorted(set(before) - set(after))


def moved_exactly(r, changed, deleted, storage_key, one_part):
    """Whether the 1% run touched exactly the changed files and removed exactly the deleted ones;
    with one part a file (small files), also exactly one storage request per changed file."""
    ok = r["touched"] == sorted(changed) and r["removed"] == sorted(deleted)
    if storage_key and one_part:
        ok = ok and r.get(storage_key) == len(changed)
    return ok


def run_sequence(ctx, label, d, src_side, dst_side, sync_argv, env, emu=None, proxy=None, strace=False,
                 seed=None):
    """The three steps of one direction. sync_argv(step) is the command line of a step. Returns
    {step: result}. seed() is called when the first step failed, so that the later steps (and the
    other direction) still have a tree to work on."""
    o, out = ctx.o, {}
    storage_key = ("puts" if isinstance(dst_side, EmulatorSide) else "gets") if emu else None
    for step in STEPS:
        if step == "changed":
            changed, same_size, deleted = plan_changes(src_side.rels())
            before = dst_side.state()
            src_side.change(changed, same_size, deleted)
        argv = sync_argv(step)
        r = timed(d, "%s-%s" % (label, step), argv, env, emu, ctx.delay, proxy)
        want = src_side.hashes()
        err = "exit status %s: %s" % (",".join(str(c) for c in r["rcs"] if c),
                                      (r["stderr_tail"] or r["stdout_tail"] or "no output")[-300:]) if any(r["rcs"]) else ""
        bad = tb.diff_hashes(want, dst_side.hashes())
        r["verified"] = not bad
        r["mismatch"] = bad
        if step == "again" and strace and not err:
            r["reads"] = strace_reads(d, argv, env, src_side.path if isinstance(src_side, LocalSide) else dst_side.path)
        if step == "changed":
            r["touched"], r["removed"] = touched(before, dst_side.state())
            r["changed"], r["deleted"], r["same_size"] = len(changed), len(deleted), len(same_size)
            r["moved_exactly"] = moved_exactly(r, changed, deleted, storage_key, ctx.shape.size <= tb.FLOOR_PART)
        r["files"] = len(want)
        r["ok"] = not err
        r["error"] = err
        out[step] = r
        if step == "first" and err and seed:
            r["seeded"] = seed()
    return out


def orvocli_env(o, d, emu):
    home = os.path.join(d, "home")
    os.makedirs(home, exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
    env.update(emu.env)
    env.update(o.env)
    return env


def run_orvocli(ctx, binary, label="orvocli", no_sync=""):
    o = ctx.o
    if no_sync:
        return {dn: {s: {"ok": False, "error": no_sync} for s in STEPS} for dn in ("up", "down")}
    with serving(ctx, label, lambda d: tb.Emulator(o.emulator, d)) as (d, emu):
        env = orvocli_env(o, d, emu)
        src, remote, down = LocalSide(copy_src(ctx, d)), EmulatorSide(emu), LocalSide(os.path.join(d, "down"))

        def argv(a, b):
            return lambda step: [binary, "sync", "-c", str(o.workers)] + (["--delete"] if step == "changed" else []) \
                + [a.orvocli_arg(), b.orvocli_arg()]

        def seed():  # the upload sync failed: put the tree there with cp, so that the download still runs
            p = subprocess.run([binary, "cp", "-c=%d" % o.workers, src.orvocli_arg(), remote.orvocli_arg()], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return "cp exit status %d" % p.returncode
        up = run_sequence(ctx, "up", d, src, remote, argv(src, remote), env, emu, strace=o.strace, seed=seed)
        dn = run_sequence(ctx, "down", d, remote, down, argv(remote, down), env, emu, strace=o.strace)
        return {"up": up, "down": dn}


def run_rclone(ctx, checksum):
    o = ctx.o
    with serving(ctx, "rclone-checksum" if checksum else "rclone", lambda d: tb.RcloneServe(d, ctx.delay)) as (d, srv):
        env = dict(os.environ, RCLONE_CONFIG=os.path.join(d, "rclone.conf"))
        src, remote, down = LocalSide(copy_src(ctx, d)), WebdavSide(srv), LocalSide(os.path.join(d, "down"))

        def argv(a, b):
            return lambda step: ["rclone", "sync", "--transfers", str(o.workers)] + (["--checksum"] if checksum else []) \
                + [a.rclone_arg, b.rclone_arg]
        up = run_sequence(ctx, "up", d, src, remote, argv(src, remote), env, proxy=srv.proxy)
        dn = run_sequence(ctx, "down", d, remote, down, argv(remote, down), env, proxy=srv.proxy)
        return {"up": up, "down": dn}


def run_floor(ctx):
    """The unchanged re-run's floor, for each direction: the remote tree listed with the fewest
    calls, W folders at once (`sync_bench.py _list`, against a fresh emulator seeded by the transfer
    bench's floor client, the delay armed), plus `find` stat'ing the local tree (its process's wall
    time). Both directions measure the same thing; each gets its own reading."""
    o = ctx.o
    with serving(ctx, "floor", lambda d: tb.Emulator(o.emulator, d)) as (d, emu):
        p = subprocess.run([sys.executable, tb.__file__, "_floor", "up", emu.envfile, ctx.tree,
                            os.path.join(d, "ids.json")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise RuntimeError("seeding the floor's emulator failed: %s" % p.stderr.decode(errors="replace")[-300:])
        out = {}
        for direction in ("up", "down"):
            lst = timed(d, "list-" + direction, [sys.executable, os.path.abspath(__file__), "_list", emu.envfile,
                                                 FLOOR_TOP, str(o.workers)], None, emu, ctx.delay)
            fnd = timed(d, "find-" + direction, ["find", ctx.tree, "-printf", "%i %s %T@ %C@\\n"], None)
            r = {"ok": not any(lst["rcs"] + fnd["rcs"]), "error": "", "rcs": lst["rcs"] + fnd["rcs"], "verified": None}
            try:
                inner = json.loads(lst["stdout_tail"])
                r.update({"list_s": inner["seconds"], "list_calls": inner["calls"], "folders": inner["folders"],
                          "listed_files": inner["files"], "find_s": fnd["wall"], "api_calls": lst["api_calls"]})
                r["wall"] = r["list_s"] + r["find_s"]
                r["rss_mib"], r["client_cpu_s"] = lst["rss_mib"], lst["client_cpu_s"] + fnd["client_cpu_s"]
                if r["listed_files"] != ctx.shape.files:
                    r["ok"], r["error"] = False, "listed %d files of %d" % (r["listed_files"], ctx.shape.files)
            except (ValueError, KeyError):
                r["ok"], r["error"] = False, "the list client failed: " + (lst["stderr_tail"] or "no output")
            if not r["ok"] and not r["error"]:
                r["error"] = "find failed: " + fnd["stderr_tail"]
            out[direction] = {"again": r}
        return out


def list_client(argv):
    """`sync_bench.py _list ENVFILE TOP W`: lists 1:/TOP and every folder below it, all pages, W
    folders at once (one kept-alive connection each), and prints its own time (first call to last
    answer), the calls, folders and files as JSON."""
    env, top, workers = tb.read_env(argv[0]), argv[1], int(argv[2])
    host = env["ORVO_ENDPOINT"]
    local = threading.local()
    lock = threading.Lock()
    count = {"calls": 0, "folders": 0, "files": 0}

    def children(pid):
        c = getattr(local, "conn", None)
        if c is None:
            c = local.conn = http.client.HTTPConnection(host)
        out, marker = [], ""
        while True:
            body = {"drive_id": "1", "parent_file_id": pid, "limit": 100}
            if marker:
                body["marker"] = marker
            c.request("POST", "/v2/file/list", json.dumps(body).encode(), tb.signed_headers(env, "/v2/file/list"))
            r = c.getresponse()
            data = r.read()
            if r.status != 200:
                raise RuntimeError("list: %d %s" % (r.status, data[:200]))
            page = json.loads(data)
            with lock:
                count["calls"] += 1
            out += page.get("items") or []
            marker = page.get("next_marker") or ""
            if not marker:
                return out

    t0 = time.monotonic()
    tops = [i for i in children("root") if i.get("name") == top and i.get("type") == "folder"]
    if not tops:
        raise SystemExit("no folder 1:/%s" % top)
    todo, errors = queue.Queue(), []
    todo.put(tops[0]["file_id"])

    def work():
        while True:
            pid = todo.get()
            if pid is None:
                return
            try:
                items = children(pid)
                with lock:
                    count["folders"] += 1
                    count["files"] += sum(1 for i in items if i.get("type") != "folder")
                for i in items:
                    if i.get("type") == "folder":
                        todo.put(i["file_id"])
            except Exception as e:  # reported after the run
                errors.append(str(e))
            finally:
                todo.task_done()
    threads = [threading.Thread(target=work, daemon=True) for _ in range(workers)]
    for t in threads:
        t.start()
    todo.join()
    seconds = time.monotonic() - t0
    for _ in threads:
        todo.put(None)
    if errors:
        raise SystemExit("listing failed: %s" % errors[0])
    print(json.dumps(dict(count, seconds=seconds)))


# ---------------------------------------------------------------- rounds, medians, targets

def run_line(tree, rnd, rounds, label, direction, step, r):
    head = "  [%s] round %d/%d %-18s %-4s %-11s" % (tree, rnd, rounds, label, direction, STEP_NAMES[step])
    if not r.get("ok"):
        return head + " FAILED: " + r.get("error", "")[:400]
    line = head + " %8.3f s  peak %6.1f MiB" % (r["wall"], r["rss_mib"])
    if "list_s" in r:
        return line + "  (list %.3f s, %d calls + find %.3f s)" % (r["list_s"], r["list_calls"], r["find_s"])
    if "api_calls" in r:
        line += "  API %d  PUT %d  GET %d" % (r["api_calls"], r["puts"], r["gets"])
    if r.get("proxy_requests"):
        line += "  requests %s" % " ".join("%s %d" % kv for kv in sorted(r["proxy_requests"].items()))
    if "reads" in r:
        line += "  files opened for reading %d" % r["reads"]["files"]
    if "touched" in r:
        line += "  touched %d, removed %d (changed %d, deleted %d)" % (
            len(r["touched"]), len(r["removed"]), r["changed"], r["deleted"])
    line += "  DST = SRC" if r["verified"] else "  DST DIFFERS: " + r["mismatch"][:200]
    if r.get("summary"):
        line += "  summary %s" % " ".join("%s %d" % (k, r["summary"][k]) for k in SUMMARY_WORDS if k in r["summary"])
    return line


def report_block(rep, o, tree, delay, runs):
    """runs: {label: {direction: {step: [per round]}}}."""
    res = {"tree": tree.name, "describe": tree.describe(), "files": tree.files, "bytes_each": tree.size,
           "delay_ms": delay, "summary": {}, "ratios": {}, "targets": []}
    for direction in ("up", "down"):
        res["summary"][direction] = {}
        rep("  %-4s %-18s %10s %10s %10s %9s  %s" % (direction, "(median s)", "first", "unchanged", "1% changed",
                                                      "peak MiB", "ok (DST = SRC) per step"))
        for label, per in runs.items():
            sums, cells, oks, peak = {}, [], [], None
            for step in STEPS:
                rs = per.get(direction, {}).get(step, [])
                clean = [r for r in rs if r.get("ok")]
                if not rs:
                    cells.append("")
                    continue
                s = {"rounds": len(rs), "clean": len(clean), "verified": sum(1 for r in clean if r.get("verified")),
                     "errors": sorted(set(r.get("error", "") for r in rs if not r.get("ok")))}
                if clean:
                    s["wall"] = tb.median([r["wall"] for r in clean])
                    s["rss_mib"] = max(r["rss_mib"] for r in clean)
                    peak = max(peak or 0, s["rss_mib"])
                sums[step] = s
                cells.append(tb.fmt(s.get("wall"), "%.3f"))
                oks.append("%d/%d (%d)" % (s["clean"], s["rounds"], s["verified"]) if "list_s" not in (clean or [{}])[0]
                           else "%d/%d" % (s["clean"], s["rounds"]))
            res["summary"][direction][label] = sums
            rep("       %-18s %10s %10s %10s %9s  %s" % (LABELS.get(label, label), cells[0], cells[1], cells[2],
                                                          tb.fmt(peak, "%.1f"), " ".join(oks)))
            errs = sorted(set(e for s in sums.values() for e in s["errors"]))
            if errs:
                rep("         errors: %s" % " | ".join(errs)[:400])
            notices = sorted(set(re.sub(r"^\S+ \S+ NOTICE: ", "", line) for st in STEPS
                                 for r in per.get(direction, {}).get(st, []) if label.startswith("rclone")
                                 for line in (r.get("stderr_tail") or "").splitlines()
                                 if "NOTICE" in line and "Config file" not in line))
            for n in notices[:3]:
                rep("         notice: %s" % n[:300])
            bad = sorted(set("%s: %s" % (STEP_NAMES[st], r["mismatch"][:160]) for st in STEPS
                             for r in per.get(direction, {}).get(st, []) if r.get("ok") and r.get("verified") is False))
            if bad:
                rep("         DST differs from SRC after %s" % " | ".join(bad)[:500])
        ratios = res["ratios"][direction] = {}

        def target(name, value, limit, met, shown):
            res["targets"].append({"tree": tree.name, "delay_ms": delay, "direction": direction, "target": name,
                                   "value": value, "limit": limit, "met": met})
            rep("    [%s] %-44s %s" % ("met   " if met else ("MISSED" if met is False else "n/a   "), name, shown))

        orv = runs.get("orvocli", {}).get(direction, {})
        line = []
        for peer in PEERS:
            if peer in runs:
                for step in STEPS:
                    r, vals = tb.paired(orv.get(step, []), runs[peer][direction].get(step, []))
                    ratios["orvocli/%s %s" % (peer, step)] = {"median": r, "rounds": vals}
                line.append("orvocli/%s %s" % (LABELS.get(peer, peer), " ".join(
                    tb.fmt(ratios["orvocli/%s %s" % (peer, st)]["median"]) for st in STEPS)))
        if "floor" in runs:
            r, vals = tb.paired(orv.get("again", []), runs["floor"][direction]["again"])
            ratios["orvocli unchanged/floor"] = {"median": r, "rounds": vals}
            line.append("orvocli unchanged/floor %s" % tb.fmt(r))
        rep("    paired ratios (median of each round's ratio; first, unchanged, 1%%): %s" % "; ".join(line))
        if "orvocli" not in runs:
            continue
        clean = {st: [r for r in orv.get(st, []) if r.get("ok")] for st in STEPS}
        if "floor" in runs:
            r = ratios["orvocli unchanged/floor"]["median"]
            target("unchanged <= %.1f x floor" % AGAIN_FLOOR_SLACK, r, AGAIN_FLOOR_SLACK,
                   None if r is None else r <= AGAIN_FLOOR_SLACK, "%s x the floor" % tb.fmt(r))
        reads = [r["reads"]["files"] for r in clean["again"] if "reads" in r]
        target("unchanged opens no local file for reading", max(reads) if reads else None, 0,
               None if not reads else max(reads) == 0,
               "%s files opened (most over the rounds)%s" % (tb.fmt(max(reads) if reads else None, "%d"), (
                   ": " + ", ".join(next(r["reads"]["first"] for r in clean["again"] if r.get("reads", {}).get("files")))
                   if reads and max(reads) else "")))
        stor = [r["puts"] + r["gets"] for r in clean["again"]]
        target("unchanged sends no storage request", max(stor) if stor else None, 0,
               None if not stor else max(stor) == 0, "%s storage requests (most over the rounds)" % tb.fmt(
                   max(stor) if stor else None, "%d"))
        moved = [r for r in clean["changed"]]
        met = None if not moved else all(r["moved_exactly"] for r in moved)
        shown = "; ".join("touched %d removed %d of changed %d deleted %d, PUT %d GET %d" % (
            len(r["touched"]), len(r["removed"]), r["changed"], r["deleted"], r["puts"], r["gets"]) for r in moved[:1])
        target("1% run moves exactly the changed files", None, None, met, shown or "-")
        verified = [r.get("verified") for st in STEPS for r in clean[st]]
        target("DST = SRC by SHA-1 after every step", None, None, None if not verified else all(verified),
               "%d of %d clean runs" % (sum(1 for v in verified if v), len(verified)))
        for peer in ("rclone", "rclone-checksum"):
            if peer in runs:
                for step in STEPS:
                    r = ratios["orvocli/%s %s" % (peer, step)]["median"]
                    target("%s <= %s" % (STEP_NAMES[step], LABELS.get(peer, peer)), r, 1.0,
                           None if r is None else r <= 1.0, "%s x its time" % tb.fmt(r))
    return res


def probe_sync(binary):
    """'' when the orvocli binary has a sync command; else why its runs cannot happen."""
    p = subprocess.run([binary, "sync", "-h"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, env={"PATH": os.environ.get("PATH", ""), "HOME": tempfile.gettempdir()})
    if p.returncode == 0:
        return ""
    first = (p.stdout.decode(errors="replace").strip().splitlines() or ["no output"])[0]
    return "this orvocli has no sync command (`orvocli sync -h` exits %d: %s)" % (p.returncode, first[:160])


def main():
    ap = tb.new_parser(__doc__)
    ap.add_argument("--trees", default="small,big", help="small (10,000 x 4 KiB in 100 folders), big (20 x 50 MiB)")
    ap.add_argument("--tools", default=",".join(TOOLS), help="among %s (default all)" % ",".join(TOOLS))
    ap.add_argument("--rounds", type=int, default=3, help="rounds, the tools interleaved in each (default 3)")
    ap.add_argument("--workers", type=int, default=8, help="orvocli -c, rclone --transfers, the floor's listers")
    ap.add_argument("--delay", default="0,50", metavar="MS[,MS...]",
                    help="delays per request (default 0,50): the emulator's delay fault for orvocli and the floor, "
                         "the transfer bench's delaying proxy in front of rclone serve")
    ap.add_argument("--scale", type=float, default=None, help="sets both --size-scale and --count-scale")
    ap.add_argument("--size-scale", type=float, default=1.0, help="multiplies the file size of the big tree")
    ap.add_argument("--count-scale", type=float, default=1.0, help="multiplies the file count of the small tree")
    ap.add_argument("--env", action="append", default=[], metavar="K=V", help="extra environment for orvocli")
    ap.add_argument("--no-strace", action="store_true", help="do not count orvocli's reads with strace")
    ap.add_argument("--orvocli-base", default="", metavar="BIN",
                    help="the orvocli binary of the orvocli-base tool (default: none, and no such tool)")
    o = tb.parse_common(ap)
    o.delays = tb.parse_ms(o.delay, "--delay")
    trees = [t.strip() for t in o.trees.split(",") if t.strip()]
    for t in trees:
        if t not in TREES:
            raise SystemExit("unknown tree %r" % t)
    tools = [t.strip() for t in o.tools.split(",") if t.strip()]
    for t in tools:
        if t not in TOOLS:
            raise SystemExit("unknown tool %r" % t)
    if "orvocli-base" in tools and not o.orvocli_base:
        tools = [t for t in tools if t != "orvocli-base"]
    if o.orvocli_base and "orvocli-base" not in tools:
        tools.insert(tools.index("orvocli") + 1 if "orvocli" in tools else 0, "orvocli-base")
    skipped = {}
    if any(t.startswith("rclone") for t in tools) and not shutil.which("rclone"):
        skipped["rclone"] = "rclone not installed"
        tools = [t for t in tools if not t.startswith("rclone")]
    o.strace = not o.no_strace and bool(shutil.which("strace"))
    if not o.no_strace and not o.strace:
        skipped["strace"] = "strace not installed: reads are not counted"
    o.no_sync = probe_sync(o.orvocli) if "orvocli" in tools else ""
    o.no_sync_base = probe_sync(o.orvocli_base) if "orvocli-base" in tools else ""
    if not os.access(tb.TIME, os.X_OK):
        raise SystemExit("%s is missing (Debian package time): it measures each client's peak memory" % tb.TIME)

    def stop_all(*_):
        raise SystemExit("interrupted")
    signal.signal(signal.SIGTERM, stop_all)
    base = tempfile.mkdtemp(prefix="orvo-sync-bench.", dir=o.work)
    rep = tb.Report()
    started = time.strftime("%Y-%m-%d %H:%M:%S")
    result = {"started": started, "cores": os.cpu_count(), "loadavg_start": os.getloadavg(), "options": {
        "trees": trees, "tools": tools, "rounds": o.rounds, "workers": o.workers, "delays_ms": o.delays,
        "size_scale": o.size_scale, "count_scale": o.count_scale, "env": o.env, "strace": o.strace},
        "versions": tb.versions(o), "skipped": skipped, "orvocli_sync": o.no_sync or "present", "blocks": []}
    rep("orvocli sync benchmark, %s; %d cores; %d round(s); %d workers; delays %s ms; size scale %g, count scale %g" % (
        started, result["cores"], o.rounds, o.workers, ",".join(str(d) for d in o.delays), o.size_scale, o.count_scale))
    rep("load average at start: %.2f %.2f %.2f" % result["loadavg_start"])
    if o.orvocli_base:
        st = os.stat(o.orvocli_base)
        result["versions"]["orvocli-base"] = "%s (%d bytes, %s)" % (
            o.orvocli_base, st.st_size, time.strftime("%Y-%m-%d %H:%M", time.localtime(st.st_mtime)))
    for k in ("orvocli", "orvocli-base", "emulator", "rclone", "python"):
        if k in result["versions"]:
            rep("  %-8s %s" % (k, result["versions"][k]))
    for t, why in skipped.items():
        rep("  %s left out: %s" % (t, why))
    if o.no_sync:
        rep("  orvocli: %s; its rows fail" % o.no_sync)

    def save():
        return tb.save_results(o.out, "sync", started, result, rep)
    try:
        for name in trees:
            tree = Tree(name, o.size_scale, o.count_scale)
            work = os.path.join(base, name)
            src = os.path.join(work, "tree")
            log("[%s] making the tree: %s" % (name, tree.describe()))
            tb.make_tree(src, tree)
            hashes = tb.tree_hashes(src)
            for delay in o.delays:
                ctx = tb.Ctx(o, tree, src, hashes, work, delay)
                plan = []
                for t in tools:
                    plan.append((t, {"orvocli": lambda: run_orvocli(ctx, o.orvocli, no_sync=o.no_sync),
                                     "orvocli-base": lambda: run_orvocli(ctx, o.orvocli_base, "orvocli-base",
                                                                         o.no_sync_base),
                                     "rclone": lambda: run_rclone(ctx, False),
                                     "rclone-checksum": lambda: run_rclone(ctx, True),
                                     "floor": lambda: run_floor(ctx)}[t]))
                runs = {label: {"up": {}, "down": {}} for label, _ in plan}
                rep("")
                rep("== %s: %s; delay %d ms on every request" % (name, tree.describe(), delay))

                def record(rnd, label, out):
                    for direction in ("up", "down"):
                        for step, r in out[direction].items():
                            r["round"] = rnd
                            runs[label][direction].setdefault(step, []).append(r)
                            rep(run_line(name, rnd, o.rounds, LABELS.get(label, label), direction, step, r))

                def failed(label, error):
                    return {dn: {s: {"ok": False, "error": error} for s in (("again",) if label == "floor" else STEPS)}
                            for dn in ("up", "down")}
                loads = tb.run_rounds(o.rounds, plan, record, failed)
                res = report_block(rep, o, tree, delay, runs)
                res["loadavg_rounds"] = loads
                res["runs"] = runs
                result["blocks"].append(res)
                save()
            shutil.rmtree(work, ignore_errors=True)
        tb.report_end(rep, [t for b in result["blocks"] for t in b["targets"]], "tree", result, save)
    finally:
        tb.clean_up(base, o.keep)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "_list":
        list_client(sys.argv[2:])
    else:
        main()
