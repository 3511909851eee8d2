"""Talks with the console as a person at a terminal does, and through pipes.

Needs ZELCTL, the path of the console.
"""

import json
import os
import pathlib
import re
import signal
import stat
import subprocess
import tempfile
import unittest

import pexpect

ZELCTL = os.environ["ZELCTL"]
DEADLINE = 120  # seconds; only a hang takes that long
PROMPT = "zel> "
PASSWORD = 'hunter"2 and more'
USER_INFO = {"cmd": 6, "sno": 6, "param": {
    "proxyServer": "127.0.0.1", "proxyPort": 1, "proxyAccount": "ann", "proxyAccPswd": PASSWORD,
    "serverURL": "http://ann:s3same@127.0.0.1:1/"}}
SEQUENCE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
UP, LEFT, INTERRUPT = "\x1b[A", "\x1b[D", "\x03"


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="console_test.")
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name).resolve()
        self.variables = {k: v for k, v in os.environ.items()
                          if k not in ("NO_COLOR", "XDG_STATE_HOME", "ZEL_PROXY_PASSWORD")}
        self.variables.update(HOME=str(self.folder), TERM="xterm", LC_ALL="C.UTF-8")
        self.history = self.folder / ".local/state/zelctl/history"

    def start(self, *arguments, prompt=True, **variables):
        console = pexpect.spawn(
            ZELCTL, [str(a) for a in arguments], cwd=str(self.folder), timeout=DEADLINE,
            env={**self.variables, **variables}, dimensions=(50, 100), encoding="utf-8", echo=False)
        self.addCleanup(console.close, force=True)
        if prompt:
            console.expect_exact(PROMPT)
        return console

    def say(self, console, line, *expected):
        """Types a line; what is printed until the next prompt holds what is expected, in order."""
        console.send(line + "\r")
        shown = ""
        for text in expected:
            console.expect_exact(text)
            shown += console.before + text
        console.expect_exact(PROMPT)
        return shown + console.before

    def leave(self, console, status=0, ctrl_d=False):
        # A Ctrl-D typed before the line editor has the terminal again is lost: it is typed anew.
        for _ in range(DEADLINE):
            if ctrl_d:
                console.sendeof()
            if console.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=1) == 0:
                break
        console.close()
        self.assertEqual((console.exitstatus, console.signalstatus), (status, None))

    def run_console(self, *arguments, text="", **variables):
        return subprocess.run(
            [ZELCTL, *map(str, arguments)], input=text, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=DEADLINE, cwd=self.folder,
            env={**self.variables, **variables}, check=False, text=True)

    def refused(self, *arguments, says, **more):
        result = self.run_console(*arguments, **more)
        self.assertEqual((result.returncode, result.stdout), (2, ""), arguments)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn(says, result.stderr)

    def assert_private(self, path, *secrets):
        self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o600)
        for secret in (PASSWORD, json.dumps(PASSWORD)[1:-1], "hunter", "s3same", *secrets):
            self.assertNotIn(secret, path.read_text())


class AtATerminal(ConsoleTest):
    def test_requests_are_edited_completed_and_answered(self):
        console = self.start()
        console.send("getr\t")  # a name gives its whole request
        console.expect_exact('"GetRegInfo"}')
        shown = self.say(console, LEFT * 2 + "!", "reply to 11 GetRegInfo: ", "ok")
        self.assertIn('"GetRegInfo!"', SEQUENCE.sub("", shown))
        console.send(UP)  # the same again
        self.say(console, "", "[2] ", "GetRegInfo!")
        console.send("{\t")  # a choice of keys
        console.expect_exact('"description"')
        console.expect_exact(PROMPT)
        self.say(console, "c\t9\tp\tcu\tu\tt\t}}}", "UTConfigCustomParam: ", "ok")
        self.assertEqual(self.history.read_text().splitlines()[-1],
                         '{"cmd": 9, "param": {"customParam": {"uploadSwitch": true}}}')
        console.send("set\t")  # several: a choice
        for name in ("SetUserInfo", "SetAutoStart", "SetNetDetectSrvs", "SetHttpProxy"):
            console.expect_exact(name)
        console.expect_exact(PROMPT)
        console.send(INTERRUPT)  # drops the line
        console.expect_exact("^C")
        console.expect_exact(PROMPT)
        self.say(console, ":ex\t1", "meaning")
        self.leave(console, ctrl_d=True)

    def test_commands_of_the_console(self):
        console = self.start("--color=never")
        listed = self.say(console, ":help", ":quit")
        for line in ("SetUserInfo  ", "GetProxy  ", ":unfold"):
            self.assertIn(line, listed)
        self.say(console, ":help getProxy", "param.proxyAccPswd", "example", '{"cmd": 7')
        self.say(console, ":help notify", "average_delay", "milliseconds")
        self.say(console, ":help 10", "is no command")
        self.say(console, ":jump", ':jump" is no command of the console; :help')
        self.say(console, ":wait soon", "positive number of seconds")
        self.say(console, ":wait 0.01", "no message came")
        self.say(console, "SetUserInfo", "press TAB")
        self.say(console, ":unfold", "no message yet")
        self.say(console, "{", "not JSON")
        console.send(":wait 1000\r")
        console.expect_exact(":wait 1000")
        console.kill(signal.SIGINT)
        console.expect_exact("stopped waiting")
        console.send(":quit\r")
        self.leave(console)

    def test_replies_are_folded_and_unfolded(self):
        console = self.start("--color=never")
        text = "ä" * 300
        shown = self.say(console, json.dumps({"cmd": 11, "description": text}), "bytes)", ":unfold 1")
        self.assertIn("ä…", shown.replace("\r", ""))
        self.assertIn("(600 bytes)", shown)
        self.assertIn(text, re.sub(r"\s", "", self.say(console, ":unfold 1")))
        self.say(console, "!reports", "siteInfo", "[… 1 item]", ":unfold 5")
        self.say(console, ":unfold", '"nodeName": "node-1"')
        self.say(console, ":unfold 6", "1 to 5")
        self.leave(console, ctrl_d=True)

    def test_a_notification_comes_while_a_line_is_typed(self):
        settings = self.folder / "settings.json"
        settings.write_text('{"detect": {"timeoutMs": 1000}}')
        console = self.start(ZEL_PLATFORM_CONFIG=str(settings))
        self.say(console, '{"cmd":14,"param":{"internet_server_domain":"127.0.0.1:9"}}', "ok")
        self.say(console, '{"cmd":16,"sno":1}', "NetDetect: ", "ok")
        console.send('{"cmd":11,"sno":4711')
        console.expect_exact("notification 3")
        console.expect_exact(PROMPT)
        console.expect_exact('{"cmd":11,"sno":4711')  # stands there again
        self.assertIn("4711", self.say(console, "}", "GetRegInfo: "))
        self.leave(console, ctrl_d=True)

    def test_colours_stop_where_they_are_not_wanted(self):
        for variables, options, isColoured in (
                ({}, [], True), ({"NO_COLOR": "1"}, [], False), ({}, ["--color=never"], False),
                ({"NO_COLOR": "1"}, ["--color=always"], True)):
            console = self.start(*options, **variables)
            shown = self.say(console, '{"cmd":11}', '"rsp"')
            self.assertEqual("\x1b[36m" in shown, isColoured, (variables, options))
            self.leave(console, ctrl_d=True)

    def test_the_history_lasts_and_holds_no_password(self):
        console = self.start("--record", "record")
        self.say(console, json.dumps(USER_INFO), "SetUserInfo: ")
        self.say(console, '{"cmd":6,"param":[],"proxy_pwd":"%s"}' % "hunter3", "result 1")
        self.say(console, '{"proxyAccPswd": "hunter4', "not JSON")
        self.say(console, '{"cmd":11,"description":"last hunter3"}', "last")
        self.leave(console, ctrl_d=True)
        self.assert_private(self.history)
        self.assert_private(self.folder / "record")
        self.assertEqual(self.history.read_text().count("\n"), 4)
        console = self.start()
        console.send(UP)
        console.expect_exact("last ***")
        console.sendcontrol("c")
        console.expect_exact(PROMPT)
        console.kill(signal.SIGTERM)
        self.leave(console, status=1)


class Transcripts(ConsoleTest):
    def record(self):
        result = self.run_console("--record", "record", text='{"cmd":11,"sno":1}\n'
                                  + json.dumps(USER_INFO) + '\n{"cmd":18}\n!reports\n')
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        return [json.loads(line) for line in (self.folder / "record").read_text().splitlines()]

    def test_a_record_is_replayed_in_its_time_and_says_what_was_replaced(self):
        lines = self.record()
        self.assert_private(self.folder / "record")
        sent = [line["text"] for line in lines[1:] if line["direction"] == "sent"]
        self.assertEqual([sent[0], *sent[2:]], ['{"cmd":11,"sno":1}', '{"cmd":18}', "!reports"])
        late = {"ms": lines[-1]["ms"] + 400, "direction": "sent", "text": '{"cmd":11,"sno":99}'}
        slow = self.folder / "slow"
        slow.write_text((self.folder / "record").read_text() + json.dumps(late) + "\n")
        result = self.run_console("--record", "again", "--replay", slow)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("line 4: 1 password replaced in the record; *** is sent", result.stderr)
        replies = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual([r.get("sno") for r in replies if "rsp" in r], [1, 6, 99])
        self.assertEqual([r["notify"] for r in replies if "notify" in r], [4, 5, 6, 7])
        again = [json.loads(line) for line in (self.folder / "again").read_text().splitlines()]
        (at,) = [line["ms"] for line in again[1:] if "99" in line["text"] and line["direction"] == "sent"]
        self.assertGreaterEqual(at, late["ms"])
        result = self.run_console("--replay", slow, ZEL_PROXY_PASSWORD="open")
        self.assertIn("ZEL_PROXY_PASSWORD is sent", result.stderr)

    def test_a_replay_without_an_answer_fails(self):
        text = '{"transcript":"zelctl","version":1}\n'
        for request in (USER_INFO, {"cmd": 7}):  # neither way gets through
            line = {"ms": 0, "direction": "sent", "text": json.dumps(request)}
            text += json.dumps(line) + "\n"
        (self.folder / "open").write_text(text)
        result = self.run_console("--replay", "open", "--timeout=0.2")
        self.assertEqual((result.returncode, result.stdout.count("\n")), (1, 1))
        self.assertIn("1 request without a reply", result.stderr)

    def test_damaged_and_foreign_files_are_refused_with_their_line(self):
        self.record()
        whole = (self.folder / "record").read_text().splitlines()
        cases = {
            "line 1 is missing": [],
            "line 1 is not the beginning": ['{"cmd":11}'],
            "line 2 is no JSON": [whole[0], whole[1][:-3]],
            'line 2 has no time': [whole[0], '{"direction":"sent","text":""}'],
            'line 2 has neither': [whole[0], '{"ms":1,"direction":"up","text":""}'],
            'line 2 has no text': [whole[0], '{"ms":1,"direction":"sent"}'],
            "line 3 is earlier": [whole[0], whole[1].replace('"ms":', '"ms":9'), whole[1]],
        }
        for says, lines in cases.items():
            (self.folder / "damaged").write_text("\n".join(lines))
            self.refused("--replay", "damaged", says=says)
        self.refused("--replay", "none", says="No such file")
        self.refused("--replay", "record", "file", says="takes the place of FILE")
        self.refused("--record", "record", "-", says="name a new file")
        self.refused("--record", "no/where", "-", says="name a new file")
        self.refused("--color=blue", says="auto, always or never")
        self.refused("--record=", says="name of a file")


class ThroughPipes(ConsoleTest):
    def test_lines_are_read_as_from_a_file(self):
        result = self.run_console(text='{"cmd":11,"sno":3}\n:help 18\n:quit\n{"cmd":11}\n')
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        reply, *rest = result.stdout.splitlines()
        self.assertEqual(json.loads(reply), {"result": 0, "rsp": 11, "sno": 3})
        self.assertIn("18 GetWindowsCountryOrRegion", rest[0])
        self.assertFalse(self.history.exists())
        result = self.run_console(text=":jump\n")
        self.assertEqual((result.returncode, result.stdout), (1, ""))

    def test_support_commands_answer_in_json(self):
        (self.folder / "config.txt").write_text("a=1\n")
        line = "2026-11-21 10:00:00.000 1 W [m] [a b:1] text"
        (self.folder / "m.txt").write_text(line + "\n")
        ask = lambda *words: json.loads(self.run_console(*words, "--json").stdout)
        self.assertEqual(ask("config", "."), {"a": "1"})
        self.assertEqual(ask("config", ".", "a"), {"a": "1"})
        self.assertEqual(ask("logs", "view", ".", "--module", "m"), {
            "time": line[:23], "module": "m", "level": "W", "text": line})
        self.assertEqual(ask("logs", "clean", ".", "--days", "3"), {"removed": 0})


if __name__ == "__main__":
    unittest.main()
