#!/usr/bin/env python3
"""The layer check must fail on an include that points up or sideways and
pass on one that points down; it must fail on a circle of files inside a
folder, name the files in it, and pass when there is none. Run by ctest."""
import subprocess
import sys
import tempfile
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check_layers.py"
CASES = [  # (file, include, test file?, expected exit status)
    ("base/launch_log.cc", "app/startup_win.h", False, 1),     # up
    ("update/http_transfer.cc", "hardware/probes_win.h", False, 1),  # beside
    ("ui/main_dlg_win.h", "update/updater_win.h", False, 0),    # down
    ("package/qvk_archive.cc", "package/qvk_file.h", False, 0),  # own folder
    ("base/launch_log_test.cc", "ui/main_dlg_win.h", True, 0),  # tests are not checked
]

CLASS = "class CMainDlg {\n public:\n  void RefreshGameExe();\n};\n"
COMMANDS = "int PatchCommand();\nint Usage();\n"
MAIN = '#include "qvk/qvk_commands.h"\nint Usage() {\n  return 2;\n}\nint main() {\n  return PatchCommand();\n}\n'
TREES = [  # (what, {path under the temporary directory: text}, expected exit status, expected in the output)
    ("a two-file include circle",
     {"src/package/a.h": "", "src/package/a.cc": '#include "package/b.h"\n',
      "src/package/b.h": "", "src/package/b.cc": '#include "package/a.h"\n'},
     1, "src/package: a circle of files: a, b"),
    ("a three-file circle, closed by a header",
     {"src/update/a.cc": '#include "update/b.h"\n', "src/update/b.cc": '#include "update/c.h"\n',
      "src/update/c.h": '#include "update/a.h"\n', "src/update/d.cc": '#include "update/a.h"\n'},
     1, "src/update: a circle of files: a, b, c\n"),
    ("a member defined in another stem that includes back",
     {"src/ui/main_dlg_win.h": CLASS, "src/ui/main_dlg_win.cc": '#include "ui/exe_refresh.h"\n',
      "src/ui/exe_refresh.h": "", "src/ui/exe_refresh.cc": "void CMainDlg::RefreshGameExe() {\n}\n"},
     1, "src/ui: a circle of files: exe_refresh, main_dlg_win"),
    ("a member defined in another stem: the class is spread over both",
     {"src/ui/main_dlg_win.h": CLASS, "src/ui/main_dlg_win.cc": '#include "ui/main_dlg_win.h"\n',
      "src/ui/exe_refresh.cc": '#include "ui/main_dlg_win.h"\n\nvoid CMainDlg::RefreshGameExe() {\n}\n'},
     1, "main_dlg_win -> exe_refresh: main_dlg_win's class CMainDlg has its member CMainDlg::RefreshGameExe"),
    ("a command calling back into the entry point through a header of declarations",
     {"tools/qvk/qvk_commands.h": COMMANDS, "tools/qvk/qvk_main.cc": MAIN,
      "tools/qvk/qvk_patch.cc": '#include "qvk/qvk_commands.h"\nint PatchCommand() {\n  return Usage();\n}\n'},
     1, "tools/qvk: a circle of files: qvk_main, qvk_patch"),
    ("a header of declarations whose users call only what others define",
     {"tools/qvk/qvk_commands.h": COMMANDS, "tools/qvk/qvk_main.cc": MAIN,
      "tools/qvk/qvk_patch.cc":
          '#include "qvk/qvk_commands.h"\nint PatchCommand() {\n  return 2;  // not Usage()\n}\n'},
     0, ""),
    ("a platform half of a stem in a circle",
     {"src/base/text.h": "", "src/base/text_win.cc": '#include "base/zone.h"\n',
      "src/base/zone.cc": '#include "base/text.h"\n'},
     1, "src/base: a circle of files: text, zone"),
    ("a _win file with a header of its own is a stem of its own",
     {"src/base/text.h": "", "src/base/text_win.h": "", "src/base/text_win.cc": '#include "base/zone.h"\n',
      "src/base/zone.cc": '#include "base/text.h"\n'},
     0, ""),
    ("no circle: a chain, a stem's own header, a test including back",
     {"src/package/a.h": "", "src/package/a.cc": '#include "package/a.h"\n#include "package/b.h"\n',
      "src/package/b.cc": '#include "package/c.h"\n', "src/package/c.h": "",
      "src/package/c_test.cc": '#include "package/a.h"\n'},
     0, ""),
]


def run(tree):
    """The check's exit status and output on `tree` ({path: text})."""
    with tempfile.TemporaryDirectory() as tmp:
        (Path(tmp) / "src").mkdir()
        for name, text in tree.items():
            path = Path(tmp) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(Path(tmp) / "src")], capture_output=True, text=True)
        return done.returncode, done.stdout


failed = 0
for file, include, _, expected in CASES:
    status, _ = run({"src/" + file: f'#include "{include}"\n'})
    if status != expected:
        print(f"{file} including {include}: exit {status}, expected {expected}")
        failed += 1
for what, tree, expected, text in TREES:
    status, output = run(tree)
    if status != expected or text not in output:
        print(f"{what}: exit {status}, expected {expected}; output:\n{output}expected in it: {text!r}")
        failed += 1
sys.exit(1 if failed else 0)
