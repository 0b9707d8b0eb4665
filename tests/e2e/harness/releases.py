"""An operator's releases made with the native qvk tool, and an installation
at the base version that the download program brings up to them."""
import os
import random
import shutil
from pathlib import Path

from harness.installation import LEVEL, LINK
from harness.programs import STUB_GAME
from harness.qvk import qvk
from harness.server_list import server_list
from harness.versions import version_number

BASE = "1.0.0"


def game_exe(release):
    """Release `release`'s game: the stand-in game with a release mark after its
    image, so each release's executable differs and every one runs."""
    return STUB_GAME.read_bytes() + f"release {release}".encode()


def write_tree(root: Path, files):
    """`root` holding exactly `files` (name -> bytes or text)."""
    if root.exists():
        shutil.rmtree(root)
    for name, data in files.items():
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data if isinstance(data, bytes) else data.encode())


def edited(data: bytes, seed: int) -> bytes:
    """`data` with a few scattered overwrites and insertions, as a new build
    of a big data file changes it."""
    rnd = random.Random(seed)
    out = bytearray(data)
    for i in range(6):
        at = rnd.randrange(0, len(out) - 2048)
        patch = rnd.randbytes(1024)
        out[at:at + (0 if i % 2 else 1024)] = patch
    return bytes(out)


def make_releases(work: Path, game_exe, big=0, serial=1, index_args=(), delta=False):
    """Three releases after the base, each with its package in work/srv, and
    the index written by qvk index (with `index_args`, e.g. --sign=KEY).
    `game_exe(n)` gives release n's game; `big` bytes of incompressible data
    go into each release's data file. With `delta`, the packages come with
    their deltas, and a data file of 2 MiB added in 1.0.1 is edited in each
    later release."""
    trees = {BASE: {"Game.exe": game_exe(0), "link.ini": LINK, "gamedata/BaseData/GraphicsLevel.ini": LEVEL,
                    "data/a.txt": "a0", "data/old.txt": "old"}}
    trees["1.0.1"] = dict(trees[BASE], **{"Game.exe": game_exe(1), "data/new1.txt": "new in 1",
                                         "data/big1.bin": os.urandom(big)})
    trees["1.0.2"] = {k: v for k, v in dict(trees["1.0.1"], **{"data/a.txt": "a2", "link.ini": LINK + "\r\n",
                                                              "data/big2.bin": os.urandom(big)}).items()
                      if k != "data/old.txt"}
    trees["1.0.3"] = {k: v for k, v in dict(trees["1.0.2"], **{"Game.exe": game_exe(3),
                                                              "data/big3.bin": os.urandom(big)}).items()
                      if k not in ("data/new1.txt", "data/big1.bin")}
    if delta:
        trees["1.0.1"]["data/edited.bin"] = os.urandom(2 << 20)
        trees["1.0.2"]["data/edited.bin"] = edited(trees["1.0.1"]["data/edited.bin"], 2)
        trees["1.0.3"]["data/edited.bin"] = edited(trees["1.0.2"]["data/edited.bin"], 3)
    for version, files in trees.items():
        write_tree(work / "trees" / version, files)
    srv = work / "srv"
    srv.mkdir(parents=True, exist_ok=True)
    previous = BASE
    for step, version in enumerate(["1.0.1", "1.0.2", "1.0.3"]):
        extra = (["--first"] if step == 0 else ["--allow-removals"]) + (["--delta"] if delta else [])
        qvk("patch", work / "trees" / previous, work / "trees" / version, srv, f"--version={version}",
            f"--base={BASE}", "--game-exe=Game.exe", *extra)
        previous = version
    qvk("index", srv, f"--serial={serial}", f"--base={BASE}", *index_args)
    (srv / "serverlist.xml").write_bytes(server_list(version_number("1.0.3"), [("一区", 1, "zone-one")]))
    return srv


def make_keys(work: Path):
    """A root and a release key made by qvk keygen in `work`, and the
    [trust] values an installation takes."""
    qvk("keygen", work)
    return trust_values(work)


def trust_values(keys: Path):
    """The [trust] values an installation takes from the trust.ini that qvk
    keygen wrote in `keys`."""
    trust = {}
    for line in (keys / "trust.ini").read_text().splitlines():
        if "=" in line and not line.startswith(";"):
            key, value = line.split("=", 1)
            trust[key] = value
    return trust


def base_installation(inst, url, game_exe, current=BASE, settings=None, trust=None):
    """An installation at the base version as the game's installer leaves it,
    with the operator's public keys (`trust`: root= and release=) if given."""
    work = inst.root.parent / "base-archives"
    inst.path("System").mkdir(parents=True, exist_ok=True)
    write_tree(work / "sys", {"link.ini": LINK})
    write_tree(work / "data", {"BaseData/GraphicsLevel.ini": LEVEL})
    qvk("create", inst.path("System/System.qvk"), work / "sys")
    qvk("create", inst.path("System/GameData.qvk"), work / "data")
    inst.write("System/Game.exe", game_exe(0))
    sections = {"run": {"base_version": BASE, "game_exe": "Game.exe"}, "home": {"serverlist": url}}
    if settings:
        sections["download"] = settings
    if trust:
        sections["trust"] = trust
    inst.ini("updatecfg.ini", sections)
    inst.ini("System/GameConfig.ini", {"FirstRun": {"DataVersion": 2}})
    inst.ini("update.ini", {"Setting": {"Version": current}})


def needed_packages(srv):
    """The package files the index of `srv` needs."""
    for line in (srv / "packages.txt").read_text().splitlines():
        if line.startswith("needs\t"):
            return [f"Verpatch{version_number(v):05d}.qvk" for v in line.split("\t")[1].split(" ")]
    return []
