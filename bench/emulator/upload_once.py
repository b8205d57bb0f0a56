#!/usr/bin/env python3
"""What an upload costs the emulator: bytes written to disk and read back per byte
uploaded, its CPU time, and the upload's wall time, for one or more builds of
orvo-emulator side by side (not run in CI).

Each round uploads the same tree (FILES files of MIB MiB, random content) with
`orvocli cp -c=WORKERS @SRC 1:/up` into a fresh data folder of each emulator in
turn (the order rotates from round to round), client and server pinned together
to the CPUs of --cpus with taskset (default 0,1: two cores). The emulator's
counters come from /proc/PID/io (write_bytes: bytes it sent to the storage
layer; rchar: bytes its reads returned, the page cache included) and
/proc/PID/stat (user + system time), read just before the upload and right
after the command ends. Every upload is checked: the content hash of each file
the emulator stored must be the SHA-1 of the source file.

    bench/emulator/upload_once.py --orvocli build/orvocli \\
        --emulator before=/path/to/old/orvo-emulator --emulator after=build/emulator/orvo-emulator

The first emulator is the baseline of the paired ratios (per round, then the median).
Python 3 standard library only; taskset comes with util-linux.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transfer"))
import bench as tb  # noqa: E402  (the transfer bench: its env file reader, labelled paths)


def read_io(pid):
    out = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            k, v = line.split(":")
            out[k.strip()] = int(v)
    return out


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pinned(cpus, argv):
    return (["taskset", "-c", cpus] if cpus else []) + argv


def make_source(folder, files, mib):
    os.makedirs(folder)
    sums = {}
    for i in range(files):
        name = f"f{i:02d}.bin"
        h = hashlib.sha1()
        with open(os.path.join(folder, name), "wb") as f:
            for _ in range(mib):
                block = os.urandom(1 << 20)
                h.update(block)
                f.write(block)
        sums[name] = h.hexdigest().upper()
    return sums


def one_run(args, emulator, src, sums, scratch):
    data = os.path.join(scratch, "data")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    log = open(os.path.join(scratch, "emulator.log"), "w")
    emu = subprocess.Popen(pinned(args.cpus, [emulator, "--data", data, "--listen", "127.0.0.1:0"]),
                           stdout=log, stderr=subprocess.STDOUT)
    try:
        envfile = os.path.join(data, "emulator.env")
        for _ in range(200):
            if os.path.exists(envfile):
                break
            time.sleep(0.05)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
        env.update(tb.read_env(envfile))
        os.sync()
        io0, cpu0 = read_io(emu.pid), cpu_seconds(emu.pid)
        t0 = time.monotonic()
        cp = subprocess.run(pinned(args.cpus, [args.orvocli, "cp", f"-c={args.workers}", "@" + src, "1:/up"]),
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wall = time.monotonic() - t0
        io1, cpu1 = read_io(emu.pid), cpu_seconds(emu.pid)
        listed = subprocess.run([args.orvocli, "ls", "--json", "1:/up"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        error = ""
        try:
            stored = {i["name"]: i.get("content_hash", "") for i in json.loads(listed.stdout)["items"]}
        except (ValueError, KeyError):
            stored = {}
            error = "no listing: " + listed.stdout[-300:]
        if not error and stored != sums:
            wrong = sorted(n for n in set(sums) | set(stored) if stored.get(n) != sums.get(n))
            error = "content hash wrong or missing for " + ", ".join(wrong)
        if cp.returncode != 0 or "fail" in cp.stdout.lower():
            error = error or "cp: " + (cp.stdout + cp.stderr)[-300:]
        return {"wall": wall, "written": io1["write_bytes"] - io0["write_bytes"], "read": io1["rchar"] - io0["rchar"],
                "cpu": cpu1 - cpu0, "error": error}
    finally:
        emu.send_signal(signal.SIGTERM)
        try:
            emu.wait(timeout=30)
        except subprocess.TimeoutExpired:
            emu.kill()
            emu.wait()
        log.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--emulator", action="append", required=True, metavar="LABEL=PATH",
                   help="an emulator build to measure (repeatable; the first is the baseline)")
    p.add_argument("--orvocli", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--files", type=int, default=8)
    p.add_argument("--mib", type=int, default=64, help="size of each file in MiB")
    p.add_argument("--workers", type=int, default=8)
    p.add_argument("--cpus", default="0,1", help="taskset CPU list for client and server ('' for none)")
    p.add_argument("--work", help="scratch folder (default: a new one in the system's temporary folder)")
    p.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = p.parse_args()
    emulators = tb.labelled_paths(args.emulator)
    args.orvocli = os.path.abspath(args.orvocli)

    work = args.work or tempfile.mkdtemp(prefix="orvo-upload-once.")
    os.makedirs(work, exist_ok=True)
    try:
        src = os.path.join(work, "src")
        if os.path.exists(src):
            shutil.rmtree(src)
        sums = make_source(src, args.files, args.mib)
        uploaded = args.files * args.mib << 20
        print(f"upload of {args.files} x {args.mib} MiB, orvocli cp -c={args.workers}, "
              f"cpus {args.cpus or 'all'}, {args.rounds} rounds")
        runs = {label: [] for label, _ in emulators}
        for r in range(args.rounds):
            order = emulators[r % len(emulators):] + emulators[:r % len(emulators)]
            for label, path in order:
                scratch = os.path.join(work, f"run-{r}-{label}")
                res = one_run(args, path, src, sums, scratch)
                shutil.rmtree(scratch, ignore_errors=True)
                runs[label].append(res)
                print(f"round {r + 1} {label:>10}: {res['wall']:.3f} s, written {res['written'] / uploaded:.3f}, "
                      f"read {res['read'] / uploaded:.3f} per byte, cpu {res['cpu']:.2f} s"
                      + (f"  FAILED: {res['error']}" if res["error"] else ""))
        base = emulators[0][0]
        print()
        print(f"| emulator | upload s (median) | MiB/s | disk bytes written / byte | bytes read / byte | "
              f"emulator CPU s / GiB | time / {base} (paired) |")
        print("|---|---|---|---|---|---|---|")
        for label, _ in emulators:
            ok = [x for x in runs[label] if not x["error"]]
            if not ok:
                print(f"| {label} | every run failed | | | | | |")
                continue
            wall = statistics.median(x["wall"] for x in ok)
            ratios = [x["wall"] / b["wall"] for x, b in zip(runs[label], runs[base])
                      if not x["error"] and not b["error"]]
            ratio = f"{statistics.median(ratios):.3f}" if ratios else "-"
            print(f"| {label} | {wall:.3f} | {uploaded / 1048576 / wall:.0f} | "
                  f"{statistics.median(x['written'] for x in ok) / uploaded:.3f} | "
                  f"{statistics.median(x['read'] for x in ok) / uploaded:.3f} | "
                  f"{statistics.median(x['cpu'] for x in ok) / (uploaded / (1 << 30)):.2f} | {ratio} |")
        failed = sum(1 for v in runs.values() for x in v if x["error"])
        if failed:
            print(f"{failed} runs failed and are left out")
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
