"""The end-to-end tests' fixtures: the real launcher.exe under Wine, a stand-in
game, a UI driver that answers message boxes, and an HTTP server on
127.0.0.1. The helpers behind them live in the harness package."""
import os
import shutil
import subprocess

import pytest

from harness.installation import Installation
from harness.programs import LAUNCHER, HoldSemaphore, Launcher, UiDriver
from harness.servers import HttpServer
from harness.wine import BUILD_NAME, WINESERVER, start_wineserver, wine_env


@pytest.fixture(scope="session", autouse=True)
def wine_session():
    """One display and one persistent wineserver for the whole run."""
    if not LAUNCHER.exists():
        pytest.exit(f"{LAUNCHER} is missing: build the {BUILD_NAME} preset first", returncode=2)
    env = wine_env(LC_ALL=os.environ.get("LAUNCHER_E2E_LOCALE", "C.UTF-8"))
    xvfb = compositor = None
    if not os.environ.get("DISPLAY"):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            display = pipe.readline().strip()
        os.environ["DISPLAY"] = ":" + display
        env["DISPLAY"] = os.environ["DISPLAY"]
        # Per-pixel alpha blends with the desktop only under a compositor.
        if shutil.which("xcompmgr"):
            compositor = subprocess.Popen(["xcompmgr"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
    start_wineserver(env)
    yield env
    subprocess.run([WINESERVER, "-k"], env=env, check=False)
    if compositor:
        compositor.terminate()
        compositor.wait()
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
        del os.environ["DISPLAY"]


@pytest.fixture
def inst(tmp_path):
    return Installation(tmp_path / "inst")


@pytest.fixture
def launcher(wine_session):
    launcher = Launcher(wine_session)
    yield launcher
    launcher.kill_leftovers()


@pytest.fixture
def driver(wine_session):
    return UiDriver(wine_session)


@pytest.fixture
def hold(driver):
    return lambda name: HoldSemaphore(driver, name)


@pytest.fixture
def http_server():
    server = HttpServer()
    yield server
    server.close()


@pytest.fixture
def small_disk(tmp_path):
    """An installation on a tmpfs of 40 MiB: the download program's checks and
    the write errors of a real full disk."""
    mount = tmp_path / "disk"
    mount.mkdir()
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=40m", "tmpfs", str(mount)], capture_output=True)
    if made.returncode != 0:
        pytest.skip(f"this machine cannot mount a tmpfs: {made.stderr.decode().strip()}")
    yield Installation(mount / "inst")
    subprocess.run(["umount", "-l", str(mount)], check=False)
