#!/usr/bin/env python3
"""Start-up round trips (not run in CI): `orvocli ls 1:/one/folder` and an unchanged
`orvocli sync @DIR 1:/dir` against an emulator whose every request is held DELAY ms
(its delay fault, as a service far away), for one or more orvocli builds side by side.

Each round runs every build once per command, the order rotating from round to round;
before each run the emulator's request log is cleared, after it the log gives the
calls and the sequential round trips (requests that arrive within half a delay of the
first of their wave are one round trip). `orvocli --help` (no service call) is timed in
turn as the process start. The floor is the fewest sequential round trips the command
needs with the start-up's look-ups overlapped: the walk lists the root, then each
folder on the way, then the command's own listing (ls: root, one, folder; sync: root,
dir, dir/sub), so 3 x DELAY beyond the process start.

  bench/listing/head_start.py --emulator BUILD/emulator/orvo-emulator \\
      --orvocli before=OLD/orvocli --orvocli after=BUILD/orvocli [--delay 50] [--rounds 11]

The first build is the baseline of the paired ratios (per round, then the median).
Python 3 standard library only.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transfer"))
import bench as tb  # noqa: E402  (shared emulator driver)

FLOOR_ROUND_TRIPS = 3


def seed(emu, local):
    """1:/one/folder/x, and DIR (two files and sub/ with one) synced to 1:/dir."""
    def mk(parent, name, kind):
        rec = emu.api("/v2/file/create", {"drive_id": "1", "parent_file_id": parent, "name": name, "type": kind})
        if kind == "file":
            emu.api("/v2/file/complete", {"drive_id": "1", "file_id": rec["file_id"], "upload_id": rec["upload_id"]})
        return rec["file_id"]
    mk(mk(mk("root", "one", "folder"), "folder", "folder"), "x", "file")
    os.makedirs(os.path.join(local, "sub"))
    for rel in ("a", "b", "sub/c"):
        with open(os.path.join(local, rel), "w") as f:
            f.write(rel * 100)


def run(cli, args, env):
    t0 = time.monotonic()
    p = subprocess.run([cli] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.monotonic() - t0, p


def waves(entries, delay_ms):
    """Sequential round trips in a request log: a request arriving more than half a
    delay after the first request of the current wave starts a new one."""
    n, start = 0, None
    for at in sorted(e["at_ms"] for e in entries):
        if start is None or at - start > delay_ms / 2:
            n, start = n + 1, at
    return n


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--emulator", required=True)
    p.add_argument("--orvocli", action="append", required=True, metavar="LABEL=PATH",
                   help="an orvocli build (repeatable; the first is the baseline)")
    p.add_argument("--delay", type=int, default=50, help="ms each request is held")
    p.add_argument("--rounds", type=int, default=11)
    a = p.parse_args()
    clis = tb.labelled_paths(a.orvocli)

    work = tempfile.mkdtemp(prefix="orvo-head-start.")
    emu = tb.Emulator(a.emulator, work)
    try:
        local = os.path.join(work, "dir")
        seed(emu, local)
        env = {"PATH": os.environ["PATH"], "HOME": os.path.join(work, "home"), "LANG": "C.UTF-8"}
        os.makedirs(env["HOME"])
        env.update(emu.env)
        commands = [("ls 1:/one/folder", ["ls", "1:/one/folder"]),
                    ("sync @DIR 1:/dir (unchanged)", ["sync", "@" + local, "1:/dir"])]
        first = run(clis[-1][1], commands[1][1], env)[1]
        if first.returncode != 0:
            sys.exit("the first sync failed: " + first.stdout[-500:] + first.stderr[-500:])
        emu.arm_delay(a.delay)
        results = {(cmd, label): [] for cmd, _ in commands for label, _ in clis}
        starts = []
        for r in range(a.rounds):
            order = clis[r % len(clis):] + clis[:r % len(clis)]
            starts.append(run(clis[0][1], ["--help"], env)[0])
            for cmd, args in commands:
                for label, cli in order:
                    emu.control("DELETE", "/_emulator/stats")
                    wall, proc = run(cli, args, env)
                    entries = emu.control("GET", "/_emulator/log")["entries"]
                    ok = proc.returncode == 0 and (cmd.startswith("ls") or " 0 copied, 0 replaced" in
                                                   " " + proc.stdout)
                    if not ok:
                        print(f"{cmd} {label} FAILED: {proc.stdout[-300:]}{proc.stderr[-300:]}")
                    results[(cmd, label)].append({"wall": wall, "calls": len(entries),
                                                  "trips": waves(entries, a.delay), "ok": ok})
        start = statistics.median(starts)
        floor = FLOOR_ROUND_TRIPS * a.delay / 1000
        base = clis[0][0]
        print(f"every request held {a.delay} ms; {a.rounds} rounds; process start (orvocli --help) "
              f"median {start * 1000:.0f} ms; floor {FLOOR_ROUND_TRIPS} round trips = {floor * 1000:.0f} ms")
        print()
        print(f"| command | orvocli | wall ms (median) | beyond start ms | / floor | calls | round trips | "
              f"time / {base} (paired) |")
        print("|---|---|---|---|---|---|---|---|")
        for cmd, _ in commands:
            for label, _ in clis:
                runs = [x for x in results[(cmd, label)] if x["ok"]]
                if not runs:
                    print(f"| {cmd} | {label} | every run failed | | | | | |")
                    continue
                wall = statistics.median(x["wall"] for x in runs)
                ratios = [x["wall"] / b["wall"] for x, b in zip(results[(cmd, label)], results[(cmd, base)])
                          if x["ok"] and b["ok"]]
                # Without a delay there is no floor and no telling round trips apart.
                to_floor = f"{(wall - start) / floor:.2f}" if floor else "-"
                trips = f"{statistics.median(x['trips'] for x in runs):.0f}" if a.delay else "-"
                print(f"| {cmd} | {label} | {wall * 1000:.0f} | {(wall - start) * 1000:.0f} | {to_floor} | "
                      f"{statistics.median(x['calls'] for x in runs):.0f} | {trips} | "
                      f"{statistics.median(ratios):.3f} |")
    finally:
        emu.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
