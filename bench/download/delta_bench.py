#!/usr/bin/env python3
"""The delta benchmark (run it through bench/run_delta_bench.sh).

Release 1.0.1 is 1 GiB of incompressible files (a few hundred, up to 64 MiB);
release 1.0.2 changes about 1% of the bytes of 40 of them (scattered
overwrites and insertions) and adds two files of 1 MiB. The operator makes
1.0.2's package with and without --delta (timed); a player at 1.0.1 is brought
to 1.0.2 by downloader.exe --quiet under Wine from a real nginx limited to
10 MiB/s a connection, once from an index with the delta and once from one
without. Prints, measured in this run:
  bytes    fetched with the delta / (1.1 x changed and added bytes + 100 bytes
           per MiB of changed files)                          goal: at most 1
  time     the update with the delta / with the whole package goal: at most 0.2
  memory   the download program's peak working set / (32 MiB + 1.1 x the
           largest entry it rebuilds)                         goal: at most 1
  qvk      qvk patch --delta / qvk patch                      goal: at most 3"""
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness.installation import Installation  # noqa: E402
from harness.programs import DOWNLOADER  # noqa: E402
from harness.qvk import qvk  # noqa: E402
from harness.releases import base_installation, write_tree  # noqa: E402
from harness.server_list import server_list  # noqa: E402
from harness.servers import Nginx  # noqa: E402
from harness.wine import BUILD, WINE, wine_env  # noqa: E402

OUT = Path(os.environ.get("DELTA_BENCH_DIR", BUILD / "delta-bench"))
MIB = 1 << 20


def game(n):
    return b"MZ game %d" % n


def sizes(rnd):
    """A few hundred sizes up to 64 MiB adding up to 1 GiB."""
    out = [64 * MIB] * 6 + [32 * MIB] * 6 + [8 * MIB] * 16
    left = (1 << 30) - sum(out)
    while left > 0:
        n = min(left, rnd.randrange(64 << 10, 2 * MIB))
        out.append(n)
        left -= n
    return out


def edit(data, rnd):
    """About 1% of `data` overwritten or inserted in runs of 1 to 4 KiB.
    Returns the new bytes and the count of changed bytes."""
    out = bytearray(data)
    budget = len(data) // 100
    changed = 0
    while changed < budget:
        n = rnd.randrange(1024, 4096)
        at = rnd.randrange(0, len(out) - n)
        if rnd.random() < 0.5:
            out[at:at + n] = os.urandom(n)
        else:
            out[at:at] = os.urandom(n)
        changed += n
    return bytes(out), changed


def timed(args, **kw):
    os.sync()
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def update(env, srv_root, name, installed, work):
    """Brings an installation at 1.0.1 to 1.0.2 from srv_root/name: seconds,
    bytes fetched, peak working set in KiB."""
    server = Nginx(srv_root, work / f"nginx-{name}", rate="10m")
    try:
        inst = Installation(work / f"inst-{name}")
        base_installation(inst, server.url(f"/{name}"), game, current="1.0.1")
        os.link(installed, inst.path("System/Verpatch10001.qvk"))
        t = timed([WINE, str(DOWNLOADER), "--quiet"], env=env, cwd=inst.root)
        log = inst.path("System/download.log").read_text(errors="replace")
        shutil.copyfile(inst.path("System/download.log"), work / f"download-{name}.log")
        if "result: updated" not in log:
            raise SystemExit(f"the download program failed:\n{log}")
        peak = [int(line.split()[3]) for line in log.splitlines() if line.startswith("peak working set")][-1]
        fetched = sum(r[2] for r in server.requests() if ".qvk" in r[0])
        shutil.rmtree(inst.root)
        return t, fetched, peak
    finally:
        server.close()


def main():
    rnd = random.Random(7)
    shutil.rmtree(OUT, ignore_errors=True)
    OUT.mkdir(parents=True)
    env = wine_env()
    subprocess.run([WINE, "wineboot"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    print("making the releases ...", flush=True)
    trees = OUT / "trees"
    write_tree(trees / "1.0.0", {"Game.exe": game(0)})
    one = {"Game.exe": game(0)}
    for i, n in enumerate(sizes(rnd)):
        one[f"data/f{i:03d}.bin"] = os.urandom(n)
    write_tree(trees / "1.0.1", one)
    two = dict(one)
    changed_bytes = changed_file_bytes = largest = 0
    # The six largest files and 34 others.
    rest = sorted(k for k in one if k.startswith("data/"))[6:]
    for name in [f"data/f{i:03d}.bin" for i in range(6)] + rnd.sample(rest, 34):
        two[name], n = edit(one[name], rnd)
        changed_bytes += n
        changed_file_bytes += len(two[name])
        largest = max(largest, len(two[name]))
    changed_files = 40
    for i in range(2):
        two[f"data/new{i}.bin"] = os.urandom(MIB)
    added_bytes = 2 * MIB
    write_tree(trees / "1.0.2", two)
    del one, two

    plain, delta = OUT / "srv-plain" / "whole", OUT / "srv-delta" / "delta"
    for srv in (plain, delta):
        srv.mkdir(parents=True)
        qvk("patch", trees / "1.0.0", trees / "1.0.1", srv, "--version=1.0.1", "--base=1.0.0", "--first",
            "--game-exe=Game.exe")
    t_qvk = timed([os.environ["LAUNCHER_QVK"], "patch", trees / "1.0.1", trees / "1.0.2", plain, "--version=1.0.2", "--base=1.0.0",
                   "--game-exe=Game.exe"])
    t_qvk_delta = timed([os.environ["LAUNCHER_QVK"], "patch", trees / "1.0.1", trees / "1.0.2", delta,
                         "--version=1.0.2", "--base=1.0.0", "--game-exe=Game.exe", "--delta"])
    for srv in (plain, delta):
        qvk("index", srv, "--serial=1", "--base=1.0.0")
        (srv / "serverlist.xml").write_bytes(server_list(10002, [("zone", 1, "zone-one")]))
    package = plain / "Verpatch10002.qvk"
    assert package.read_bytes() == (delta / "Verpatch10002.qvk").read_bytes(), "--delta changed the package"
    installed = plain / "Verpatch10001.qvk"

    t_whole, fetched_whole, peak_whole = update(env, plain.parent, "whole", installed, OUT)
    t_delta, fetched_delta, peak_delta = update(env, delta.parent, "delta", installed, OUT)

    allowed = 1.1 * (changed_bytes + added_bytes) + 100 * changed_file_bytes / MIB
    memory_goal = 32 * MIB + 1.1 * largest
    print(f"\nrelease 1.0.2: {changed_files} files changed by {changed_bytes / MIB:.1f} MiB "
          f"({changed_file_bytes / MIB:.0f} MiB of files), {added_bytes / MIB:.0f} MiB added; "
          f"package {package.stat().st_size / MIB:.0f} MiB, delta "
          f"{(delta / 'Verpatch10002.qvkd').stat().st_size / MIB:.2f} MiB")
    print(f"  qvk patch {t_qvk:.1f} s, with --delta {t_qvk_delta:.1f} s")
    print(f"  update, whole package: {t_whole:.1f} s, {fetched_whole / MIB:.1f} MiB fetched, "
          f"peak working set {peak_whole / 1024:.1f} MiB")
    print(f"  update, delta:         {t_delta:.1f} s, {fetched_delta / MIB:.2f} MiB fetched, "
          f"peak working set {peak_delta / 1024:.1f} MiB")
    print(f"bytes:  fetched / (1.1 x changed and added + 100 B per MiB changed): "
          f"{fetched_delta / allowed:.2f}  (goal: at most 1)")
    print(f"time:   delta / whole: {t_delta / t_whole:.2f}  (goal: at most 0.2)")
    print(f"memory: peak / (32 MiB + 1.1 x {largest / MIB:.0f} MiB): {peak_delta * 1024 / memory_goal:.2f}  "
          f"(goal: at most 1)")
    print(f"qvk:    patch --delta / patch: {t_qvk_delta / t_qvk:.2f}  (goal: at most 3)")


if __name__ == "__main__":
    main()
