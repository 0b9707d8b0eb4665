"""The native qvk tool, the operator's side: where it is (LAUNCHER_QVK names
another) and how the harness runs it."""
import os
import subprocess
from pathlib import Path

from harness import ROOT

QVK = Path(os.environ.get("LAUNCHER_QVK", ROOT / "build" / "native" / "tools" / "qvk"))


def qvk(*args, ok_codes=(0,)):
    """Runs qvk; asserts its exit code is one of `ok_codes`."""
    out = subprocess.run([str(QVK), *map(str, args)], capture_output=True)
    assert out.returncode in ok_codes, (args, out.stdout.decode(), out.stderr.decode())
    return out


def qvk_create(archive: Path, source_dir: Path):
    subprocess.run([str(QVK), "create", str(archive), str(source_dir)], check=True,
                   stdout=subprocess.DEVNULL)
