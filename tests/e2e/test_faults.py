"""What real networks, disks and installations do to a run: answers that are
not what was asked for, a full disk, a kill half-way, an installation under a
path with blanks. Nothing stored may be lost, and nothing not written whole
may be started."""
import contextlib
import os
import shutil
import socket
import struct
import subprocess
import time

import pytest

from harness.installation import Installation
from harness.launcher_runs import (GOOD_LIST, SIDE_FILES, demo, earlier_run, make_archive, saved_zone, scrambled,
                                   stored_files, stored_side_file)
from harness.programs import CAPTION_EN, STUB_GAME, TEXT_271_EN
from harness.server_list import server_list


def send(handler, status, body, length=None):
    handler.send_response(status)
    handler.send_header("Content-Length", str(len(body) if length is None else length))
    handler.end_headers()
    handler.wfile.write(body)
    handler.wfile.flush()


def drip(body):
    """The whole body, one byte at a time."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        for i in range(len(body)):
            handler.wfile.write(body[i:i + 1])
            handler.wfile.flush()
            time.sleep(0.005)
    return route


def reset_mid_body(body):
    """Half the announced body, then a connection reset."""
    def route(handler):
        send(handler, 200, body[:len(body) // 2], length=len(body))
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        handler.connection.close()
    return route


def silent(handler):
    time.sleep(22)  # longer than the transfer's time-out


BILLION_LAUGHS = (b'<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa">' +
                  b"".join(b'<!ENTITY %s "%s">' % (bytes([98 + i]), b"&%s;" % bytes([97 + i]) * 10)
                           for i in range(9)) +
                  b']><list v="12004"><zone n="&j;" p="1" a="x" l="y" e="0"/></list>')

# What a server may answer instead of the list. Every one is a failed attempt
# except the dripped list; after the fourth the list of the earlier run is
# used, and nothing stored is replaced. (name, route or None for a refused
# connection, side files get the same answer, longest run in seconds)
HOSTILE = [
    ("refused", None, False, 30),
    ("silent", silent, False, 100),
    ("dripped", drip(server_list(12004, [("三区", 1, "link-three")])), False, 60),
    ("reset", reset_mid_body(GOOD_LIST), True, 30),
    ("302", (302, GOOD_LIST), True, 30),
    ("204", (204, b""), True, 30),
    ("404", (404, b"not found"), True, 30),
    ("500", (500, GOOD_LIST), True, 30),
    ("over-limit", (200, b"<?xml version=\"1.0\"?>" + b" " * 262144), False, 30),
    ("empty", (200, b""), False, 30),
    ("maintenance", (200, b"<html><body>Down for maintenance</body></html>"), False, 30),
    ("xhtml-portal", (200, b'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><form/>'
                           b'</body></html>'), False, 30),
    ("invalid-utf8", (200, b'<?xml version="1.0"?><list v="12004"><zone n="\xff\xfe\xc3" p="1" a="x" l="y"/>'
                           b'<zone n="later" p="1"/></list>'), False, 30),
    ("billion-laughs", (200, BILLION_LAUGHS), False, 30),
]


@pytest.mark.parametrize("name, route, side_too, bound", HOSTILE, ids=[case[0] for case in HOSTILE])
def test_hostile_server_answers_keep_what_is_stored(inst, launcher, http_server, name, route, side_too, bound):
    earlier_run(inst, http_server)
    if route is None:
        inst.ini("updatecfg.ini", {"run": {"game_exe": "Game.exe", "base_version": "1.2.3"},
                                   "home": {"serverlist": "http://127.0.0.1:1/srv"}})
    else:
        http_server.routes["/srv/serverlist.xml"] = route
    for key in SIDE_FILES:
        http_server.routes[f"/side/{key}"] = route if side_too else (200, f"new {key}".encode())
    before = stored_files(inst)
    started = time.monotonic()
    assert launcher.run(inst, "zone=3", timeout=bound + 30) == 1
    elapsed = time.monotonic() - started
    records = inst.wait_stub_records(1, rel_dir="System")
    assert len(records) == 1, inst.log_text()
    assert elapsed < bound, elapsed
    log = inst.log_text()
    if name == "dripped":
        assert log.count("DownloadServerlist err_code:") == 1, log
        assert inst.path("serverlist.xml").read_bytes() == scrambled(
            server_list(12004, [("三区", 1, "link-three")]))
        assert "zone=三区\r\n" in saved_zone(inst)
        return
    # Four failed attempts, then the list of the earlier run.
    assert log.count("DownloadServerlist err_code:") == 4, log
    assert inst.path("serverlist.xml").read_bytes() == before["serverlist.xml"]
    assert "zone=二区\r\n" in saved_zone(inst)
    for key, rel in SIDE_FILES.items():
        expected = before[rel] if side_too else stored_side_file(key, f"new {key}".encode())
        assert inst.path(rel).read_bytes() == expected, rel


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of 64 MiB mounted for the installation; skipped where mounting
    is not permitted."""
    mount = tmp_path / "disk"
    mount.mkdir()
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(mount)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {result.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


def fill(path):
    """Fills the file system of `path` to the last byte."""
    with open(path / "filler", "wb", buffering=0) as out:
        with contextlib.suppress(OSError):
            while True:
                out.write(b"\0" * 65536)
                out.flush()
        with contextlib.suppress(OSError):
            while True:
                out.write(b"\0")
                out.flush()


def test_full_disk_loses_nothing_and_starts_nothing_unwritten(small_disk, launcher, driver, http_server):
    inst = Installation(small_disk / "inst")
    earlier_run(inst, http_server)
    inst.write("System/Game.exe", b"installed executable")
    inst.write("System/launch.log", b"")
    http_server.routes["/srv/serverlist.xml"] = (200, server_list(12004, [("三区", 1, "link-three")]))
    for key in SIDE_FILES:
        http_server.routes[f"/side/{key}"] = (200, b"new side file " * 100)
    before = stored_files(inst)
    fill(small_disk)
    proc = launcher.start(inst, "zone=3")
    assert driver.answer("ok") == (CAPTION_EN, TEXT_271_EN)
    assert proc.wait(timeout=30) == 1
    # The executable could not be written whole: it is untouched, nothing
    # was started, no copy is left behind.
    assert inst.stub_records("System") == []
    assert list(inst.path("System").glob("Game_temp*")) == []
    after = stored_files(inst)
    for name, data in before.items():
        if name == "System/currentzone.ini":
            # Either the earlier zone or the new one, written whole.
            assert saved_zone(inst) in ("[current]\r\nzone=二区\r\nversion=12004\r\n",
                                        "[current]\r\nzone=三区\r\nversion=12004\r\n"), after[name]
        elif name == "serverlist.xml":
            assert after[name] in (data, scrambled(server_list(12004, [("三区", 1, "link-three")]))), name
        else:
            assert after[name] == data, name


def test_kill_while_the_executable_is_written_leaves_the_installed_one(inst, launcher, http_server):
    # A large executable entry keeps the extraction busy long enough to be
    # caught half-way.
    big_exe = STUB_GAME.read_bytes() + os.urandom(96 * 1024 * 1024)
    demo(inst, http_server, exe_package=False)
    make_archive(inst.path("System/Verpatch12004.qvk"),
                 {"PatchList.txt": b"GAME.EXE\tGame.exe\t12004\r\n", "Game.exe": big_exe})
    inst.install_stub("System/Game.exe")
    installed = inst.path("System/Game.exe").read_bytes()
    proc = launcher.start(inst, "zone=3")
    caught = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        copies = [p for p in inst.path("System").glob("Game_temp*.exe") if 0 < p.stat().st_size < len(big_exe)]
        if copies:
            proc.kill()
            caught = copies[0]
            break
        time.sleep(0.005)
    proc.wait(timeout=30)
    assert caught is not None, "the extraction was never caught half-way"
    # Killed half-way: the executable is exactly the installed one.
    assert inst.path("System/Game.exe").read_bytes() == installed
    # The next start removes the partial copy and refreshes the executable.
    assert launcher.run(inst, "zone=3", timeout=120) == 1
    records = inst.wait_stub_records(1, rel_dir="System")
    assert len(records) == 1, inst.log_text()
    assert records[0]["exe"].endswith("\\System\\Game.exe"), records[0]
    assert inst.path("System/Game.exe").read_bytes() == big_exe
    assert list(inst.path("System").glob("Game_temp*.exe")) == []


@pytest.mark.parametrize("game_present", [True, False], ids=["game", "no-game"])
def test_installation_under_a_path_with_blanks_starts_its_own_game_or_none(tmp_path, launcher, driver,
                                                                           http_server, game_present):
    inst = Installation(tmp_path / "x y")
    # The executable is not refreshed: what lies in System is what starts.
    demo(inst, http_server, language=2, exe_package=False,
         patch_list=b"GRAPHICSLEVEL.INI\tgamedata/BaseData/GraphicsLevel.ini\t12004\r\n")
    if game_present:
        inst.install_stub("System/Game.exe")
    else:
        inst.path("System/Game.exe").unlink()
    # A program named by the path's first word, beside the installation: an
    # unquoted path without an application name would start it instead.
    shutil.copyfile(STUB_GAME, tmp_path / "x.exe")
    proc = launcher.start(inst, "zone=3")
    if game_present:
        assert proc.wait(timeout=90) == 1
        records = inst.wait_stub_records(1, rel_dir="System")
        assert len(records) == 1, inst.log_text()
        assert records[0]["exe"].endswith("\\x y\\System\\Game.exe"), records[0]
        assert " zone=3&" in records[0]["cmdline"], records[0]
    else:
        caption, text = driver.answer("ok")
        assert (caption, text) == (CAPTION_EN, "Start game failed .\uff1a文件名不存在")
        assert proc.wait(timeout=30) == 1
        assert inst.stub_records("System") == [], inst.stub_records("System")
