"""Fake Bot API and model servers over loopback HTTPS, with a certificate authority made per run."""
import http.server
import json
import queue
import ssl
import subprocess
import tempfile
import threading
import unittest
import time
from pathlib import Path


class TestAuthority:
    """A CA and a certificate for localhost and 127.0.0.1 that it signed, made with the openssl command."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="dorv-test-ca-")
        folder = Path(self.folder.name)
        self.ca_file = folder / "ca.pem"
        self.cert_file = folder / "server.pem"
        self.key_file = folder / "server.key"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
        run("req", "-x509", *ec, "-keyout", str(folder / "ca.key"), "-out", str(self.ca_file), "-days", "2",
            "-subj", "/CN=Dorv worker test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("req", *ec, "-keyout", str(self.key_file), "-out", str(folder / "server.csr"), "-subj", "/CN=localhost")
        (folder / "server.ext").write_text(
            "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
            "subjectAltName=DNS:localhost,IP:127.0.0.1\nsubjectKeyIdentifier=hash\n"
            "authorityKeyIdentifier=keyid,issuer\n")
        run("x509", "-req", "-in", str(folder / "server.csr"), "-CA", str(self.ca_file), "-CAkey",
            str(folder / "ca.key"), "-CAcreateserial", "-out", str(self.cert_file), "-days", "2",
            "-extfile", str(folder / "server.ext"))

    def close(self):
        self.folder.cleanup()


class AuthorityCase(unittest.TestCase):
    """Tests that share one test authority for their servers."""

    @classmethod
    def setUpClass(cls):
        cls.authority = TestAuthority()

    @classmethod
    def tearDownClass(cls):
        cls.authority.close()


class Exchange:
    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body

    def json(self):
        return json.loads(self.body)


class FakeServer:
    """Records every request and answers it with `respond(exchange) -> (status, headers, body bytes)`."""

    def __init__(self, authority, respond, host="127.0.0.1"):
        self.respond = respond
        self.requests = []
        self.arrived = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                exchange = Exchange("POST", self.path, self.headers, body)  # names in any case
                with server.arrived:
                    server.requests.append(exchange)
                    server.arrived.notify_all()
                status, headers, data = server.respond(exchange)
                # A list of byte strings is sent a piece every 0.3 s: an answer that trickles in.
                pieces = data if isinstance(data, list) else [data]
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(sum(len(piece) for piece in pieces)))
                self.end_headers()
                try:
                    for number, piece in enumerate(pieces):
                        if number:
                            time.sleep(0.3)
                        self.wfile.write(piece)
                        self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

            do_GET = do_POST

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(authority.cert_file, authority.key_file)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.base = f"https://{host}:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True).start()

    def wait_for(self, test, timeout=20):
        """The first recorded request for which test(exchange) holds, waiting for it to arrive."""
        with self.arrived:
            found = self.arrived.wait_for(lambda: next((e for e in self.requests if test(e)), None), timeout)
        if found is None:
            raise AssertionError("the expected request did not arrive")
        return found

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def json_answer(value, status=200):
    return status, {"Content-Type": "application/json"}, json.dumps(value).encode("utf-8")


class FakeBotApi:
    """getMe, getWebhookInfo, getUpdates (a queue of batches or whole answers; an empty poll waits briefly)
    and sendMessage."""

    def __init__(self, authority, token, bot_id):
        self.token = token
        self.me = {"id": bot_id, "is_bot": True, "username": "ShopBot"}
        self.webhook = ""
        self.batches = queue.Queue()
        self.overrides = {}  # method -> (status, headers, body) for every later call
        self.message_id = 100
        self.server = FakeServer(authority, self.respond)

    def respond(self, exchange):
        prefix = f"/bot{self.token}/"
        if not exchange.path.startswith(prefix):
            return json_answer({"ok": False, "error_code": 401, "description": "Unauthorized"}, 401)
        method = exchange.path[len(prefix):]
        if method in self.overrides:
            return self.overrides[method]
        if method == "getMe":
            return json_answer({"ok": True, "result": self.me})
        if method == "getWebhookInfo":
            return json_answer({"ok": True, "result": {"url": self.webhook, "pending_update_count": 0}})
        if method == "getUpdates":
            try:
                batch = self.batches.get(timeout=0.5)
            except queue.Empty:
                batch = []
            if isinstance(batch, tuple):  # a whole answer of the test's own making
                return batch
            return json_answer({"ok": True, "result": batch})
        if method == "sendMessage":
            self.message_id += 1
            return json_answer({"ok": True, "result": {"message_id": self.message_id}})
        return json_answer({"ok": False, "description": "Not Found"}, 404)

    def sent(self):
        return [e.json() for e in self.server.requests if e.path.endswith("/sendMessage")]

    def wait_for_send(self, count):
        """The first `count` sendMessage bodies, waiting until that many have arrived."""
        self.server.wait_for(lambda e: len(self.sent()) >= count)
        return self.sent()[:count]
