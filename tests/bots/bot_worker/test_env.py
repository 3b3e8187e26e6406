"""The .env rules of the worker: quotation marks removed, the environment first."""
import os
import tempfile
import unittest
from pathlib import Path

from worker_source import load_worker

NAMES = ("BOT_TOKEN", "AI_API_KEY", "OTHER_SETTING")


class DotEnv(unittest.TestCase):
    def setUp(self):
        self.module = load_worker()
        saved = {name: os.environ.pop(name) for name in NAMES if name in os.environ}
        self.addCleanup(os.environ.update, saved)
        self.addCleanup(lambda: [os.environ.pop(name, None) for name in NAMES])
        folder = tempfile.TemporaryDirectory(prefix="dorv-env-")
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)

    def load(self, data, **environment):
        for name in NAMES:
            os.environ.pop(name, None)
        os.environ.update(environment)
        (self.folder / ".env").write_bytes(data.encode("utf-8"))
        self.module.load_env(self.folder)
        return {name: os.environ.get(name) for name in NAMES}

    def test_values(self):
        cases = (
            ("double quotes", 'BOT_TOKEN="123456:ABC-def_ghijklmnopqrs"\n', {}, "123456:ABC-def_ghijklmnopqrs", None),
            ("single quotes and blanks", "  BOT_TOKEN =  '123456:ABC'  \nAI_API_KEY= \"AIza x\" \n", {},
             "123456:ABC", "AIza x"),
            ("no quotes, a byte-order mark, Windows line ends", "\ufeffBOT_TOKEN=123:abc\r\nAI_API_KEY=k=v=w\r\n", {},
             "123:abc", "k=v=w"),
            ("comments, blank lines and lines without =", "# BOT_TOKEN=commented\n\n   # AI_API_KEY=x\nBOT_TOKEN\n"
             "AI_API_KEY=real\n", {}, None, "real"),
            ("the environment wins", "BOT_TOKEN=from-file\nAI_API_KEY=from-file\n",
             {"BOT_TOKEN": "from-environment", "AI_API_KEY": ""}, "from-environment", ""),
            ("an empty value", "BOT_TOKEN=\nAI_API_KEY=\n", {}, "", ""),
        )
        for name, data, environment, token, key in cases:
            with self.subTest(name):
                values = self.load(data, **environment)
                self.assertEqual((values["BOT_TOKEN"], values["AI_API_KEY"]), (token, key))

    def test_only_the_two_names_are_taken(self):
        self.assertIsNone(self.load("OTHER_SETTING=1\nPATH=/nowhere\n")["OTHER_SETTING"])
        self.assertNotEqual(os.environ.get("PATH"), "/nowhere")

    def test_no_file_changes_nothing(self):
        self.module.load_env(self.folder)
        self.assertNotIn("BOT_TOKEN", os.environ)


if __name__ == "__main__":
    unittest.main()
