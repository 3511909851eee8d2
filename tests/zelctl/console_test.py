"""Talks with the console as a person at a terminal does, and through pipes."""

import json
import os
import re
import signal
import socket
import unittest

import pexpect

from console import DEADLINE, ZELCTL, ConsoleTest, json_lines, mode_of

PROMPT = "zel> "
PASSWORD = 'hunter"2 and more'
USER_INFO = json.dumps({"cmd": 6, "sno": 6, "param": {
    "proxyServer": "127.0.0.1", "proxyPort": 1, "proxyAccount": "ann", "proxyAccPswd": PASSWORD,
    "serverURL": "http://ann:s3same@127.0.0.1:1/"}})
SEQUENCE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
UP, LEFT, INTERRUPT = "\x1b[A", "\x1b[D", "\x03"


class TalkTest(ConsoleTest):
    def start(self, *arguments, begins=PROMPT, **variables):
        console = pexpect.spawn(
            ZELCTL, list(arguments), cwd=str(self.folder), timeout=DEADLINE, encoding="utf-8",
            env={**os.environ, **variables}, dimensions=(50, 100), echo=False)
        self.addCleanup(console.close, force=True)
        console.expect(begins)
        return console

    def type(self, console, keys, *expected):
        """What is printed holds what is expected, in order."""
        console.send(keys)
        shown = ""
        for text in expected:
            console.expect_exact(text)
            shown += console.before + text
        return shown

    def say(self, console, line, *expected):
        return self.type(console, line + "\r", *expected, PROMPT)

    def leave(self, console, status=0):
        # A Ctrl-D typed before the line editor has the terminal again is lost: it is typed anew.
        for _ in range(DEADLINE):
            console.sendeof()
            if console.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=1) == 0:
                break
        console.close()
        self.assertEqual((console.exitstatus, console.signalstatus), (status, None))

    def assert_private(self, path):
        self.assertEqual(mode_of(path), 0o600)
        self.assertNotRegex(path.read_text(), "hunter|and more|s3same")


class AtATerminal(TalkTest):
    def test_requests_are_edited_completed_and_answered(self):
        console = self.start()
        self.type(console, "getr\t", '"GetRegInfo"}')  # a name gives its whole request
        shown = self.say(console, LEFT * 2 + "!", "reply to 11 GetRegInfo: ", "ok")
        self.assertIn('"GetRegInfo!"', SEQUENCE.sub("", shown))
        self.say(console, UP, "[2] ", "GetRegInfo!")  # the same again
        self.type(console, "{\t", '"description"', PROMPT)  # a choice of keys
        self.say(console, "c\t9\tp\tcu\tu\tt\t}}}", "UTConfigCustomParam: ", "ok")
        self.assertEqual(
            (self.folder / ".local/state/zelctl/history").read_text().splitlines()[-1],
            '{"cmd": 9, "param": {"customParam": {"uploadSwitch": true}}}')
        self.type(console, "set\t", "SetUserInfo", "SetAutoStart", "SetHttpProxy", PROMPT)
        self.type(console, INTERRUPT, "^C", PROMPT)  # drops the line
        self.say(console, ":ex\t1", "meaning")
        self.leave(console)

    def test_commands_of_the_console(self):
        console = self.start("--color=never")
        for line, *expected in (
            (":help", "SetUserInfo  ", "GetProxy  ", ":unfold", ":quit"),
            (":help getProxy", "param.proxyAccPswd", "example", '{"cmd": 7'),
            (":help notify", "average_delay", "milliseconds"),
            (":help 10", "is no command"),
            (":jump", ':jump" is no command of the console; :help'),
            (":wait soon", "positive number of seconds"),
            (":wait 0.01", "no message came"),
            ("SetUserInfo", "press TAB"),
            ("doctor", "is no request; :help lists"),
            (":unfold", "no message yet"),
            ("{", "not JSON"),
            ('{"cmd":11,"description":"%s"}' % ("ä" * 300), "ä…", "(600 bytes)", ":unfold 1"),
            ("!reports", "siteInfo", "[… 1 item]", ":unfold 5"),
            (":unfold", '"nodeName": "node-1"'),
            (":unfold 6", "1 to 5"),
        ):
            self.say(console, line, *expected)
        self.assertIn("ä" * 300, re.sub(r"\s", "", self.say(console, ":unfold 1")))
        self.type(console, ":wait 1000\r", ":wait 1000")
        console.kill(signal.SIGINT)
        console.expect_exact("stopped waiting")
        console.send(":quit\r")
        self.leave(console)

    def test_a_notification_comes_while_a_line_is_typed(self):
        settings = self.folder / "settings.json"
        settings.write_text('{"detect": {"timeoutMs": 1000}}')
        console = self.start(ZEL_PLATFORM_CONFIG=str(settings))
        self.say(console, '{"cmd":14,"param":{"internet_server_domain":"127.0.0.1:9"}}', "ok")
        self.say(console, '{"cmd":16,"sno":1}', "NetDetect: ", "ok")
        line = '{"cmd":11,"sno":4711'
        self.type(console, line, "notification 3", PROMPT, line)  # stands there again
        self.say(console, "}", "GetRegInfo: ", "4711")
        self.leave(console)

    def test_colours_stop_where_they_are_not_wanted(self):
        for noColor, option, isColoured in (("", "auto", True), ("1", "auto", False),
                                            ("", "never", False), ("1", "always", True)):
            console = self.start("--color", option, NO_COLOR=noColor)
            shown = self.say(console, '{"cmd":11}', '"rsp"')
            self.assertEqual("\x1b[36m" in shown, isColoured, (noColor, option))

    def test_the_history_lasts_and_holds_no_password(self):
        console = self.start("--record", "record")
        self.say(console, USER_INFO, "SetUserInfo: ")
        self.say(console, '{"cmd":6,"param":[],"proxy_pwd":"hunter3"}', "result 1")
        self.say(console, '{"proxyAccPswd": "hunter4', "not JSON")
        self.say(console, '{"cmd":11,"description":"last hunter3"}', "last")
        self.leave(console)
        for name in ".local/state/zelctl/history", "record":
            self.assert_private(self.folder / name)
        console = self.start()
        self.type(console, UP, "last ***")
        self.type(console, INTERRUPT, PROMPT)
        console.kill(signal.SIGTERM)
        self.leave(console, status=1)


    def test_progress_appears_after_a_second_and_is_wiped_away(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
            silent.bind(("127.0.0.1", 0))
            measure = ("net", "127.0.0.1:%d" % silent.getsockname()[1])
            console = self.start(*measure, begins=r"\r\x1b\[Kmeasuring \[\.*#####\.*\] [1-9]")
            console.expect(r"\r\x1b\[K(?!measuring).*no answer")
            self.assertEqual(self.run_console(*measure).stderr, "")  # nothing is drawn elsewhere


class ThroughPipes(TalkTest):
    def record(self):
        self.succeed("--record", "record", text='{"cmd":11,"sno":1}\n' + USER_INFO
                     + '\n{"cmd":18}\n!reports\n')
        self.assert_private(self.folder / "record")
        return (self.folder / "record").read_text()

    def test_a_record_is_replayed_in_its_time_and_says_what_was_replaced(self):
        text = self.record()
        late = {"ms": json_lines(text)[-1]["ms"] + 400, "direction": "sent",
                "text": '{"cmd":11,"sno":99}'}
        (self.folder / "slow").write_text(text + json.dumps(late) + "\n")
        result = self.run_console("--record", "again", "--replay", "slow")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("line 4: 1 password replaced in the record; *** is sent", result.stderr)
        replies = json_lines(result.stdout)
        self.assertEqual([r.get("sno") for r in replies if "rsp" in r], [1, 6, 99])
        self.assertEqual([r["notify"] for r in replies if "notify" in r], [4, 5, 6, 7])
        (at,) = [line["ms"] for line in json_lines((self.folder / "again").read_text())
                 if line.get("text") == late["text"]]
        self.assertGreaterEqual(at, late["ms"])
        result = self.run_console("--replay", "slow", ZEL_PROXY_PASSWORD="open")
        self.assertIn("ZEL_PROXY_PASSWORD is sent", result.stderr)

    def test_a_replay_without_an_answer_fails(self):
        text = '{"transcript":"zelctl","version":1}\n'
        for request in USER_INFO, '{"cmd":7}':  # neither way gets through
            text += json.dumps({"ms": 0, "direction": "sent", "text": request}) + "\n"
        (self.folder / "open").write_text(text)
        result = self.run_console("--replay", "open", "--timeout=0.2")
        self.assertEqual((result.returncode, result.stdout.count("\n")), (1, 1))
        self.assertIn("1 request without a reply", result.stderr)

    def test_damaged_and_foreign_files_are_refused_with_their_line(self):
        first, second, *_ = self.record().splitlines()
        for says, *lines in (
            ("line 1 is missing",),
            ("line 1 is not the beginning", '{"cmd":11}'),
            ("line 2 is no JSON", first, second[:-3]),
            ("line 2 has no time", first, '{"direction":"sent","text":""}'),
            ("line 2 has neither", first, '{"ms":1,"direction":"up","text":""}'),
            ("line 2 has no text", first, '{"ms":1,"direction":"sent"}'),
            ("line 3 is earlier", first, second.replace('"ms":', '"ms":9'), second),
        ):
            (self.folder / "damaged").write_text("\n".join(lines))
            self.refused("--replay", "damaged", says=says)
        self.refused("--replay", "none", says="No such file")
        self.refused("--replay", "record", "file", says="takes the place of FILE")
        for name in "record", "no/where":
            self.refused("--record", name, "-", says="name a new file")

    def test_lines_are_read_as_from_a_file(self):
        text = self.succeed(text='{"cmd":11,"sno":3}\n:help 18\n:help\n:quit\n{"cmd":11}\n')
        reply, *rest = text.splitlines()
        self.assertEqual(json.loads(reply), {"result": 0, "rsp": 11, "sno": 3})
        self.assertIn("18 GetWindowsCountryOrRegion", rest[0])
        self.assertLessEqual(max(map(len, rest)), 80)
        self.assertFalse((self.folder / ".local").exists())
        self.assertEqual(self.run_console(text=":jump\n").returncode, 1)

    def test_support_commands_answer_in_json(self):
        line = "2026-11-21 10:00:00.000 1 W [m] [a b:1] text"
        settings = "a=1=1\nno sign\nthePwd= 2 \nurl=http://me:pw@h"
        for name, text in ("config.txt", settings), ("m.txt", line + "\n"), ("old.txt", ""):
            (self.folder / name).write_text(text)
        os.utime(self.folder / "old.txt", (10**9, 10**9))
        for command, answer in (
            ("config .", {"a": "1=1", "thePwd": "***", "url": "http://***@h"}),
            ("config . thePwd", {"thePwd": " 2 "}),
            ("logs view . --module m",
             {"time": line[:23], "module": "m", "level": "W", "text": line}),
            ("logs clean . --days 7", {"removed": 1}),
        ):
            self.assertEqual(json.loads(self.succeed(*command.split(), "--json")), answer)
        self.assertTrue((self.folder / "m.txt").exists())
        self.refused("config", ".", "c", code=1, says='no setting "c"')


if __name__ == "__main__":
    unittest.main()
