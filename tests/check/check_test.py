#!/usr/bin/env python3
"""mossgate-publish --check against nginx over HTTPS: a server set up right passes, and each
set-up that would hurt a player is named by its finding and fails the check (a refused Range
only warns)."""

import datetime
import email.utils
import http.server
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import ssl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import nginx as shared_nginx  # noqa: E402

from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.x509.oid import NameOID  # noqa: E402

SOURCE = shared_nginx.SOURCE
PUBLISH = os.environ["MOSSGATE_CHECK_PUBLISH"]
# A bootstrapper built for this port's server, its CA and the key pair below (--from).
BOOTSTRAP_SIGNED = os.environ["MOSSGATE_CHECK_BOOTSTRAP_SIGNED"]
MINISIGN_DIR = pathlib.Path(os.environ["MOSSGATE_CHECK_MINISIGN_DIR"])
PKI = pathlib.Path(os.environ["MOSSGATE_CHECK_PKI_DIR"])
PORT = int(os.environ["MOSSGATE_CHECK_PORT"])
ORIGIN_PORT = PORT + 1  # the stale edge's origin
SERVER = f"https://localhost:{PORT}"

# Directives for the server block, ahead of serve.sh's own locations.
GZIP = "gzip on; gzip_types *; gzip_min_length 1;"
# A regex location ahead of serve.sh's: the same files without their Cache-Control.
NO_CACHE_MISSING = "location ~ ^/mossgate/ { }"
# sub_filter marks every answer it may change as changed: a weak ETag, the bytes unchanged.
WEAK_ETAG = 'sub_filter_types *; sub_filter "never-in-these-bytes" "x"; sub_filter_last_modified on;'
RANGE_REFUSED = "max_ranges 0;"


def certificate(name, days, folder):
    """A certificate for `name` by the test CA, valid for `days` from now (negative: expired)."""
    ca_key = serialization.load_pem_private_key((PKI / "ca.key").read_bytes(), None)
    ca = x509.load_pem_x509_certificate((PKI / "ca.pem").read_bytes())
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = (now - datetime.timedelta(days=10), now + datetime.timedelta(days=days))
    if days < 0:
        start = now + datetime.timedelta(days=days - 10)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
            .issuer_name(ca.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(name)]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    folder.mkdir(parents=True)
    (folder / "localhost.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    (folder / "localhost.key").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    return folder


class StubServer:
    """A static HTTPS server for the faults nginx cannot make: `fault` "head_etag" answers HEAD
    with another ETag than GET; "wrong_range" answers a Range request with a 206 whose
    Content-Range names the asked bytes but whose body starts at the file's beginning."""

    def __init__(self, www, fault):
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.answer(head=True)

            def do_GET(self):
                self.answer(head=False)

            def answer(self, head):
                path = www / self.path.lstrip("/")
                if not path.is_file():
                    self.send_error(404)
                    return
                data = path.read_bytes()
                mtime = int(path.stat().st_mtime)
                etag = f'"{mtime:x}-{len(data):x}"'
                if head and stub.fault == "head_etag":
                    etag = '"another"'
                status, body, extra = 200, data, {}
                asked = self.headers.get("Range", "")
                if asked.startswith("bytes=") and asked.endswith("-") and not head:
                    start = int(asked[len("bytes="):-1])
                    tail = data[start:] if stub.fault != "wrong_range" else data[:len(data) - start]
                    status, body = 206, tail
                    extra["Content-Range"] = f"bytes {start}-{len(data) - 1}/{len(data)}"
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("ETag", etag)
                self.send_header("Last-Modified", email.utils.formatdate(mtime, usegmt=True))
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Accept-Ranges", "bytes")
                for name, value in extra.items():
                    self.send_header(name, value)
                self.end_headers()
                if not head:
                    self.wfile.write(body)

        self.fault = fault
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(PKI / "localhost.pem", PKI / "localhost.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Check(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = pathlib.Path(tempfile.mkdtemp(prefix="mossgate-check-keys-"))
        # Another vendor's key pair, which the build does not trust.
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(cls.keys / "other.pub"),
                        "-s", str(cls.keys / "other.key")], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="mossgate-check-"))
        self.www = self.tmp / "www"
        self.www.mkdir()
        self.servers = []

    def tearDown(self):
        for server in reversed(self.servers):
            server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def publish(self, version, key=MINISIGN_DIR / "minisign.key", pub=MINISIGN_DIR / "minisign.pub",
                options=()):
        app = self.tmp / f"app-{version}"
        app.mkdir(exist_ok=True)
        (app / "launcher.py").write_text(f"print('{version}')\n")
        (app / "data.bin").write_bytes(os.urandom(300_000))
        package = self.tmp / f"{version}.zip"
        subprocess.run([PUBLISH, "--pack", str(app), str(package)], check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(package),
                        "-t", f"mossgate-version: {version}"], check=True, capture_output=True)
        subprocess.run([PUBLISH, "--signature", f"{package}.minisig", "--public-key", str(pub),
                        *options, str(package), version, str(self.www)], check=True,
                       capture_output=True)

    def serve(self, snippet="", pki=PKI):
        snippet_file = None
        if snippet:
            snippet_file = self.tmp / "snippet.conf"
            snippet_file.write_text(snippet + "\n")
        server = shared_nginx.Nginx(self.www, PORT, pki, self.tmp / "run", snippet_file)
        server.start()
        self.servers.append(server)

    def check(self, *extra, by_hand=None):
        trust = by_hand if by_hand is not None else [
            "--from", BOOTSTRAP_SIGNED, "--ca-bundle", str(PKI / "ca.pem"),
            "--public-key", str(MINISIGN_DIR / "minisign.pub")]
        command = [PUBLISH, "--check", SERVER, *trust, *extra]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.stderr, "")
        return done.returncode, done.stdout

    def assert_finding(self, status, finding, by_hand=None, extra=()):
        code, out = self.check(*extra, by_hand=by_hand)
        self.assertIn(finding, out)
        self.assertEqual(code, status, out)
        return out

    def test_set_ups(self):
        cases = [
            # name, set-up, exit status, the finding that names it[, the trust given by hand
            # instead of --from the signed build]
            ("set up right", lambda: self.serve(), 0,
             "ok: mg-app.zip's signature verifies with a key of the build and names \"1.0.0\""),
            ("gzip on", lambda: self.serve(GZIP), 1,
             "error: mg-app.zip is served with Content-Encoding: gzip"),
            ("no-cache missing", lambda: self.serve(NO_CACHE_MISSING), 1,
             "error: app-version is served without Cache-Control: no-cache"),
            ("a weak ETag", lambda: self.serve(WEAK_ETAG), 1, "error: mg-app.zip has a weak ETag"),
            ("Range refused", lambda: self.serve(RANGE_REFUSED), 0,
             "warning: mg-app.zip: a Range request is answered with HTTP 200"),
            ("a signature by another key", self.signed_by_another_key, 1,
             "error: mg-app.zip's signature does not verify with a key of the build"),
            ("a version mismatch", self.version_files_of_another_version, 1,
             "error: mg-app.zip is signed as version \"1.0.0\" but the version files announce "
             "\"1.0.1\""),
            ("an expired certificate",
             lambda: self.serve(pki=certificate("localhost", -1, self.tmp / "expired")), 1,
             "error: certificate \"CN = localhost\" expired on"),
            ("a bootstrapper release",
             lambda: self.bootstrapper_release("0.3.0"), 0,
             "ok: bootstrapper/linux-x64/mossgate-bootstrap's signature verifies with a key of "
             "the build and names \"0.3.0\""),
            ("HEAD and GET disagreeing", lambda: self.serve_stub("head_etag"), 1,
             "error: HEAD and GET of mg-app.zip disagree on ETag"),
            ("a 206 of other bytes", lambda: self.serve_stub("wrong_range"), 1,
             "error: mg-app.zip: a Range request for bytes"),
            # A wrong index costs players a whole download, no more: a warning.
            ("an index that is none",
             lambda: self.serve_index(b"i" * 1234), 0,
             "warning: mg-app.zip.index is not an index clients read"),
            ("the index of another package",
             lambda: self.serve_index(self.index_of_another_package()), 0,
             "warning: mg-app.zip.index names another package than the one served"),
            ("a bootstrapper release of another version than announced",
             lambda: self.bootstrapper_release("0.4.0"), 1,
             "error: bootstrapper/linux-x64/mossgate-bootstrap is signed as version \"0.3.0\" "
             "but the version files announce \"0.4.0\""),
            ("a certificate that expires soon",
             lambda: self.serve(pki=certificate("localhost", 9, self.tmp / "soon")), 0,
             "warning: certificate \"CN = localhost\" expires in 8 days"),
            ("an unsigned build expecting another version", lambda: self.serve(), 1,
             "error: the version files announce \"1.0.0\", not the expected \"2.0.0\"",
             ["--ca-bundle", str(PKI / "ca.pem"), "--expect-version", "2.0.0"]),
            ("a certificate for another host",
             lambda: self.serve(pki=certificate("elsewhere.example", 400, self.tmp / "other")), 1,
             "error: the server's certificate chain does not verify against the build's trust"),
        ]
        for name, set_up, status, finding, *by_hand in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                if name != "a signature by another key":
                    self.publish("1.0.0")
                set_up()
                out = self.assert_finding(status, finding, *by_hand)
                if name == "set up right":
                    self.assertNotIn("error:", out)
                    self.assertNotIn("warning:", out)
                    self.assertIn("ok: mg-app.zip.index names the package served", out)

    def test_a_test_channel_is_checked_in_its_own_folder(self):
        self.publish("1.0.0")
        self.publish("2.0.0", options=["--channel", "beta"])
        self.serve()
        by_hand = ["--ca-bundle", str(PKI / "ca.pem"),
                   "--public-key", str(MINISIGN_DIR / "minisign.pub")]
        self.assert_finding(0, 'signature verifies with a key of the build and names "2.0.0"',
                            by_hand, ("--channel", "beta"))
        self.assert_finding(0, 'signature verifies with a key of the build and names "1.0.0"',
                            by_hand)
        # The program given is a main-channel build: it never asks the channel.
        trust = ["--from", BOOTSTRAP_SIGNED, "--ca-bundle", str(PKI / "ca.pem"),
                 "--public-key", str(MINISIGN_DIR / "minisign.pub")]
        done = subprocess.run([PUBLISH, "--check", SERVER, *trust, "--channel", "beta"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 2, done.stdout)
        self.assertIn("the program asks the main channel", done.stderr)

    def signed_by_another_key(self):
        self.publish("1.0.0", self.keys / "other.key", self.keys / "other.pub")
        self.serve()

    def bootstrapper_release(self, announced):
        """A linux-x64 program signed as 0.3.0, announced as `announced`."""
        program = self.www / "mossgate" / "bootstrapper" / "linux-x64" / "mossgate-bootstrap"
        program.parent.mkdir(parents=True)
        program.write_bytes(b"\x7fELF stand-in")
        subprocess.run(["minisign", "-S", "-s", str(MINISIGN_DIR / "minisign.key"),
                        "-m", str(program), "-t", "mossgate-bootstrapper-version: 0.3.0"],
                       check=True, capture_output=True)
        for name in ("app-version", "launcher-version"):
            (self.www / "mossgate" / name).write_text(
                '{"version": "1.0.0", "bootstrapper": {"linux-x64": {"version": "%s"}}}\n'
                % announced)
        self.serve()

    def serve_stub(self, fault):
        self.servers.append(StubServer(self.www, fault))

    def serve_index(self, content):
        (self.www / "mossgate" / "mg-app.zip.index").write_bytes(content)
        self.serve()

    def index_of_another_package(self):
        index = (self.www / "mossgate" / "mg-app.zip.index").read_bytes()
        self.publish("1.0.1")
        (self.www / "mossgate" / "mg-app.zip.index").write_bytes(index)
        return index

    def version_files_of_another_version(self):
        for name in ("app-version", "launcher-version"):
            (self.www / "mossgate" / name).write_text('{"version": "1.0.1"}\n')
        self.serve()

    def test_arguments_that_do_not_describe_the_build_of_from(self):
        """--from names what the build trusts; given trust that differs is refused (status 2)
        before anything is asked."""
        ca, pub = ["--ca-bundle", str(PKI / "ca.pem")], ["--public-key", str(MINISIGN_DIR / "minisign.pub")]
        cases = [
            ("another CA bundle", ["--ca-bundle", str(PKI / "localhost.pem"), *pub],
             "--ca-bundle is not what the program trusts"),
            ("the system's store", ["--ca-bundle", "system", *pub],
             "--ca-bundle is not what the program trusts"),
            ("no CA bundle", pub, "give it with --ca-bundle <ca.pem>"),
            ("another key", [*ca, "--public-key", str(self.keys / "other.pub")],
             "is not a key the program trusts"),
            ("no key", ca, "give its public key with --public-key"),
        ]
        for name, extra, refusal in cases:
            with self.subTest(name):
                done = subprocess.run([PUBLISH, "--check", SERVER, "--from", BOOTSTRAP_SIGNED,
                                       *extra], capture_output=True, text=True, timeout=30)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertIn(refusal, done.stderr)

    def test_a_stale_edge_is_caught_against_its_origin(self):
        """An edge that ignores the origin's Cache-Control keeps serving the old package and
        version files after a new publish."""
        run = self.tmp / "edge"
        run.mkdir()
        self.publish("1.0.0")
        (run / "nginx.conf").write_text(EDGE_CONF.format(user="user root;" if os.getuid() == 0 else "", run=run, www=self.www, port=PORT,
                                                         origin=ORIGIN_PORT, pki=PKI))
        (run / "temp").mkdir()
        subprocess.run(["/usr/sbin/nginx", "-p", str(run), "-c", str(run / "nginx.conf"),
                        "-e", str(run / "error.log")], check=True)
        server = shared_nginx.Nginx(self.www, PORT, PKI, run)
        server.up = True
        self.servers.append(server)
        tls = ssl.create_default_context(cafile=str(PKI / "ca.pem"))
        deadline = time.monotonic() + 10
        for name in ("app-version", "launcher-version", "mg-app.zip", "mg-app.zip.minisig"):
            while True:
                try:
                    urllib.request.urlopen(f"{SERVER}/mossgate/{name}", context=tls).read()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.1)
        self.publish("2.0.0")
        self.assert_finding(1, "the edge holds an old copy",
                            extra=("--origin", f"http://127.0.0.1:{ORIGIN_PORT}"))


EDGE_CONF = """
{user}
worker_processes 1;
daemon on;
pid "{run}/nginx.pid";
error_log "{run}/error.log" notice;
events {{ worker_connections 64; }}
http {{
  client_body_temp_path "{run}/temp/client_body";
  proxy_temp_path "{run}/temp/proxy";
  fastcgi_temp_path "{run}/temp/fastcgi";
  uwsgi_temp_path "{run}/temp/uwsgi";
  scgi_temp_path "{run}/temp/scgi";
  access_log "{run}/access.log";
  types {{ application/zip zip; }}
  default_type application/octet-stream;
  proxy_cache_path "{run}/cache" levels=1 keys_zone=edge:1m inactive=1h;
  server {{
    listen 127.0.0.1:{origin};
    root "{www}";
    location /mossgate/ {{ add_header Cache-Control no-cache; }}
  }}
  server {{
    listen 127.0.0.1:{port} ssl;
    server_name localhost;
    ssl_certificate "{pki}/localhost.pem";
    ssl_certificate_key "{pki}/localhost.key";
    location / {{
      proxy_pass http://127.0.0.1:{origin};
      proxy_cache edge;
      proxy_cache_valid 200 10m;
      proxy_ignore_headers Cache-Control;
    }}
  }}
}}
"""

if __name__ == "__main__":
    unittest.main()
