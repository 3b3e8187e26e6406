"""Starts a bot package's worker.py with its service addresses pointed at the test's fake servers.

Usage: run_worker.py PACKAGE_FOLDER REPLACEMENTS_JSON, where the JSON object maps names of the
module (BASES, GEMINI_BASE, OPENROUTER_BASE, RETRY_PAUSE) to their values for this run. The shipped
script has no test switch; this is the only place that changes its addresses.
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from worker_source import load_worker  # noqa: E402

module = load_worker(Path(sys.argv[1]) / "worker.py")
for name, value in json.loads(sys.argv[2]).items():
    setattr(module, name, value)
sys.exit(module.main())
