"""Delta packages under Wine against a real nginx: releases made with
qvk patch --delta reach players at every earlier version as deltas where they
apply, rebuilt byte for byte; a damaged delta or a changed old copy ends in the
whole package and success."""
import shutil

import pytest

from harness.programs import download_log, run_downloader, update_ini_version
from harness.releases import base_installation, game_exe, make_releases, needed_packages
from harness.servers import Nginx


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    return make_releases(tmp_path_factory.mktemp("delta-releases"), game_exe, delta=True)


@pytest.fixture
def nginx(releases, tmp_path):
    server = Nginx(releases.parent, tmp_path / "nginx")
    yield server
    server.close()


def installation_at(inst, releases, url, version):
    """An installation at `version`, holding what a player there holds."""
    base_installation(inst, url, game_exe, current=version)
    held = {"1.0.0": [], "1.0.1": ["Verpatch10001.qvk"], "1.0.2": ["Verpatch10001.qvk", "Verpatch10002.qvk"]}
    for name in held[version]:
        shutil.copyfile(releases / name, inst.path(f"System/{name}"))


def fetched(nginx, before=0):
    return sorted((r[0].split("/")[-1], r[1]) for r in nginx.requests()[before:] if ".qvk" in r[0])


# What a player at each version fetches. 1.0.1 is superseded: a fresh
# installation never has it, and the deltas of 1.0.2 and 1.0.3 may refer to
# its copies (1.0.3's does, to its Game.exe), so it fetches both whole. From
# 1.0.1 on, each package comes as a delta, 1.0.3's after the 1.0.2 it rebuilt;
# 1.0.2's refers to the base archive's link.ini as well.
@pytest.mark.parametrize("start, want", [
    ("1.0.0", [("Verpatch10002.qvk", 200), ("Verpatch10003.qvk", 200)]),
    ("1.0.1", [("Verpatch10002.qvkd", 200), ("Verpatch10003.qvkd", 200)]),
    ("1.0.2", [("Verpatch10003.qvkd", 200)]),
])
def test_every_earlier_version_reaches_the_latest_through_the_deltas_that_apply(
        releases, nginx, inst, wine_session, start, want):
    installation_at(inst, releases, nginx.url("/srv"), start)
    assert run_downloader(wine_session, inst) == 0, download_log(inst)
    assert update_ini_version(inst) == "1.0.3"
    log = download_log(inst)
    assert fetched(nginx) == want, log
    for name in needed_packages(releases):
        assert inst.path(f"System/{name}").read_bytes() == (releases / name).read_bytes(), name
    assert not inst.path("download").exists()
    deltas = [name for name, _ in want if name.endswith(".qvkd")]
    for name in deltas:
        assert f"{name[:-1]}: rebuilt from {name}" in log, log
        # The deltas make the difference: far less than the packages.
        assert (releases / name).stat().st_size * 10 < (releases / name[:-1]).stat().st_size
    if not deltas:
        assert "the installation lacks Verpatch10001.qvk" in log, log


def test_a_damaged_delta_ends_in_the_whole_package(releases, inst, tmp_path, wine_session):
    served = tmp_path / "served"
    shutil.copytree(releases, served / "srv")
    delta = served / "srv" / "Verpatch10003.qvkd"
    data = bytearray(delta.read_bytes())
    data[len(data) // 2] ^= 0xFF
    delta.write_bytes(bytes(data))
    server = Nginx(served, tmp_path / "nginx")
    try:
        # The delta arrives damaged: its hash refuses it, the package comes whole.
        installation_at(inst, releases, server.url("/srv"), "1.0.2")
        assert run_downloader(wine_session, inst) == 0, download_log(inst)
        assert fetched(server) == [("Verpatch10003.qvk", 200), ("Verpatch10003.qvkd", 200)]
        assert inst.path("System/Verpatch10003.qvk").read_bytes() == (releases / "Verpatch10003.qvk").read_bytes()
        assert "fetching Verpatch10003.qvk whole" in download_log(inst)
    finally:
        server.close()


def test_an_old_copy_changed_on_the_players_disk_ends_in_the_whole_package(releases, nginx, inst, wine_session):
    installation_at(inst, releases, nginx.url("/srv"), "1.0.2")
    # Same size, one byte of the data file changed: only the delta's check of its old copy finds it.
    old = inst.path("System/Verpatch10002.qvk")
    data = bytearray(old.read_bytes())
    data[len(data) // 3] ^= 0x01
    old.write_bytes(bytes(data))
    assert run_downloader(wine_session, inst) == 0, download_log(inst)
    assert fetched(nginx) == [("Verpatch10003.qvk", 200), ("Verpatch10003.qvkd", 200)]
    assert inst.path("System/Verpatch10003.qvk").read_bytes() == (releases / "Verpatch10003.qvk").read_bytes()
    log = download_log(inst)
    assert "differs from the copy the delta was made against" in log, log
    assert update_ini_version(inst) == "1.0.3"
