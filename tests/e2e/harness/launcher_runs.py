"""Installations for the launcher's runs against the test HTTP server: the
demo installation at 1.2.4, the same as an earlier run left it, and the files
a run stores (the list and pqx_bsid.xml scrambled as the launcher keeps them)."""
import shutil
import subprocess

import pytest

from harness.programs import STUB_GAME
from harness.qvk import QVK
from harness.server_list import server_list

GOOD_LIST = server_list(12004, [("一区", 1, "link-one"), ("二区", 0, "link-two")])
SIDE_FILES = {"proxy": "System/Proxy.ini", "pqxenc": "System/pqx_enc.ini", "pqxbsid": "System/pqx_bsid.xml"}


def make_archive(path, files):
    """Builds a package archive holding `files` (name -> bytes) with the qvk tool."""
    if not QVK.exists():
        pytest.skip(f"{QVK} is missing: build the native qvk tool or set LAUNCHER_QVK")
    src = path.parent / (path.name + ".src")
    for name, data in files.items():
        p = src / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    subprocess.run([str(QVK), "create", str(path), str(src)], check=True, capture_output=True)
    shutil.rmtree(src)


def demo(inst, http_server, current="1.2.4", required=12004, zones=(("一区", 1, "link-one"),),
         language=None, patch_list=b"GAME.EXE\tGame.exe\t12004\r\n", exe_package=True):
    """A demo installation: base version 1.2.3, current 1.2.4 with its patch
    package naming Game.exe, an old installed Game.exe, the list served."""
    http_server.routes["/srv/serverlist.xml"] = (200, server_list(required, zones))
    inst.ini("updatecfg.ini", {"run": {"game_exe": "Game.exe", "base_version": "1.2.3"},
                               "home": {"serverlist": http_server.url("/srv")}})
    inst.ini("update.ini", {"Setting": {"Version": current}})
    if language is not None:
        inst.ini("System/GameConfig.ini", {"FirstRun": {"DataVersion": language}})
    inst.write("System/Game.exe", b"old executable")
    files = {}
    if patch_list is not None:
        files["PatchList.txt"] = patch_list
    if exe_package:
        files["Game.exe"] = STUB_GAME.read_bytes()
    make_archive(inst.path("System/Verpatch12004.qvk"), files)


def scrambled(data):
    return bytes(b ^ 0xA5 for b in data)


def stored_side_file(key, body):
    """A side file as the launcher stores it: "pqx_bsid.xml" scrambled."""
    return scrambled(body) if key == "pqxbsid" else body


def saved_zone(inst):
    return inst.path("System/currentzone.ini").read_bytes().decode("utf-16-le").lstrip("\ufeff")


def stored_files(inst):
    names = ["serverlist.xml", "System/currentzone.ini", "System/Game.exe", *SIDE_FILES.values()]
    return {name: inst.path(name).read_bytes() for name in names if inst.path(name).exists()}


def earlier_run(inst, http_server):
    """A demo installation as an earlier run left it: the list stored, the
    second zone saved, side files from the operator's server. English texts."""
    demo(inst, http_server, zones=(("一区", 1, "link-one"), ("二区", 0, "link-two")), language=2)
    inst.write("serverlist.xml", scrambled(GOOD_LIST))
    inst.write("System/currentzone.ini", "\ufeff[current]\r\nzone=二区\r\nversion=12004\r\n", "utf-16-le")
    inst.install_stub("System/Game.exe")
    inst.ini("System/linkconfig.ini", {"common": {key: http_server.url(f"/side/{key}") for key in SIDE_FILES}})
    for key, rel in SIDE_FILES.items():
        inst.write(rel, f"earlier {key}".encode())
