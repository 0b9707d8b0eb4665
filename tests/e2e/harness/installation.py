"""A scratch installation of the game, the launcher's working directory, and
the files every installation holds."""
import shutil
import time
from pathlib import Path

from harness.ini import ini_text
from harness.programs import STUB_GAME

# GraphicsLevel.ini: first line ignored; then "adapter pattern<TAB>level" per line.
GRAPHICS_LEVEL_INI = "GraphicsLevel\r\nllvmpipe\t1\r\nwine\t2\r\nradeon\t3\r\ngeforce\t3\r\n"
# The same as the base archive holds it, in UTF-16 with its byte-order mark.
LEVEL = b"\xff\xfe" + GRAPHICS_LEVEL_INI.encode("utf-16-le")
# link.ini naming no side files.
LINK = ini_text({"common": {"proxy": "", "pqxenc": "", "pqxbsid": ""}})


class Installation:
    """A scratch installation directory: the launcher's working directory."""

    def __init__(self, root: Path):
        self.root = root
        (root / "System").mkdir(parents=True, exist_ok=True)

    def path(self, rel):
        return self.root / rel

    def write(self, rel, data, encoding="utf-8"):
        p = self.root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            data = data.encode(encoding)
        p.write_bytes(data)
        return p

    def ini(self, rel, sections, encoding="utf-8"):
        return self.write(rel, ini_text(sections), encoding)

    def log(self):
        p = self.root / "System" / "launch.log"
        return p.read_bytes() if p.exists() else None

    def log_text(self):
        data = self.log()
        return data.decode("utf-8", "replace") if data is not None else None

    def install_stub(self, rel):
        p = self.root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(STUB_GAME, p)
        return p

    def wait_stub_records(self, count=1, rel_dir=".", timeout=30):
        """The game is started without waiting for it: poll its record file."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            records = self.stub_records(rel_dir)
            if len(records) >= count:
                return records
            time.sleep(0.1)
        return self.stub_records(rel_dir)

    def stub_records(self, rel_dir="."):
        p = self.root / rel_dir / "stub_record.txt"
        if not p.exists():
            return []
        records, current = [], {}
        for line in p.read_text("utf-8").splitlines():
            key, _, value = line.partition("=")
            if key == "exe" and current:
                records.append(current)
                current = {}
            current[key] = value
        if current:
            records.append(current)
        return records
