"""The nginx configuration a vendor is given (scripts/nginx-mossgate.conf): nginx accepts it once
its "# site" lines name the vendor's files, and scripts/serve.sh, which serves from it for
another host than localhost, sends every served name with the headers the bootstrapper
decides by."""

import http.client
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("MOSSGATE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
NGINX = os.environ.get("NGINX", "/usr/sbin/nginx")
SHIPPED = SOURCE / "scripts" / "nginx-mossgate.conf"
HOST = "updates.example.com"
KEY_ID = "0123456789ABCDEF"

# Every name served with no-cache, and names beside them that the rules leave out.
SERVED = ["mossgate/app-version", "mossgate/launcher-version", "mossgate/mg-app.zip",
          "mossgate/mg-app.zip.minisig", f"mossgate/mg-app.zip.{KEY_ID}.minisig",
          "mossgate/mg-app.zip.index"]
for program in ("windows-x64/mossgate-bootstrap.exe", "linux-x64/mossgate-bootstrap"):
    SERVED += [f"mossgate/bootstrapper/{program}{suffix}"
               for suffix in ("", ".minisig", f".{KEY_ID}.minisig")]
# A test channel's folder holds the same names.
SERVED += [name.replace("mossgate/", "mossgate/channels/beta-2/", 1) for name in SERVED]
NOT_RULED = ["mossgate/mg-app.zip.0123456789abcdef.minisig", "mossgate/mg-app.zip.index.minisig",
             "mossgate/channels/be.ta/app-version", "mossgate/channels/beta/sub/mg-app.zip",
             "mossgate/bootstrapper/linux-x64/mossgate-bootstrap.exe",
             "mossgate/bootstrapper/windows-x64/mossgate-bootstrap", "mossgate/other.zip"]


def make_pki(folder):
    subprocess.run(["bash", str(SOURCE / "scripts" / "pki.sh"), str(folder), HOST, "30"],
                   check=True, capture_output=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Case(unittest.TestCase):
    def setUp(self):
        if not os.access(NGINX, os.X_OK):
            self.skipTest(f"{NGINX} not installed (scripts/setup.sh installs nginx-light)")
        self.folder = Path(tempfile.mkdtemp(prefix="mossgate-nginx-"))
        self.addCleanup(shutil.rmtree, self.folder)
        make_pki(self.folder / "pki")


class ShippedFile(Case):
    def test_nginx_accepts_it_with_the_vendors_files(self):
        # What a vendor changes: where the certificate, the key and the logs are.
        text = SHIPPED.read_text()
        for shipped, own in [(f"/etc/ssl/mossgate/{HOST}", str(self.folder / "pki" / HOST)),
                             ("/var/log/nginx/", f"{self.folder}/")]:
            self.assertIn(shipped, text)
            text = text.replace(shipped, own)
        config = self.folder / "nginx-mossgate.conf"
        config.write_text(text)
        result = subprocess.run([NGINX, "-t", "-p", str(self.folder), "-c", str(config),
                                 "-e", str(self.folder / "error.log")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("test is successful", result.stderr)


    def test_the_readme_shows_the_file_as_shipped(self):
        shown = "".join(f"    {line}" if line.strip() else line
                        for line in SHIPPED.read_text().splitlines(keepends=True))
        self.assertIn(shown, (SOURCE / "README.md").read_text())


class ServedFromIt(Case):
    def setUp(self):
        super().setUp()
        self.www = self.folder / "www"
        for name in SERVED + NOT_RULED:
            path = self.www / name
            path.parent.mkdir(parents=True, exist_ok=True)
            # Compressible, so that a gzip left on would show.
            path.write_text(f"{name}\n" * 200)
        self.run_dir = self.folder / "run"
        self.port = free_port()
        subprocess.run(["bash", str(SOURCE / "scripts" / "serve.sh"), "start", "--host", HOST,
                        str(self.www), str(self.port), str(self.folder / "pki"),
                        str(self.run_dir)], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["bash", str(SOURCE / "scripts" / "serve.sh"), "stop",
                                         str(self.run_dir)], capture_output=True)
        self.tls = ssl.create_default_context(cafile=str(self.folder / "pki" / "ca.pem"))

    def get(self, name, method="GET"):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls,
                                                 timeout=10)
        # The certificate and the server name are the host's, not the address's.
        connection.sock = self.tls.wrap_socket(
            socket.create_connection(("127.0.0.1", self.port), timeout=10),
            server_hostname=HOST)
        connection.request(method, f"/{name}",
                           headers={"Host": HOST, "Accept-Encoding": "gzip"})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response, body

    def test_every_served_name_has_the_headers(self):
        for name in SERVED:
            for method in ("GET", "HEAD"):
                with self.subTest(name=name, method=method):
                    response, body = self.get(name, method)
                    self.assertEqual(response.status, 200)
                    self.assertEqual(response.getheader("Cache-Control"), "no-cache")
                    self.assertIsNone(response.getheader("Content-Encoding"))
                    etag = response.getheader("ETag") or ""
                    self.assertRegex(etag, r'^"[0-9a-f]+-[0-9a-f]+"$')
                    self.assertIsNotNone(response.getheader("Last-Modified"))
                    expected = (self.www / name).read_bytes()
                    self.assertEqual(int(response.getheader("Content-Length")), len(expected))
                    if method == "GET":
                        self.assertEqual(body, expected)
        for name in ("mossgate/app-version", "mossgate/launcher-version"):
            self.assertEqual(self.get(name)[0].getheader("Content-Type"), "application/json")

    def test_names_beside_them_are_left_out_of_the_rules(self):
        for name in NOT_RULED:
            with self.subTest(name=name):
                response, _ = self.get(name)
                self.assertEqual(response.status, 200)
                self.assertIsNone(response.getheader("Cache-Control"))

    def test_the_rules_are_the_shipped_files_own(self):
        written = (self.run_dir / "nginx.conf").read_text().splitlines()
        shipped = [line for line in SHIPPED.read_text().splitlines()
                   if not line.endswith("# site")]
        rest = iter(written)
        missing = [line for line in shipped if not any(line == other for other in rest)]
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
