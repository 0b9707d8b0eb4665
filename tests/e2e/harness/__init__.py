"""The harness the end-to-end tests, scripts/demo.py and the benchmarks share:
which Windows build runs under Wine and how (wine), the programs under test
and how to drive them (programs), installations (installation,
demo_installation, launcher_runs), the qvk tool (qvk), an operator's releases
(releases), texts signed by the openssl tool (signing), the test HTTP server
and nginx (servers), server lists (server_list), INI text (ini) and version
numbers (versions).

Test modules, the demo and the benchmarks import helpers from here, never from
one another. They find it with tests/e2e on sys.path (pytest puts it there for
the tests)."""
from pathlib import Path

# The checkout's root.
ROOT = Path(__file__).resolve().parents[3]
