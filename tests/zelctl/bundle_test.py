"""Runs `zelctl bundle` against the built library."""

import contextlib
import glob
import hashlib
import json
import os
import signal
import subprocess
import tarfile
import unittest

from console import ZELCTL, mode_of
from support_tools_test import DataTest

HEADER = "2026-11-21 08:05:17.266 14575 I [native_sdk] [commonutil/util/Some SetPassword:115] "
# The line, what of it nobody may read, and what stays of it.
MASKED = [
    ("login password=hunter2,x&y next", ["hunter2", "x&y"], "SetPassword:115] login"),
    ('{"passWord" : "two \\"words\\" quoted", "port":80}', ["two", "words"], '"port":80'),
    (r"{\"accessToken\":\"escaped-json\",\"kept\":1}", ["escaped-json"], r'\"kept\":1'),
    ("curl --password by-option <pwd>in-element</pwd> end", ["by-option", "in-element"], "end"),
    ("?api_key=in-a-query&a=1 after", ["in-a-query"], "after"),
    ("Proxy-Authorization: Digest user-name nonce", ["user-name", "nonce"], "Authorization"),
    ("sent Bearer abcdefgh.ijkl and more", ["abcdefgh", "ijkl"], "and more"),
    ("plain eyJhbGciOiJIUzI1NiJ9.payload.sign end", ["payload"], "end"),
    ("http://joe:pw@d@proxy.example:3128/p", ["joe", "pw@d"], "proxy.example:3128/p"),
    ("of 192.0.2.17 and [2001:db8::17]:443, not 127.0.0.1", ["192.0.2", "001:db8"], "127.0.0.1"),
    ("card 00:1b:44:11:3a:b7 up, mail ann.lee@corp.example.", ["1b:44", "ann.lee", "corp"], "up"),
    ("open '/home/annlee/app data/x' failed", ["annlee"], "failed"),
    ("value planted-cache-value known", ["planted-cache-value"], "known"),
    ("-----BEGIN RSA PRIVATE KEY-----", [], "BEGIN RSA"),
    ("MIIEpAIBAAKCAQEA7plantedkey", ["plantedkey"], ""),
    ("-----END RSA PRIVATE KEY-----", [], "END RSA"),
    ("odd \x1b[31mred\x00 bytes", ["\x1b", "\x00"], "red"),
    ("setting blanks in-it-too repeated", ["blanks in-it-too"], "repeated"),
]


class BundleTest(DataTest):
    def setUp(self):
        super().setUp()
        self.log = self.data / "log/native_sdk.txt"
        self.out = self.folder / "out.tar.gz"

    def bundle(self, *options):
        """The manifest, which is right about the other members, and their content."""
        self.succeed("bundle", self.data, self.out, "--force", *options)
        with tarfile.open(self.out) as archive:
            self.assertTrue(all(m.isreg() and m.mode == 0o600 for m in archive))
            members = [(m.name, archive.extractfile(m).read()) for m in archive]
        self.assertEqual(members[0][0], "manifest.json")
        manifest = json.loads(members.pop(0)[1])
        for entry, (name, data) in zip(manifest["files"], members, strict=True):
            self.assertEqual(
                (entry["name"], entry["sha256"], entry["bytes"], entry["lines"]),
                (name, hashlib.sha256(data).hexdigest(), len(data), data.count(b"\n")))
            self.assertEqual(sum(entry["removed"].values()), data.count(b"[removed: "), name)
        return manifest, dict(members)

    def test_no_secret_is_in_it_and_each_removal_is_marked_and_counted(self):
        self.cache("put", "planted-key", "planted-cache-value")
        salt = (self.data / "sdkcache_config.db").read_text()
        with self.log.open("a", encoding="utf-8") as log:
            for line, _, _ in MASKED:
                log.write(("" if "-----" in line or "MII" in line else HEADER) + line + "\n")
            log.write(HEADER + "token=" + "long " * 20000 + "\nlast\n" + salt + "\n")
        for name, text in (
            ("config.txt", "proxy.password=blanks in-it-too\nport=80\n"),
            ("platform.json", json.dumps({
                "http": {"timeoutMs": 77}, "otlp": {"headers": {"Authorization": "in-json"}},
                "list": ["http://me:list-secret@h/"], "tokens": ["deep-one"]})),
            ("sdkCommonConfig.json", '{"password":\n"broken-json"'),
        ):
            (self.data / name).write_text(text)
            (self.data / name).chmod(0o640)
        manifest, content = self.bundle()

        log = content["logs/native_sdk.txt"].decode()
        everything = json.dumps(manifest) + b"".join(content.values()).decode()
        for line, secrets, kept in MASKED:
            for secret in secrets:
                self.assertNotIn(secret, everything, line)
            self.assertIn(kept, log)
        for secret in ["in-json", "list-secret", "deep-one", "broken-json", *salt.split("|")]:
            self.assertNotIn(secret, everything)
        self.assertIn("\nlast\n", log)  # behind a long line
        self.assertEqual(json.loads(content["config/platform.json"])["http"]["timeoutMs"], 77)
        self.assertIn(b"port=80", content["config/config.txt"])
        self.assertEqual(content["doctor.txt"], b"nothing found\n")
        self.assertIn("sqlite", json.loads(content["versions.json"]))
        files = json.loads(content["files.json"])
        self.assertGreaterEqual(files["cacheEntries"], 1)
        self.assertIn("zorm/zormStore.dat", [f["name"] for f in files["files"]])
        self.assertLessEqual(
            {"zorm", "sdkcache.db", "sdkcache_config.db", "track", "sdkCommonConfig.json"},
            {entry["name"] for entry in manifest["leftOut"]})
        self.assertEqual(mode_of(self.out), 0o600)

    def test_keeps_the_latest_lines_of_all_modules_within_the_cap_and_lists_the_same(self):
        for name, minutes in (("native_sdk.txt", range(30, 40)), ("orb_socket.txt", range(20, 40)),
                              ("native_sdk.1.txt", range(20, 30))):
            (self.data / "log" / name).write_text("".join(
                f"2026-11-21 08:{minute}:00.{i:03} 1 I [m] [f] line {'x' * 60}\n"
                for minute in minutes for i in range(100)))
        options = ["--max-size", "256K"]
        listed = self.succeed("bundle", self.data, "--list", *options)
        self.assertFalse(self.out.exists())
        written = self.succeed("bundle", self.data, self.out, *options)
        self.assertEqual(listed.rsplit("\n\n", 1)[0], written.rsplit("\n\n", 1)[0])
        self.assertIn("older lines left out", written)
        self.assertLessEqual(max(map(len, written.splitlines())), 80)
        manifest, content = self.bundle(*options)
        self.assertLessEqual(sum(map(len, content.values())), 256 * 1024)
        left = {f["name"]: f["olderLinesLeftOut"] for f in manifest["files"]}
        self.assertEqual(left["logs/native_sdk.txt"], 0)
        older, socket = content["logs/native_sdk.1.txt"], content["logs/orb_socket.txt"]
        self.assertLessEqual(abs(int(older[14:16]) - int(socket[14:16])), 1)
        self.assertGreater(left["logs/orb_socket.txt"], 0)
        self.assertEqual(socket.count(b"\n"), 2000 - left["logs/orb_socket.txt"])

    def test_hostile_names_and_links_do_no_harm(self):
        logs = self.data / "log"
        for name, target in ("log/link.txt", "/etc/hostname"), ("key.txt", "zorm/zormStore.dat"):
            (self.data / name).symlink_to(target)
        os.mkfifo(logs / "pipe.txt")
        for name in ["new\nline.txt", "esc\x1b[2J.txt", "..%2Fup.txt", "ann@corp.example.txt",
                     os.fsdecode(b"no\xffutf8.txt")]:
            (logs / name).write_text("kept\n")
        manifest, content = self.bundle()
        names = [name[5:] for name in content if name.startswith("logs/")]
        self.assertEqual(len(names), 6, names)
        for name in names:
            self.assertTrue(name.isascii() and name.isprintable() and "/" not in name, name)
            self.assertNotIn("ann%40", name)
        reasons = {entry["name"]: entry["reason"] for entry in manifest["leftOut"]}
        for name, reason in ("log/link.txt", "link"), ("key.txt", "link"), ("log/pipe.txt", ""):
            self.assertIn(reason, reasons[name])

    def test_takes_the_logs_of_a_running_client(self):
        with self.running_client():
            manifest, content = self.bundle()
        self.assertIn("logs/native_sdk.txt", content)
        self.assertNotIn("doctor.txt", content)
        (reason,) = [e["reason"] for e in manifest["leftOut"] if e["name"] == "doctor.txt"]
        self.assertIn("running", reason)

    def test_a_file_that_is_there_is_kept_and_a_folder_that_is_not_there_told(self):
        self.out.write_text("mine")
        self.refused("bundle", self.data, self.out, says="--force")
        self.assertEqual(self.out.read_text(), "mine")
        self.refused("bundle", self.data, "none/o", code=1, says="No such file")

    def test_a_full_disk_leaves_nothing_behind(self):
        self.log.write_text("".join(os.urandom(40).hex() + "\n" for _ in range(5000)))
        (self.folder / "empty").mkdir()
        cases = [([], 'trap "" XFSZ; ulimit -f 60')]  # no larger files
        own = ["unshare", "-Urm"]
        if not subprocess.run([*own, "true"], stderr=subprocess.DEVNULL, check=False).returncode:
            cases.append((own, "mount -t tmpfs -o size=64k none . && cd $PWD"))
        for wrap, script in cases:
            result = subprocess.run(
                [*wrap, "bash", "-c", script + '; "$@"; code=$?; ls -A; exit $code', "-", ZELCTL,
                 "bundle", self.data, "out"],
                cwd=self.folder / "empty", capture_output=True, check=False)
            self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
            self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)

    def test_an_interruption_leaves_nothing_behind(self):
        with self.log.open("w") as log:
            for _ in range(100):
                log.write((HEADER + "some text of a line\n") * 10000)
        with self.running("bundle", self.data, self.out) as console:
            opened = set()
            while str(self.log) not in opened:
                self.assertIsNone(console.poll(), "the log was never opened")
                for descriptor in glob.glob(f"/proc/{console.pid}/fd/*"):
                    with contextlib.suppress(FileNotFoundError):
                        opened.add(os.readlink(descriptor))
            console.send_signal(signal.SIGINT)
            output, error = console.communicate()
        self.assertEqual((console.returncode, output), (1, ""))
        self.assertIn("interrupted", error)
        self.assertEqual(sorted(os.listdir(self.folder)), ["data", "tmp"])


if __name__ == "__main__":
    unittest.main()
