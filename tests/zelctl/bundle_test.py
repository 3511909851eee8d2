"""Runs `zelctl bundle` and the progress bar against the built library.

Needs ZELCTL, the path of the console, and ZEL_ROOT, the project's folder.
"""

import hashlib
import json
import os
import pathlib
import pty
import signal
import socket
import subprocess
import sys
import tarfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(os.environ["ZEL_ROOT"]) / "tests/host"))
import support_tools_test as support  # noqa: E402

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
    ("card 00:1b:44:11:3a:b7 up", ["1b:44"], "up"),
    ("mail ann.lee@corp.example.", ["ann.lee", "corp"], "mail"),
    ("open '/home/annlee/app data/x' failed", ["annlee"], "failed"),
    ("value planted-cache-value known", ["planted-cache-value"], "known"),
    ("-----BEGIN RSA PRIVATE KEY-----", [], "BEGIN RSA"),
    ("MIIEpAIBAAKCAQEA7plantedkey", ["plantedkey"], ""),
    ("-----END RSA PRIVATE KEY-----", [], "END RSA"),
    ("odd \x1b[31mred\x00 bytes", ["\x1b", "\x00"], "red"),
    ("setting blanks in-it-too repeated", ["blanks in-it-too"], "repeated"),
]


class BundleTest(support.DataTest):
    def setUp(self):
        super().setUp()
        self.succeed("cache", "put", self.data, "planted-key", "planted-cache-value")
        self.log = self.data / "log/native_sdk.txt"
        self.out = self.folder / "out.tar.gz"

    def bundle(self, *options):
        self.succeed("bundle", self.data, self.out, "--force", *options)
        with tarfile.open(self.out) as archive:
            members = archive.getmembers()
            content = {m.name: archive.extractfile(m).read() for m in members}
        self.assertEqual(members[0].name, "manifest.json")
        self.assertEqual(len(members), len(content))
        self.assertTrue(all(m.isreg() and m.mode == 0o600 for m in members))
        manifest = json.loads(content.pop("manifest.json"))
        self.assertEqual([f["name"] for f in manifest["files"]], list(content))
        for entry in manifest["files"]:
            data = content[entry["name"]]
            self.assertEqual(entry["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual((entry["bytes"], entry["lines"]), (len(data), data.count(b"\n")))
        return manifest, content

    def test_no_secret_is_in_it_and_each_removal_is_marked_and_counted(self):
        with self.log.open("a", encoding="utf-8") as log:
            log.writelines((HEADER if "-----" not in line and "MII" not in line else "") + line
                           + "\n" for line, _, _ in MASKED)
            log.write(HEADER + "token=" + "long " * 20000 + "\nlast")
        (self.data / "config.txt").write_text("proxy.password=blanks in-it-too\nport=80\n")
        (self.data / "platform.json").write_text(
            json.dumps({"http": {"timeoutMs": 77}, "otlp": {"headers": {"Authorization": "in-json"}},
                        "list": ["http://me:list-secret@h/"], "tokens": ["deep-one"]}))
        (self.data / "sdkCommonConfig.json").write_text('{"password":\n"broken-json"')
        (self.data / "sdkCommonConfig.json").chmod(0o640)
        salt = (self.data / "sdkcache_config.db").read_text()
        with self.log.open("a") as log:
            log.write("\n" + salt + "\n")
        manifest, content = self.bundle()

        log = content["logs/native_sdk.txt"].decode()
        everything = self.out.name + log + json.dumps(manifest) + "".join(
            data.decode() for data in content.values())
        for line, secrets, kept in MASKED:
            for secret in secrets:
                self.assertNotIn(secret, everything, line)
            self.assertIn(kept, log)
        for secret in ["in-json", "list-secret", "deep-one", "broken-json", *salt.split("|")]:
            self.assertNotIn(secret, everything)
        self.assertTrue(log.split("\n")[-3].endswith("last"), "the line behind a long one")
        self.assertEqual(json.loads(content["config/platform.json"])["http"]["timeoutMs"], 77)
        self.assertIn(b"port=80", content["config/config.txt"])
        self.assertEqual(content["doctor.txt"], b"nothing found\n")
        self.assertEqual(json.loads(content["doctor.json"])["findings"], [])
        self.assertIn("sqlite", json.loads(content["versions.json"]))
        files = json.loads(content["files.json"])
        self.assertGreaterEqual(files["cacheEntries"], 1)
        self.assertIn("zorm/zormStore.dat", [f["name"] for f in files["files"]])
        for entry in manifest["files"]:
            marks = content[entry["name"]].count(b"[removed: ")
            self.assertEqual(sum(entry["removed"].values()), marks, entry)
        left = {entry["name"] for entry in manifest["leftOut"]}
        self.assertLessEqual({"zorm", "sdkcache.db", "sdkcache_config.db", "track",
                              "sdkCommonConfig.json"}, left)
        self.assertEqual(support.mode_of(self.out), 0o600)

    def test_keeps_the_latest_lines_of_all_modules_within_the_cap_and_lists_the_same(self):
        for name, minutes in [("native_sdk.txt", range(30, 40)), ("native_sdk.1.txt", range(20, 30)),
                              ("orb_socket.txt", range(20, 40))]:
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
        begins = [content[name][:16] for name in ("logs/native_sdk.1.txt", "logs/orb_socket.txt")]
        self.assertGreater(left["logs/orb_socket.txt"], 0)
        self.assertEqual(left["logs/native_sdk.txt"], 0)
        self.assertLessEqual(abs(int(begins[0][-2:]) - int(begins[1][-2:])), 1)
        self.assertEqual(len(content["logs/orb_socket.txt"].splitlines()),
                         2000 - left["logs/orb_socket.txt"])

    def test_hostile_names_and_links_do_no_harm(self):
        logs = self.data / "log"
        outside = self.folder / "outside.txt"
        outside.write_text("of another user\n")
        os.symlink(outside, logs / "link.txt")
        os.symlink(self.data / "zorm/zormStore.dat", self.data / "key.txt")
        os.mkfifo(logs / "pipe.txt")
        for name in ["new\nline.txt", "esc\x1b[2J.txt", "..%2Fup.txt", "ann@corp.example.txt"]:
            (logs / name).write_text("kept\n")
        (logs / os.fsdecode(b"no\xffutf8.txt")).write_text("kept\n")
        manifest, content = self.bundle()
        names = [name for name in content if name.startswith("logs/")]
        self.assertEqual(len(names), 6, names)
        for name in names:
            self.assertNotIn("/", name[5:])
            self.assertTrue(name.isascii() and name.isprintable(), name)
        self.assertNotIn(b"of another user", b"".join(content.values()))
        self.assertNotIn("ann%40", "".join(names))
        reasons = {entry["name"]: entry["reason"] for entry in manifest["leftOut"]}
        for name in ("log/link.txt", "key.txt"):
            self.assertIn("link", reasons[name])
        self.assertIn("log/pipe.txt", reasons)

    def test_takes_the_logs_of_a_running_client(self):
        with self.running_client():
            manifest, content = self.bundle()
        self.assertIn("logs/native_sdk.txt", content)
        self.assertNotIn("doctor.txt", content)
        self.assertTrue(any(e["name"] == "doctor.txt" and "running" in e["reason"]
                            for e in manifest["leftOut"]))

    def test_says_what_to_do_and_leaves_nothing_behind(self):
        self.out.write_text("mine")
        before = self.content()
        self.refused("bundle", self.data, self.out, says="--force")
        self.refused("bundle", self.data, says="OUT.tar.gz")
        self.refused("bundle", self.folder / "none", "o", says="is no directory")
        self.refused("bundle", self.data, "o", "--max-size", "1X", says="such as 20M")
        self.refused("bundle", self.data, "o", "--nonsense", says="--nonsense")
        self.refused("bundle", self.data, self.folder / "none/o", code=1, says="No such file")
        self.assertEqual(self.out.read_text(), "mine")
        self.assertEqual(self.content(), before)

    def test_a_full_disk_leaves_nothing_behind(self):
        self.log.write_text("".join(os.urandom(40).hex() + "\n" for _ in range(5000)))
        bundle = [support.ZELCTL, "bundle", str(self.data), "out.tar.gz"]
        # The temporary file may not grow.
        scripts = [['trap "" XFSZ; ulimit -f 60; "$@"; code=$?; ls -A; exit $code']]
        if os.geteuid() == 0 and not subprocess.run(["unshare", "-m", "true"], check=False).returncode:
            scripts.append(["mount -t tmpfs -o size=64k none . && cd $PWD && "
                            '"$@"; code=$?; ls -A; exit $code'])
        small = self.folder / "small"
        small.mkdir()
        for script in scripts:
            wrap = ["unshare", "-m"] if "tmpfs" in script[0] else []
            result = subprocess.run([*wrap, "bash", "-c", *script, "-", *bundle], cwd=small,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=support.DEADLINE, check=False)
            self.assertEqual((result.returncode, result.stdout), (1, b""), (script, result.stderr))
            self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)

    def test_an_interruption_leaves_nothing_behind(self):
        with self.log.open("w") as log:
            for _ in range(100):
                log.write((HEADER + "some text of a line\n") * 10000)
        with subprocess.Popen([support.ZELCTL, "bundle", self.data, self.out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as console:
            self.wait_for_open(console, self.log)
            console.send_signal(signal.SIGINT)
            output, error = console.communicate(timeout=support.DEADLINE)
        self.assertEqual((console.returncode, output), (1, b""))
        self.assertIn(b"interrupted", error)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["data", "tmp"])

    def wait_for_open(self, process, path):
        folder = pathlib.Path(f"/proc/{process.pid}/fd")
        until = time.monotonic() + support.DEADLINE
        while time.monotonic() < until and process.poll() is None:
            try:
                if any(os.path.realpath(entry) == str(path) for entry in folder.iterdir()):
                    return
            except FileNotFoundError:
                pass
        self.fail("the log was never opened")


class ProgressTest(support.ConsoleTest):
    def test_appears_on_a_terminal_after_a_second_and_is_wiped_away(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
            silent.bind(("127.0.0.1", 0))
            server = "127.0.0.1:%d" % silent.getsockname()[1]
            master, terminal = pty.openpty()
            with subprocess.Popen([support.ZELCTL, "net", server], stdout=subprocess.PIPE,
                                  stderr=terminal, cwd=self.folder) as console:
                os.close(terminal)
                shown = b""
                try:
                    while chunk := os.read(master, 4096):
                        shown += chunk
                except OSError:  # the other end is closed
                    pass
                os.close(master)
                output = console.communicate(timeout=support.DEADLINE)[0]
            self.assertRegex(shown, rb"\r\x1b\[Kmeasuring \[\.*#####\.*\] [1-9]")
            self.assertTrue(shown.endswith(b"\r\x1b[K"), shown[-40:])
            self.assertIn(b"no answer", output)
            # Elsewhere nothing is drawn.
            self.assertEqual(self.run_console("net", server).stderr, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
