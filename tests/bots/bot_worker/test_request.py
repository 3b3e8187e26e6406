"""The worker's HTTP request against loopback HTTPS servers, in this process."""
import os
import time
import unittest

from services import AuthorityCase, FakeServer, json_answer
from worker_source import load_worker


class Request(AuthorityCase):
    def setUp(self):
        self.module = load_worker()
        saved = {name: os.environ.get(name) for name in ("SSL_CERT_FILE", "https_proxy", "HTTPS_PROXY")}
        self.addCleanup(lambda: [os.environ.pop(n, None) if v is None else os.environ.__setitem__(n, v)
                                 for n, v in saved.items()])
        os.environ["SSL_CERT_FILE"] = str(self.authority.ca_file)
        os.environ.pop("https_proxy", None)
        os.environ.pop("HTTPS_PROXY", None)

    def server(self, respond):
        server = FakeServer(self.authority, respond)
        self.addCleanup(server.close)
        return server

    def failure(self, url, headers=None):
        with self.assertRaises(self.module.ServiceError) as caught:
            self.module.request(url, {"q": 1}, headers)
        return str(caught.exception)

    def test_no_redirect_is_followed(self):
        other = self.server(lambda exchange: json_answer({"ok": True}))
        for status in (301, 302, 303, 307, 308):
            with self.subTest(status=status):
                origin = self.server(lambda exchange, status=status: (status, {"Location": f"{other.base}/next"}, b""))
                self.assertEqual(self.failure(f"{origin.base}/v1beta/models/m:generateContent",
                                              {"x-goog-api-key": "AIza-key", "Authorization": "Bearer sk-key"}),
                                 f"HTTP {status}; check access, quota and service status")
                self.assertEqual(len(origin.requests), 1)
        self.assertEqual(other.requests, [])

    def test_failures_carry_fixed_sentences(self):
        cases = (("HTTP 401", json_answer({"ok": False}, 401), "HTTP 401; check access, quota and service status"),
                 ("HTTP 429", json_answer({"ok": False}, 429), "HTTP 429; check access, quota and service status"),
                 ("not JSON", (200, {}, b"<html>"), "Network/response outcome unknown; no automatic write retry"),
                 ("not UTF-8", (200, {}, b'"\xff"'), "Network/response outcome unknown; no automatic write retry"),
                 ("nested too deep", (200, {}, b"[" * 200_000), "Network/response outcome unknown; no automatic write retry"),
                 ("over 8,000,000 bytes", (200, {}, b" " * 8_000_001), "Response too large"))
        for name, answer, expected in cases:
            with self.subTest(name):
                server = self.server(lambda exchange, answer=answer: answer)
                self.assertEqual(self.failure(f"{server.base}/x"), expected)

    def test_an_untrusted_certificate_is_a_network_failure(self):
        server = self.server(lambda exchange: json_answer({"ok": True}))
        os.environ["SSL_CERT_FILE"] = os.devnull
        self.assertEqual(self.failure(f"{server.base}/x"), "Network/response outcome unknown; no automatic write retry")
        self.assertEqual(server.requests, [])

    def test_the_time_limit_bounds_the_whole_exchange(self):
        # Every piece arrives well within any per-read time-out; together they take 30 s.
        server = self.server(lambda exchange: (200, {}, [b" "] * 100 + [b"{}"]))
        self.module.TIMEOUT = 2
        began = time.monotonic()
        self.assertEqual(self.failure(f"{server.base}/x"), "Network/response outcome unknown; no automatic write retry")
        self.assertLess(time.monotonic() - began, 15)

    def test_the_post_itself(self):
        server = self.server(lambda exchange: json_answer({"ok": True, "result": [1, "ü"]}))
        self.assertEqual(self.module.request(f"{server.base}/bot1:x/getMe", {"text": "سلام"}, {"x-goog-api-key": "k"}),
                         {"ok": True, "result": [1, "ü"]})
        exchange = server.requests[0]
        self.assertEqual((exchange.method, exchange.path, exchange.json()), ("POST", "/bot1:x/getMe", {"text": "سلام"}))
        self.assertEqual((exchange.headers["Content-Type"], exchange.headers["x-goog-api-key"]), ("application/json", "k"))


if __name__ == "__main__":
    unittest.main()
