"""The Windows programs under test, where the build puts them, what they show
and how the tests start and drive them under Wine: the launcher, the download
program, the stand-in game and the UI driver that answers their boxes."""
import struct
import subprocess

from harness.wine import BUILD, WINE

LAUNCHER = BUILD / "src" / "app" / "launcher.exe"
DOWNLOADER = BUILD / "src" / "download" / "downloader.exe"
STUB_GAME = BUILD / "tests" / "e2e" / "stub_game.exe"
UI_DRIVER = BUILD / "tests" / "e2e" / "ui_driver.exe"

GAME_SEMAPHORE = "RUONLINE{bd1a956d-f42d-49d6-ad4a-9a171de62944}"
DOWNLOADER_SEMAPHORE = "TLONLINE{AF10B0A9-D1C4-59F1-4A14-D34C5B1F0951}"
INSTANCE_SEMAPHORE = "TLONLINE{1421004F-3FC7-451A-BA84-4990A24D5746}"
CAPTION_ZH = "青石晚钟启动程序"
CAPTION_EN = "Velmaranthos start"

# The launcher's boxes that more than one test module meets.
TEXT_134_EN = "Launch is running, please quit the program, and then rerun the automatic upgrade program!"
TEXT_271_EN = ("Game start failed[unzip error],may be game process is not completely closed,please wait.You "
               "can also close the game process in task manager.")
TEXT_278_EN = ("The current version is too old,has not updated,please download the latest version of the "
               "client.")


class Launcher:
    def __init__(self, env):
        self.env = env
        self.started = []

    def start(self, inst, *args, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        proc = subprocess.Popen([WINE, str(LAUNCHER), *args], cwd=inst.root, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(proc)
        return proc

    def kill_leftovers(self):
        """A launcher a failed test left waiting on a box would hold the instance
        marker and its box would confuse the next test."""
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=30)

    def run(self, inst, *args, timeout=60, extra_env=None):
        proc = self.start(inst, *args, extra_env=extra_env)
        return proc.wait(timeout=timeout)


class UiDriver:
    def __init__(self, env):
        self.env = env

    def run(self, *args, timeout=60):
        out = subprocess.run([WINE, str(UI_DRIVER), *map(str, args)], env=self.env, capture_output=True,
                             timeout=timeout)
        return out.returncode, out.stdout.decode("utf-8", "replace")

    def answer(self, button, caption="*", wait_ms=20000):
        """Waits for a message box, returns (caption, text) and presses button."""
        rc, out = self.run("answer", caption, button, wait_ms)
        fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        assert rc == 0, f"no message box appeared: {out!r}"
        return fields.get("caption"), fields.get("text")

    def background(self, *args):
        """Starts a long-running driver command; returns the process after its first line."""
        proc = subprocess.Popen([WINE, str(UI_DRIVER), *map(str, args)], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        first = proc.stdout.readline().decode().strip()
        return proc, first

    @staticmethod
    def stop(proc):
        out, _ = proc.communicate(b"stop\n", timeout=30)
        return out.decode("utf-8", "replace")


class HoldSemaphore:
    def __init__(self, driver, name):
        self.driver, self.name = driver, name

    def __enter__(self):
        self.proc, first = self.driver.background("hold-semaphore", self.name)
        assert first == "held"
        return self

    def __exit__(self, *exc):
        UiDriver.stop(self.proc)


def run_downloader(env, inst, *args, timeout=180):
    """downloader.exe --quiet in the installation; its exit code."""
    proc = subprocess.run([WINE, str(DOWNLOADER), "--quiet", *args], cwd=inst.root, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    return proc.returncode


def download_log(inst):
    path = inst.path("System/download.log")
    return path.read_bytes().decode("utf-8", "replace") if path.exists() else ""


def update_ini_version(inst):
    """The version the download program recorded in update.ini, or None."""
    for line in inst.path("update.ini").read_text(encoding="latin-1").splitlines():
        if line.startswith("Version="):
            return line.split("=", 1)[1]
    return None


VERSION_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def with_file_version(program: bytes, version) -> bytes:
    """`program` with the file version a.b.c.d of its version resource set to
    `version` (four numbers), as a build of that version would carry it."""
    # The key starts 6 bytes into the resource, its value at 40; the key's
    # text may also stand in the program's code, without a value after it.
    fixed_infos = []
    at = program.find(VERSION_KEY)
    while at != -1:
        value = at + len(VERSION_KEY) + 2
        if program[value:value + 4] == FIXED_FILE_INFO_SIGNATURE:
            fixed_infos.append(value)
        at = program.find(VERSION_KEY, at + 1)
    assert len(fixed_infos) == 1, f"{len(fixed_infos)} version resources"
    fixed = fixed_infos[0]
    a, b, c, d = version
    return program[:fixed + 8] + struct.pack("<II", a << 16 | b, c << 16 | d) + program[fixed + 16:]
