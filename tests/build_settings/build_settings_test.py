"""The build settings are refused at configure time when the bootstrapper built from them could
not work: the checks' module run as a script with each value, and the project's own configure
(the release preset) for how the checks are wired in and the summary line it ends with."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("MOSSGATE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("MOSSGATE_CMAKE", "cmake")
MODULE = SOURCE / "cmake" / "MossgateBuildSettings.cmake"
DATA = SOURCE / "tests" / "data"
CA_CERT = (DATA / "test-ca-cert.pem").read_text()
OTHER_CA_CERT = (DATA / "other-ca-cert.pem").read_text()
CA_KEY = (DATA / "test-ca-key.pem").read_text()

# A minisign public key line ("Ed", key id 0x0123456789ABCDEF little-endian, 32 key bytes).
KEY_ID = "0123456789ABCDEF"
KEY_BYTES = b"Ed" + bytes.fromhex(KEY_ID)[::-1] + bytes(range(32))
KEY_LINE = base64.b64encode(KEY_BYTES).decode()
# A second one, for the lists of keys; its id has leading zeros.
OTHER_KEY_ID = "00000000000000AB"
OTHER_KEY_LINE = base64.b64encode(b"Ed" + bytes.fromhex(OTHER_KEY_ID)[::-1] + bytes(32)).decode()


def run(args, cwd=None):
    result = subprocess.run([CMAKE, *args], cwd=cwd, capture_output=True, text=True, timeout=120)
    # CMake wraps its messages and doubles the space after a full stop.
    result.text = " ".join((result.stdout + result.stderr).split())
    return result


def check(host="updates.example.com", ca="", key="", default_host_check="WARNING", version=None,
          release=()):
    args = [f"-DMOSSGATE_SERVER_HOST={host}", f"-DMOSSGATE_CA_BUNDLE={ca}",
            f"-DMOSSGATE_PACKAGE_PUBLIC_KEY={key}",
            f"-DMOSSGATE_DEFAULT_HOST_CHECK={default_host_check}", *release]
    if version is not None:
        args.append(f"-DMOSSGATE_BOOTSTRAPPER_VERSION={version}")
    return run([*args, "-P", str(MODULE)])


class Case(unittest.TestCase):
    def assert_accepted(self, result, *fragments):
        self.assertEqual(result.returncode, 0, result.text)
        self.assertNotIn("CMake Error", result.text)
        for fragment in fragments:
            self.assertIn(fragment, result.text)

    def assert_refused(self, result, setting, *fragments):
        self.assertNotEqual(result.returncode, 0, result.text)
        self.assertIn("CMake Error", result.text)
        self.assertIn(setting, result.text)
        for fragment in fragments:
            self.assertIn(fragment, result.text)
        self.assertNotIn("Mossgate bootstrapper: server", result.text)


class ServerHost(Case):
    ACCEPTED = ["updates.example.com", "updates.example.com:8443", "UPDATES.Example.com:443",
                "cdn-1.example.net", "xn--80aswg.xn--p1ai", "127.0.0.1:8443", "10.0.0.1",
                "[::1]:8443", "[2001:db8::1]", "localhost:65535", "mirror"]
    REFUSED = [
        ("https://updates.example.com", "scheme \"https://\""),
        ("http://updates.example.com:8080", "scheme \"http://\""),
        ("updates.example.com/mossgate", "path"),
        ("updates.example.com:8443/", "path"),
        ("updates.example.com?x=1", "query"),
        ("vendor@updates.example.com", "user part"),
        ("vendor:secret@updates.example.com", "user part"),
        ("", "is empty"),
        ("updates.example.com:", "port \"\""),
        ("updates.example.com:0", "port \"0\""),
        ("updates.example.com:65536", "port \"65536\""),
        ("updates.example.com:84x3", "port \"84x3\""),
        ("updates.example.com:8443:1", "IPv6 address goes in brackets"),
        ("updates example.com", "not a host name"),
        ("-updates.example.com", "not a host name"),
        ("updates-.example.com", "not a host name"),
        ("updates..example.com", "not a host name"),
        ("updates.example.com.", "not a host name"),
        ("updates_1.example.com", "not a host name"),
        ("обновления.example.com", "xn-- form"),
        ("a" * 64 + ".example.com", "1 to 63"),
        ("updates\"example.com", "not a host name"),
        ("1.2.3", "neither a host name nor an IPv4 address"),
        ("1.2.3.256", "neither a host name nor an IPv4 address"),
        ("01.2.3.4", "neither a host name nor an IPv4 address"),
        ("[1.2.3.4]:8443", "not an IPv6 address"),
        ("::1", "IPv6 address goes in brackets"),
        ("2001:db8::1", "IPv6 address goes in brackets"),
    ]

    def test_a_host_with_an_optional_port_is_accepted(self):
        for host in self.ACCEPTED:
            with self.subTest(host=host):
                self.assert_accepted(check(host=host), f"server {host};")

    def test_anything_else_is_refused_with_a_hint(self):
        for host, fragment in self.REFUSED:
            with self.subTest(host=host):
                result = check(host=host)
                self.assert_refused(result, "MOSSGATE_SERVER_HOST", fragment)
                if "scheme" in fragment or "path" in fragment or "user" in fragment:
                    self.assertIn("give the host alone", result.text)

    def test_the_default_host_is_refused_warned_or_let_through_as_asked(self):
        cases = [("ERROR", 1, "CMake Error"), ("WARNING", 0, "CMake Warning"), ("OFF", 0, None)]
        for default_host_check, returncode, kind in cases:
            with self.subTest(default_host_check=default_host_check):
                result = check(host="localhost:8443", default_host_check=default_host_check)
                self.assertEqual(result.returncode, returncode, result.text)
                if kind:
                    self.assertIn(kind, result.text)
                    self.assertIn("MOSSGATE_SERVER_HOST is left at its default", result.text)
                else:
                    self.assertNotIn("left at its default", result.text)
        # Another host never draws either.
        for default_host_check in ("ERROR", "WARNING"):
            result = check(host="localhost:9443", default_host_check=default_host_check)
            self.assert_accepted(result)
            self.assertNotIn("left at its default", result.text)
        self.assert_refused(check(default_host_check="MAYBE"), "MOSSGATE_DEFAULT_HOST_CHECK")


class BundleFolder(Case):
    """Certificate files written into a folder of the test's own."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="mossgate-ca-"))
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, content):
        path = self.folder / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content)
        return str(path)


class CaBundle(BundleFolder):
    def test_certificates_only_are_accepted_and_counted(self):
        cases = [
            ("one.pem", CA_CERT, "(1 certificate)"),
            ("two.pem", CA_CERT + OTHER_CA_CERT, "(2 certificates)"),
            ("commented.pem", "# Issuer: Test CA\n" + CA_CERT + "\nsecond:\n" + OTHER_CA_CERT,
             "(2 certificates)"),
            ("crlf.pem", (CA_CERT + OTHER_CA_CERT).replace("\n", "\r\n"), "(2 certificates)"),
        ]
        for name, content, count in cases:
            with self.subTest(name=name):
                path = self.write(name, content)
                self.assert_accepted(check(ca=path), f"trusted certificates: {path} {count}")
        self.assert_accepted(check(ca=""), "trusted certificates: the system's store")

    def test_anything_but_whole_certificates_is_refused(self):
        lines = CA_CERT.splitlines(keepends=True)
        cut = "".join(lines[:3] + lines[4:])
        der = subprocess.run(["openssl", "x509", "-outform", "der"], input=CA_CERT.encode(),
                             capture_output=True, check=True).stdout
        cases = [
            ("key.pem", CA_KEY, "\"PRIVATE KEY\" block (a private key"),
            ("cert-and-key.pem", CA_CERT + CA_KEY, "\"PRIVATE KEY\" block"),
            ("key-and-cert.pem", CA_KEY + CA_CERT, "\"PRIVATE KEY\" block"),
            ("request.pem", CA_CERT + "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n"
             "-----END CERTIFICATE REQUEST-----\n", "\"CERTIFICATE REQUEST\" block"),
            ("empty.pem", "", "holds no certificate"),
            ("text.pem", "not a certificate\n", "holds no certificate"),
            ("cert.der", der, "holds no certificate"),
            ("cut.pem", cut, "certificate 1 is damaged"),
            ("second-cut.pem", CA_CERT + cut, "certificate 2 is damaged"),
            ("no-end.pem", "".join(lines[:-1]), "certificate 1 has no END line"),
            ("two-begins.pem", "".join(lines[:-1]) + CA_CERT, "certificate 1 has no END line"),
            ("no-begin.pem", "".join(lines[1:]), "an END line without its BEGIN line"),
            ("not-base64.pem", CA_CERT.replace("\nM", "\nM-", 1), "not base64"),
        ]
        for name, content, fragment in cases:
            with self.subTest(name=name):
                self.assert_refused(check(ca=self.write(name, content)), "MOSSGATE_CA_BUNDLE",
                                    fragment)
        for missing in (str(self.folder / "missing.pem"), str(self.folder)):
            with self.subTest(path=missing):
                self.assert_refused(check(ca=missing), "MOSSGATE_CA_BUNDLE", "is not a file")


class PackagePublicKey(Case):
    def test_a_minisign_key_is_decoded_to_its_key_id(self):
        self.assert_accepted(check(key=KEY_LINE), f"package key: key id {KEY_ID}")
        self.assert_accepted(check(key=""), "package key: none (packages are not signed)")

    def test_the_key_id_is_the_one_minisign_prints(self):
        minisign = shutil.which("minisign")
        if not minisign:
            self.skipTest("minisign not installed (scripts/setup.sh installs it)")
        with tempfile.TemporaryDirectory(prefix="mossgate-key-") as folder:
            pub = Path(folder) / "k.pub"
            subprocess.run([minisign, "-G", "-W", "-p", str(pub), "-s", str(Path(folder) / "k")],
                           capture_output=True, check=True)
            comment, line = pub.read_text().splitlines()
            # minisign leaves out leading zeros; the project prints all 16 digits.
            key_id = comment.rsplit(" ", 1)[1].zfill(16)
            self.assert_accepted(check(key=line), f"package key: key id {key_id}")
            self.assert_refused(check(key=str(pub)), "MOSSGATE_PACKAGE_PUBLIC_KEY",
                                "it names a file")

    def test_a_malformed_key_is_refused(self):
        other_algorithm = base64.b64encode(b"ED" + KEY_BYTES[2:]).decode()
        signature_line = base64.b64encode(b"ED" + bytes(72)).decode().rstrip("=")
        cases = [
            ("one character short", KEY_LINE[:-1], "55 characters"),
            ("one character more", KEY_LINE + "A", "57 characters"),
            ("padded", KEY_LINE + "==", "outside base64"),
            ("one byte short", base64.b64encode(KEY_BYTES[:-1]).decode().rstrip("="),
             "decodes to 41 bytes"),
            ("another algorithm", other_algorithm, "not an Ed25519 minisign public key"),
            ("a signature line", signature_line, "decodes to 74 bytes"),
            ("surrounding space", " " + KEY_LINE, "outside base64"),
            ("the whole .pub file", "untrusted comment: minisign public key\n" + KEY_LINE,
             "outside base64"),
            ("URL-safe alphabet", KEY_LINE.replace("+", "-").replace("/", "_") + "-_",
             "outside base64"),
        ]
        for name, key, fragment in cases:
            with self.subTest(name=name):
                self.assert_refused(check(key=key), "MOSSGATE_PACKAGE_PUBLIC_KEY", fragment,
                                    "second line of the minisign .pub file")


class PackagePublicKeys(Case):
    def test_a_list_of_keys_is_decoded_key_by_key(self):
        cases = [
            (f"{KEY_LINE},{OTHER_KEY_LINE}", f"package keys: key ids {KEY_ID}, {OTHER_KEY_ID}"),
            (f"{OTHER_KEY_LINE} ,  {KEY_LINE}", f"package keys: key ids {OTHER_KEY_ID}, {KEY_ID}"),
        ]
        for keys, summary in cases:
            with self.subTest(keys=keys):
                self.assert_accepted(check(key=keys), summary)

    def test_a_malformed_key_in_a_list_is_refused_by_its_place(self):
        cases = [
            ("cut second key", f"{KEY_LINE},{OTHER_KEY_LINE[:-1]}", "(key 2 of 2)",
             "55 characters"),
            ("empty between", f"{KEY_LINE},,{OTHER_KEY_LINE}", "(key 2 of 3)", "is empty"),
            ("trailing comma", f"{KEY_LINE},", "(key 2 of 2)", "is empty"),
            ("first not base64", f"{KEY_LINE}!,{OTHER_KEY_LINE}", "(key 1 of 2)",
             "outside base64"),
            ("twice the same", f"{KEY_LINE}, {KEY_LINE}", "(key 2 of 2)",
             f"has the key id {KEY_ID} of key 1"),
            ("separated by semicolon", f"{KEY_LINE};{OTHER_KEY_LINE}", "",
             "outside base64"),
        ]
        for name, keys, place, fragment in cases:
            with self.subTest(name=name):
                self.assert_refused(check(key=keys), f"MOSSGATE_PACKAGE_PUBLIC_KEY {place}".strip(),
                                    fragment)


RELEASE = ("-DMOSSGATE_RELEASE_CHECKS=ON",)
UNSIGNED_RELEASE = (*RELEASE, "-DMOSSGATE_ALLOW_UNSIGNED_PACKAGES=ON")
EXPIRED_CA_CERT = (Path(__file__).resolve().parent / "expired-ca-cert.pem").read_text()
LEAF_CERT = (DATA / "localhost-cert.pem").read_text()


def new_ca(folder, days):
    """An authority's certificate valid for the given days from now."""
    subprocess.run(["openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(folder / "ca.key"),
                    "-out", str(folder / "ca.pem"), "-days", str(days),
                    "-subj", f"/CN=CA for {days} days",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   capture_output=True, check=True)
    return (folder / "ca.pem").read_text()


class ReleaseChecks(BundleFolder):
    """What only a build for players refuses: the bundle's certificates as openssl reads them,
    and a build without a package key unless asked for on purpose."""

    def test_a_bundle_is_judged_certificate_by_certificate(self):
        soon = new_ca(self.folder, 100)
        cases = [
            ("good CA", CA_CERT, None, None),
            ("two good CAs", CA_CERT + OTHER_CA_CERT, None, None),
            ("expired CA", EXPIRED_CA_CERT, "error", "certificate 1 of 1 (CN = Mossgate "
             "expired test CA) expired on Jan 1 00:00:00 2021 GMT"),
            ("leaf", LEAF_CERT, "error", "certificate 1 of 1 (CN = localhost) is not a "
             "certificate authority's (no basicConstraints CA:TRUE)"),
            ("CA ending in 100 days", soon, "warning", "certificate 1 of 1 (CN = CA for 100 "
             "days) expires on"),
            ("good CA, then an expired one", CA_CERT + EXPIRED_CA_CERT, "error",
             "certificate 2 of 2 (CN = Mossgate expired test CA) expired"),
            ("leaf, then a good CA", LEAF_CERT + CA_CERT, "error",
             "certificate 1 of 2 (CN = localhost) is not a certificate authority's"),
        ]
        for name, content, outcome, fragment in cases:
            with self.subTest(name=name):
                path = self.write("bundle.pem", content)
                result = check(ca=path, release=UNSIGNED_RELEASE)
                if outcome == "error":
                    self.assert_refused(result, f"MOSSGATE_CA_BUNDLE \"{path}\"", fragment)
                elif outcome == "warning":
                    self.assert_accepted(result, "CMake Warning", fragment, "within a year",
                                         "a new authority needs a new bootstrapper build")
                else:
                    self.assert_accepted(result, f"trusted certificates: {path}")
                    self.assertNotIn("CMake Warning", result.text)
                # Builds for tests and the demo trust what they are given.
                self.assert_accepted(check(ca=path), f"trusted certificates: {path}")

    def test_an_empty_key_needs_the_allow_option(self):
        cases = [
            ("", RELEASE, "error"),
            ("", UNSIGNED_RELEASE, "package key: none"),
            (KEY_LINE, RELEASE, f"package key: key id {KEY_ID}"),
            ("", (), "package key: none"),
        ]
        for key, release, outcome in cases:
            with self.subTest(key=key, release=release):
                result = check(key=key, release=release)
                if outcome == "error":
                    self.assert_refused(result, "MOSSGATE_PACKAGE_PUBLIC_KEY is empty",
                                        "-DMOSSGATE_ALLOW_UNSIGNED_PACKAGES=ON")
                else:
                    self.assert_accepted(result, outcome)


class BootstrapperVersion(Case):
    def test_dotted_numbers_are_accepted_and_padded_to_four(self):
        cases = [("1", "1,0,0,0"), ("0.3", "0,3,0,0"), ("0.3.1", "0,3,1,0"),
                 ("0.2.0", "0,2,0,0"), ("10.20.30.40", "10,20,30,40"), ("65535.0", "65535,0,0,0"),
                 ("0.09", "0,9,0,0")]
        for version, file_version in cases:
            with self.subTest(version=version):
                self.assert_accepted(check(version=version), f"Mossgate bootstrapper version "
                                     f"{version} (file version {file_version})")

    def test_anything_else_is_refused(self):
        cases = [("", "not a version of dotted numbers"),
                 ("v1", "not a version of dotted numbers"),
                 ("0.3-beta", "not a version of dotted numbers"),
                 ("1..2", "not a version of dotted numbers"),
                 (".1", "not a version of dotted numbers"),
                 ("1.", "not a version of dotted numbers"),
                 (" 1.0", "not a version of dotted numbers"),
                 ("1.2.3.4.5", "has 5 parts"),
                 ("1.65536", "\"65536\" is above 65535"),
                 ("1.0000099999", "\"99999\" is above 65535")]
        for version, fragment in cases:
            with self.subTest(version=version):
                self.assert_refused(check(version=version), "MOSSGATE_BOOTSTRAPPER_VERSION",
                                    fragment, "such as 1, 0.3 or 0.3.1")


class Channel(Case):
    """The build's check of a test channel's name, on the table the program's own rule is
    tested on (tests/foundation/channel_name_test.cpp): the two must agree."""

    def test_the_build_takes_the_names_the_program_takes(self):
        cases = json.loads((DATA / "channel_names.json").read_text(encoding="utf-8"))["cases"]
        script = Path(__file__).resolve().parent / "check_channel.cmake"
        for case in cases:
            with self.subTest(name=case["name"]):
                result = run([f"-DMODULE={MODULE}", f"-DCHANNEL={case['name']}", "-P",
                              str(script)])
                if case["accepted"]:
                    self.assert_accepted(result, f"channel: {case['name']}")
                else:
                    self.assert_refused(result, "MOSSGATE_CHANNEL", case["fragment"],
                                        "letters, digits or \"-\"")


class ProjectConfigure(Case):
    """The release preset into a throw-away folder: the checks run before anything slow, the
    default host is an error there, and a good configure ends with the summary line."""

    def setUp(self):
        self.build = Path(tempfile.mkdtemp(prefix="mossgate-configure-"))
        self.addCleanup(shutil.rmtree, self.build)

    def configure(self, host="updates.example.com", ca="", key="", version="0.2.0",
                  channel=None):
        # Every setting given each time: the folder's cache keeps values between runs. The
        # channel is unset unless given, as a main build leaves it.
        channel_args = [] if channel is None else [f"-DMOSSGATE_CHANNEL={channel}"]
        return run(["--preset", "release", "-B", str(self.build), "-DMOSSGATE_BUILD_WINDOW=OFF",
                    f"-DMOSSGATE_SERVER_HOST={host}", f"-DMOSSGATE_CA_BUNDLE={ca}",
                    f"-DMOSSGATE_PACKAGE_PUBLIC_KEY={key}",
                    f"-DMOSSGATE_BOOTSTRAPPER_VERSION={version}", *channel_args], cwd=SOURCE)

    def test_each_setting_is_checked_by_the_project(self):
        cases = [
            ({"host": "localhost:8443"}, "MOSSGATE_SERVER_HOST", "left at its default"),
            ({"host": "https://updates.example.com"}, "MOSSGATE_SERVER_HOST", "scheme"),
            ({"ca": str(DATA / "test-ca-key.pem")}, "MOSSGATE_CA_BUNDLE", "PRIVATE KEY"),
            ({"key": KEY_LINE[:-1]}, "MOSSGATE_PACKAGE_PUBLIC_KEY", "55 characters"),
            ({"key": f"{KEY_LINE},x"}, "MOSSGATE_PACKAGE_PUBLIC_KEY (key 2 of 2)",
             "1 characters"),
            ({"version": "0.3-beta"}, "MOSSGATE_BOOTSTRAPPER_VERSION", "dotted numbers"),
            ({}, "MOSSGATE_PACKAGE_PUBLIC_KEY is empty", "MOSSGATE_ALLOW_UNSIGNED_PACKAGES=ON"),
            ({"key": KEY_LINE, "ca": str(DATA / "localhost-cert.pem")}, "MOSSGATE_CA_BUNDLE",
             "not a certificate authority's"),
        ]
        for settings, setting, fragment in cases:
            with self.subTest(**settings):
                result = self.configure(**settings)
                self.assert_refused(result, setting, fragment)
                # Refused before the libraries are looked for.
                self.assertNotIn("-- Found", result.stdout)

    def test_a_good_configure_ends_with_the_summary_line(self):
        ca = str(DATA / "test-ca-cert.pem")
        result = self.configure(host="updates.example.com:8443", ca=ca, key=KEY_LINE)
        self.assertEqual(result.returncode, 0, result.text)
        status = [line for line in result.stdout.splitlines() if line.startswith("-- ")]
        self.assertEqual(status[-4:-1], [
            f"-- Mossgate bootstrapper: server updates.example.com:8443; trusted certificates: "
            f"{ca} (1 certificate); package key: key id {KEY_ID}",
            "-- Configuring done", "-- Generating done"])

    def test_the_version_and_the_keys_reach_what_is_built(self):
        result = self.configure(key=f"{KEY_LINE} , {OTHER_KEY_LINE}", version="1.4")
        self.assertEqual(result.returncode, 0, result.text)
        self.assertIn(f"package keys: key ids {KEY_ID}, {OTHER_KEY_ID}", result.text)
        commands = " ".join(entry["command"] for entry in json.loads(
            (self.build / "compile_commands.json").read_text()))
        self.assertIn('-DMOSSGATE_BOOTSTRAPPER_VERSION=\\"1.4\\"', commands)
        self.assertIn(f'-DMOSSGATE_PACKAGE_PUBLIC_KEY=\\"{KEY_LINE},{OTHER_KEY_LINE}\\"',
                      commands)

    def test_the_settings_block_names_what_is_built(self):
        ca = DATA / "test-ca-cert.pem"
        result = self.configure(host="updates.example.com:8443", ca=str(ca),
                                key=f"{KEY_LINE} , {OTHER_KEY_LINE}", version="1.4")
        self.assertEqual(result.returncode, 0, result.text)
        built = run(["--build", str(self.build), "--target", "mossgate_settings"])
        self.assertEqual(built.returncode, 0, built.text)
        [settings_object] = self.build.glob("bootstrap/CMakeFiles/mossgate_settings.dir/*.o")
        block = ("MOSSGATE-SETTINGS-BLOCK/1\n"
                 "version=1.4\n"
                 "server_host=updates.example.com:8443\n"
                 "channel=stable\n"
                 f"key_ids={KEY_ID},{OTHER_KEY_ID}\n"
                 f"ca_sha256={hashlib.sha256(ca.read_bytes()).hexdigest()}\n"
                 "MOSSGATE-SETTINGS-END\n").encode()
        self.assertEqual(settings_object.read_bytes().count(block), 1)

    def test_a_channel_that_is_not_a_name_is_refused(self):
        cases = [("", "is empty"), ("beta/1", "other than an ASCII letter"),
                 ("stable", "main channel's name"), ("a" * 33, "has 33 characters")]
        for channel, fragment in cases:
            with self.subTest(channel=channel):
                result = self.configure(channel=channel)
                self.assert_refused(result, "MOSSGATE_CHANNEL", fragment)
                self.assertNotIn("-- Found", result.stdout)

    def test_the_channel_reaches_what_is_built(self):
        result = self.configure(host="updates.example.com:8443", key=KEY_LINE, channel="beta")
        self.assertEqual(result.returncode, 0, result.text)
        self.assertIn("-- Mossgate bootstrapper channel: beta (the server's "
                      "mossgate/channels/beta/, the cache folder Mossgate-beta)", result.stdout)
        built = run(["--build", str(self.build), "--target", "mossgate_settings"])
        self.assertEqual(built.returncode, 0, built.text)
        [settings_object] = self.build.glob("bootstrap/CMakeFiles/mossgate_settings.dir/*.o")
        content = settings_object.read_bytes()
        self.assertEqual(content.count(b"\nserver_host=updates.example.com:8443\n"
                                       b"channel=beta\nkey_ids=" + KEY_ID.encode() + b"\n"), 1)
        self.assertIn(b"https://updates.example.com:8443/mossgate/channels/beta/mg-app.zip",
                      content)


class WindowsRecipe(Case):
    """The README's Windows recipe as written: the dependencies' command, on a prefix that
    lacks what only it must bring, then the windows-release configure with the documented
    settings, and one source that uses those headers compiled."""

    COMPILER = "x86_64-w64-mingw32-g++-posix"

    def setUp(self):
        self.deps = SOURCE / "build" / "windows-deps"
        if not shutil.which(self.COMPILER) or not (self.deps / "stamp").is_file():
            self.skipTest("no MinGW-w64 cross build here yet (scripts/windows-test.sh makes one)")
        self.scratch = Path(tempfile.mkdtemp(prefix="mossgate-windows-recipe-"))
        self.addCleanup(shutil.rmtree, self.scratch)

    def test_the_recipe_configures_and_compiles(self):
        # The libraries, reused by the command since the stamp matches; the JSON headers left
        # out, as in a prefix the command has just built.
        scratch_deps = self.scratch / "windows-deps"
        shutil.copytree(self.deps / "prefix", scratch_deps / "prefix", symlinks=True,
                        ignore=shutil.ignore_patterns("nlohmann", "nlohmann_json"))
        shutil.copy2(self.deps / "stamp", scratch_deps / "stamp")
        prefix = scratch_deps / "prefix"
        env = {**os.environ, "MOSSGATE_DEPS_FOLDER": str(scratch_deps),
               "MOSSGATE_WINDOWS_DEPS": str(prefix)}
        deps = subprocess.run(["bash", str(SOURCE / "scripts" / "build-deps.sh"), "windows"],
                              cwd=SOURCE, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(deps.returncode, 0, deps.stdout + deps.stderr)
        self.assertIn("reusing the libraries", deps.stdout)

        build = self.scratch / "build"
        ca = DATA / "test-ca-cert.pem"
        configure = subprocess.run(
            [CMAKE, "--preset", "windows-release", "-B", str(build),
             "-DMOSSGATE_SERVER_HOST=updates.example.com", f"-DMOSSGATE_CA_BUNDLE={ca}",
             f"-DMOSSGATE_PACKAGE_PUBLIC_KEY={KEY_LINE}"],
            cwd=SOURCE, env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        self.assertIn("Mossgate bootstrapper: server updates.example.com; trusted certificates: "
                      f"{ca} (1 certificate); package key: key id {KEY_ID}", configure.stdout)

        [target] = [word for word in (build / "build.ninja").read_text().split()
                    if word.endswith("bootstrapper_release.cpp.obj")][:1]
        compiled = subprocess.run([CMAKE, "--build", str(build), "--target", target],
                                  env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(compiled.returncode, 0, compiled.stdout + compiled.stderr)


if __name__ == "__main__":
    unittest.main()
