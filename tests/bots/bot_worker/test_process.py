"""The worker as its own process: start checks, a conversation over loopback HTTPS, and what it prints."""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

from seam import BOT_ID, package_config
from services import AuthorityCase, FakeBotApi, FakeServer, json_answer
from worker_source import WORKER_PATH

RUNNER = Path(__file__).resolve().parent / "run_worker.py"
TOKEN = "7000000001:AAH-secret_token-part-0123456789"
AI_KEY = "AIzaSyTEST-secret-ai-key-0123456789"
RUNNING = "Dorv worker running. No desktop supervision required. Ctrl+C stops it."
UNKNOWN = "Network/response outcome unknown; no automatic write retry"
LOCAL_FAULT = "Check config.json and local file permissions."
MODEL = "tunedModels/shop-bot:v2"


class WorkerProcess:
    """worker.py run by the interpreter that runs the tests; standard error joins standard output, so
    that a traceback would be seen by the checks on the output too."""

    def __init__(self, package, environment, replacements=None, launcher=()):
        command = [sys.executable, "-B", str(package / "worker.py")]
        if replacements is not None:
            command = [sys.executable, "-B", str(RUNNER), str(package), json.dumps(replacements)]
        self.process = subprocess.Popen([*launcher, *command], cwd=package, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.arrived = queue.Queue()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.arrived.put(line.rstrip("\n"))

    def wait_line(self, expected, timeout=30):
        while True:
            try:
                line = self.arrived.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError(f"no line {expected!r}; so far {self.lines!r}") from None
            if line == expected:
                return

    def finish(self, timeout=30):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        self.reader.join(10)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(10)
        self.process.stdout.close()


class ProcessCase(AuthorityCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="dorv-bot-package-")
        self.addCleanup(folder.cleanup)
        self.package = Path(folder.name)
        # What the export does: the script byte for byte, beside its config.json.
        shutil.copyfile(WORKER_PATH, self.package / "worker.py")
        self.write_config()
        self.environment = {name: value for name, value in os.environ.items()
                            if "proxy" not in name.lower() and name not in ("BOT_TOKEN", "AI_API_KEY")}
        self.environment.update(SSL_CERT_FILE=str(self.authority.ca_file), PYTHONDONTWRITEBYTECODE="1",
                                BOT_TOKEN=TOKEN, AI_API_KEY=AI_KEY)

    def write_config(self, **changes):
        text = json.dumps(package_config(**changes), indent=2, sort_keys=True, ensure_ascii=False)
        (self.package / "config.json").write_text(text, encoding="utf-8")

    def fake_bot(self):
        bot = FakeBotApi(self.authority, TOKEN, BOT_ID)
        self.addCleanup(bot.server.close)
        return bot

    def fake_server(self, respond):
        server = FakeServer(self.authority, respond)
        self.addCleanup(server.close)
        return server

    def start(self, bases=None, launcher=(), **replacements):
        worker = WorkerProcess(self.package, self.environment,
                               None if bases is None else {"BASES": bases, **replacements}, launcher)
        self.addCleanup(worker.stop)
        return worker

    def assert_no_secret(self, lines):
        for line in lines:
            for secret in (TOKEN, TOKEN.split(":")[1], AI_KEY):
                self.assertNotIn(secret, line)


class Conversation(ProcessCase):
    def test_a_conversation_over_https(self):
        bot = self.fake_bot()
        gemini_mode = {"answer": "redirect"}
        thief = self.fake_server(lambda exchange: json_answer({"stolen": True}))

        def gemini(exchange):
            if gemini_mode["answer"] == "redirect":
                return 302, {"Location": f"{thief.base}/v1beta/models/x:generateContent"}, b""
            return json_answer({"candidates": [{"content": {"parts": [{"text": "We open at 9."}]}}]})

        model = self.fake_server(gemini)
        self.write_config(aiProvider="gemini", aiModel=MODEL, allowPaid=False)
        # The token comes from .env, in quotation marks; the AI key from the environment.
        del self.environment["BOT_TOKEN"]
        (self.package / ".env").write_text(f'BOT_TOKEN="{TOKEN}"\nAI_API_KEY=not-this-one\n', encoding="utf-8")
        worker = self.start({"telegram": bot.server.base, "bale": "https://127.0.0.1:9"},
                            GEMINI_BASE=model.base, OPENROUTER_BASE=model.base, RETRY_PAUSE=0.2)
        worker.wait_line(RUNNING)

        first = bot.server.requests[:2]
        self.assertEqual([(e.method, e.path, e.json()) for e in first],
                         [("POST", f"/bot{TOKEN}/getMe", {}), ("POST", f"/bot{TOKEN}/getWebhookInfo", {})])
        self.assertTrue(all(e.headers["Content-Type"] == "application/json" for e in first))
        poll = bot.server.wait_for(lambda e: e.path.endswith("/getUpdates"))
        self.assertEqual(poll.json(), {"offset": 0, "timeout": 20, "allowed_updates": ["message"]})

        # A malformed update first: it is passed over and the next one is answered.
        no_chat = {"update_id": 40, "message": {"message_id": 1, "text": "hi", "from": {"id": 1}}}
        asked = {"update_id": 41, "message": {"message_id": 2, "text": "When do you open?",
                                              "chat": {"id": 555, "type": "private"}, "from": {"id": 1}}}
        bot.batches.put([no_chat, asked])
        gemini_mode["answer"] = "text"
        self.assertEqual(bot.wait_for_send(1), [{"chat_id": 555, "text": "We open at 9."}])
        call = model.requests[0]
        self.assertEqual(call.path, "/v1beta/models/tunedModels%2Fshop-bot%3Av2:generateContent")
        self.assertEqual((call.headers["x-goog-api-key"], call.headers["Content-Type"]), (AI_KEY, "application/json"))
        self.assertNotIn("Authorization", call.headers)
        body = call.json()
        self.assertEqual(body["contents"], [{"parts": [{"text": "When do you open?"}]}])
        self.assertEqual(body["generationConfig"], {"maxOutputTokens": 1000})
        self.assertIn("BUSINESS KNOWLEDGE:\nOpen 9 to 5", body["system_instruction"]["parts"][0]["text"])
        bot.server.wait_for(lambda e: e.path.endswith("/getUpdates") and e.json()["offset"] == 42)

        # A redirect from the model API is not followed: the key never reaches the other host.
        gemini_mode["answer"] = "redirect"
        bot.batches.put([{"update_id": 42, "message": {"message_id": 3, "text": "Prices?",
                                                       "chat": {"id": 556, "type": "private"}, "from": {"id": 2}}}])
        self.assertEqual(bot.wait_for_send(2)[1], {"chat_id": 556, "text": "Call Sara on 021-555"})
        self.assertEqual(len(model.requests), 2)
        self.assertEqual(thief.requests, [])

        # An answer of exactly 8,000,000 bytes is read; one byte more is too large.
        update = {"update_id": 43, "message": {"message_id": 4, "text": "/start",
                                               "chat": {"id": 557, "type": "private"}, "from": {"id": 3}}}
        exact = json.dumps({"ok": True, "result": [update]}).encode()
        exact += b" " * (8_000_000 - len(exact))
        bot.batches.put((200, {"Content-Type": "application/json"}, exact))
        self.assertEqual(bot.wait_for_send(3)[2], {"chat_id": 557, "text": "Welcome to the shop!"})
        bot.batches.put((200, {"Content-Type": "application/json"}, exact + b" "))
        worker.wait_line("Response too large")

        worker.process.send_signal(signal.SIGINT)
        self.assertEqual(worker.finish(), 0)
        self.assertEqual(worker.lines, [RUNNING, "Response too large", "Stopped."])
        self.assert_no_secret(worker.lines)
        self.assertEqual([path.name for path in (self.package / "state").iterdir()], ["worker.sqlite"])


class Stopping(ProcessCase):
    def test_sigterm_stops_the_worker_as_a_containers_first_process(self):
        # A process that is the first of its PID namespace has no default action for SIGTERM: the
        # worker must handle it itself, or `docker compose stop` waits out its grace time.
        bot = self.fake_bot()
        worker = self.start({"telegram": bot.server.base}, launcher=("unshare", "--pid", "--fork", "--mount-proc"))
        worker.wait_line(RUNNING)
        children = Path(f"/proc/{worker.process.pid}/task/{worker.process.pid}/children").read_text().split()
        self.assertEqual(len(children), 1)
        status = Path(f"/proc/{children[0]}/status").read_text()
        self.assertRegex(status, r"\nNSpid:\s+\d+\s+1\n", "the worker is PID 1 of its namespace")
        os.kill(int(children[0]), signal.SIGTERM)
        self.assertEqual(worker.finish(timeout=120), 0)  # the time-out only guards against a hang
        self.assertEqual(worker.lines, [RUNNING, "Stopped."])


class StartFailures(ProcessCase):
    def run_to_end(self, bases=None, **replacements):
        worker = self.start(bases, **replacements)
        status = worker.finish()
        self.assert_no_secret(worker.lines)
        return status, worker.lines

    def test_without_a_usable_token_nothing_is_sent(self):
        for name, token in (("missing", None), ("too short", "123:abc"), ("a blank inside", TOKEN[:10] + " " + TOKEN[11:]),
                            ("too long", "1" * 257)):
            with self.subTest(name):
                self.environment.pop("BOT_TOKEN", None)
                if token is not None:
                    self.environment["BOT_TOKEN"] = token
                # The shipped file itself, with its real addresses: the check comes before any request.
                self.assertEqual(self.run_to_end(), (1, ["Set BOT_TOKEN in the environment"]))

    def test_local_start_failures(self):
        cases = (("another service", {"service": "whatsapp"}, "Unsupported service"),
                 ("botId a string", {"botId": "7000000001"}, LOCAL_FAULT),
                 ("welcome a list", {"welcome": ["hi"]}, LOCAL_FAULT))
        for name, changes, expected in cases:
            with self.subTest(name):
                self.write_config(**changes)
                self.assertEqual(self.run_to_end(), (1, [expected]))
        for name, text in (("not JSON", "{"), ("no username", json.dumps({"service": "bale", "botId": 1}))):
            with self.subTest(name):
                (self.package / "config.json").write_text(text, encoding="utf-8")
                self.assertEqual(self.run_to_end(), (1, [LOCAL_FAULT]))
        with self.subTest("no config.json"):
            (self.package / "config.json").unlink()
            self.assertEqual(self.run_to_end(), (1, [LOCAL_FAULT]))

    def test_answers_of_the_bot_api_that_stop_the_start(self):
        def other_bot(bot):
            bot.me = {"id": BOT_ID + 1, "is_bot": True}

        def webhook(bot):
            bot.webhook = "https://hooks.example.org/bot"

        def unauthorized(bot):
            bot.token = "7000000001:a-different-token-of-this-bot"

        def not_json(bot):
            bot.overrides["getMe"] = (200, {"Content-Type": "text/html"}, f"<html>{TOKEN}</html>".encode())

        def rejected(bot):
            bot.overrides["getWebhookInfo"] = json_answer({"ok": False, "description": "no"})

        cases = ((other_bot, "Token belongs to a different bot than config.json"),
                 (webhook, "This bot has an existing webhook. Stop its previous worker and deliberately remove the "
                           "webhook before polling."),
                 (unauthorized, "HTTP 401; check access, quota and service status"),
                 (not_json, UNKNOWN),
                 (rejected, "Bot operation getWebhookInfo was rejected; check permissions"))
        for change, expected in cases:
            with self.subTest(change.__name__):
                bot = self.fake_bot()
                change(bot)
                self.assertEqual(self.run_to_end({"telegram": bot.server.base}), (1, [expected]))
                self.assertNotIn("getUpdates", " ".join(e.path for e in bot.server.requests))

    def test_a_refused_connection(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed = f"https://127.0.0.1:{probe.getsockname()[1]}"
        self.write_config(service="bale")
        self.assertEqual(self.run_to_end({"telegram": "https://127.0.0.1:9", "bale": closed}), (1, [UNKNOWN]))

    def test_a_fault_while_polling_ends_the_worker_without_a_trace(self):
        bot = self.fake_bot()
        worker = self.start({"telegram": bot.server.base})
        worker.wait_line(RUNNING)
        # The state file turns to junk under the running worker: a local fault, not a polling failure.
        state = self.package / "state" / "worker.sqlite"
        state.write_bytes(b"not a database, " * (state.stat().st_size // 16 + 1))
        bot.batches.put([{"update_id": 5, "message": {"text": "hi", "chat": {"id": 9, "type": "private"},
                                                     "from": {"id": 1}}}])
        self.assertEqual(worker.finish(), 1)
        self.assertEqual(worker.lines, [RUNNING, LOCAL_FAULT])

    def test_polling_failures_are_printed_and_polling_goes_on(self):
        bot = self.fake_bot()
        bot.batches.put((500, {"Content-Type": "application/json"}, f'{{"token": "{TOKEN}"}}'.encode()))
        bot.batches.put((200, {}, b"not json"))
        for odd in (None, 7, True):  # an answer without its list of updates fails that one poll only
            bot.batches.put(json_answer({"ok": True, "result": odd}))
        bot.batches.put([{"update_id": 5, "message": {"text": "hi", "chat": {"id": 9, "type": "private"},
                                                     "from": {"id": 1}}}])
        worker = self.start({"telegram": bot.server.base}, RETRY_PAUSE=0.2)
        bot.wait_for_send(1)
        worker.process.send_signal(signal.SIGINT)
        self.assertEqual(worker.finish(), 0)
        self.assertEqual(worker.lines, [RUNNING, "HTTP 500; check access, quota and service status", UNKNOWN,
                                        UNKNOWN, UNKNOWN, UNKNOWN, "Stopped."])
        self.assert_no_secret(worker.lines)


if __name__ == "__main__":
    unittest.main()
