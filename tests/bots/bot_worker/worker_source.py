"""Loads the worker script of the bot package, unchanged, from its place in the source tree."""
import importlib.util
from pathlib import Path

WORKER_PATH = Path(__file__).resolve().parents[3] / "src" / "bots" / "bot_package" / "worker.py"


def load_worker(path=WORKER_PATH):
    """A fresh module each time, so that what one test replaces in it never reaches another."""
    spec = importlib.util.spec_from_file_location("dorv_bot_worker", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
