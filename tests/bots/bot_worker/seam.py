"""The worker's own seam for tests: a recording bot API in place of HTTP, and a clock the test sets."""
import os
import sqlite3
import tempfile
import unittest
from pathlib import Path

from worker_source import load_worker

BOT_ID = 7000000001
OWNER_ID = 4242
TARGET_GROUP = -1001234
OTHER_GROUP = -1005678


def package_config(**changes):
    config = {
        "aiModel": "gemini-2.5-flash", "aiProvider": "none", "allowPaid": False, "botId": BOT_ID,
        "dailyUtc": "", "handoff": "Call Sara on 021-555", "knowledge": "Open 9 to 5, Saturday to Wednesday.",
        "name": "Shop", "ownerId": str(OWNER_ID), "post": "", "service": "telegram",
        "target": str(TARGET_GROUP), "username": "ShopBot", "welcome": "Welcome to the shop!",
    }
    config.update(changes)
    return config


def message(update_id, text, chat_id=555, chat_type="private", sender=1001, **extra):
    body = {"message_id": update_id * 10, "text": text, "chat": {"id": chat_id, "type": chat_type},
            "from": {"id": sender, "is_bot": False, "first_name": "A"}}
    body.update(extra)
    return {"update_id": update_id, "message": body}


def in_group(update_id, text, chat_id=TARGET_GROUP, **extra):
    return message(update_id, text, chat_id=chat_id, chat_type="supergroup", **extra)


class Clock:
    def __init__(self, now):
        self.now = now

    def __call__(self):
        return self.now


class FakeBot:
    """Answers the bot API methods the worker uses and records every call."""

    def __init__(self):
        self.calls = []
        self.batches = []
        self.send_failure = None
        self.next_message_id = 900

    def __call__(self, method, payload):
        self.calls.append((method, payload))
        if method == "getUpdates":
            return self.batches.pop(0) if self.batches else []
        if method == "sendMessage":
            if self.send_failure is not None:
                raise self.send_failure
            self.next_message_id += 1
            return {"message_id": self.next_message_id, "chat": {"id": payload["chat_id"]}}
        if method == "getMe":
            return {"id": BOT_ID, "is_bot": True, "username": "ShopBot"}
        return {"url": ""}

    def sent(self):
        return [(payload["chat_id"], payload["text"]) for method, payload in self.calls if method == "sendMessage"]


class WorkerCase(unittest.TestCase):
    """A worker on a fresh state file, with the fake bot, a clock at `start` and no keys in the environment."""

    start = 1_790_000_000.0

    def setUp(self):
        saved = {name: os.environ.pop(name) for name in ("BOT_TOKEN", "AI_API_KEY") if name in os.environ}
        self.addCleanup(os.environ.update, saved)
        self.fresh()

    def fresh(self):
        """Everything new: the module, the state folder, the fake bot, the clock and the environment.
        Table rows call it to start from nothing."""
        for name in ("BOT_TOKEN", "AI_API_KEY"):
            os.environ.pop(name, None)
        self.addCleanup(lambda: [os.environ.pop(name, None) for name in ("BOT_TOKEN", "AI_API_KEY")])
        self.module = load_worker()
        folder = tempfile.TemporaryDirectory(prefix="dorv-worker-")
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)
        self.bot = FakeBot()
        self.clock = Clock(self.start)

    def make_worker(self, **changes):
        worker = self.module.Worker(package_config(**changes), self.folder / "state" / "worker.sqlite",
                                    api=self.bot, clock=self.clock)
        self.addCleanup(worker.db.close)
        return worker

    def rows(self, sql):
        with sqlite3.connect(self.folder / "state" / "worker.sqlite") as db:
            return db.execute(sql).fetchall()

    def receipts(self):
        return dict((key, state) for key, state in self.rows("SELECT id, state FROM receipts"))
