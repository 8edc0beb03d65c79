"""Checks that every request/response example in docs/protocol.md is exactly
what the program writes.

The examples are sent one at a time, in document order, each after the previous
answer (so MoveMouse to 100,200 comes before GetMousePos reads it back). The
window rectangle depends on the desktop, so only its shape is checked. Runs in
the private X world with its default 1920x1080 screen, like the examples say:
  tests/x-session.sh -- env DESKHAND_PRIVATE_X=1 python3 tests/examples/test_protocol_examples.py
"""

import os
import re
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
BINARY = os.environ.get("DESKHAND_BINARY") or os.path.join(
    SOURCE_DIR, "build", os.environ.get("DESKHAND_PRESET", "debug"), "src", "deskhand")

# Answers that depend on the desktop: matched by pattern, not bytes.
DESKTOP_DEPENDENT = {
    "GetActiveBoundingRect": r'\{"data":\{"h":-?\d+,"responseText":"GetActiveBoundingRect",'
                             r'"w":-?\d+,"x":-?\d+,"y":-?\d+\},"id":\d+\}',
}


def command_names():
    """The names of the command table's rows, in its order."""
    with open(os.path.join(SOURCE_DIR, "src", "app", "commands.cpp"), encoding="utf-8") as table:
        return re.findall(r'^\s*\{"(\w+)", run\w+\},$', table.read(), re.MULTILINE)


def documented_pairs():
    with open(os.path.join(SOURCE_DIR, "docs", "protocol.md"), encoding="utf-8") as doc:
        lines = [line.rstrip("\n") for line in doc]
    pairs = []
    for request, response in zip(lines, lines[1:]):
        if request.startswith("→ ") and response.startswith("← "):
            pairs.append((request[2:], response[2:]))
    return pairs


@unittest.skipUnless(os.environ.get("DESKHAND_PRIVATE_X"),
                     "needs the private X world (DESKHAND_PRIVATE_X)")
class ProtocolExamplesTest(unittest.TestCase):
    def test_every_command_has_an_example(self):
        commands = {re.search(r'"commandText":"(\w+)"', request).group(1)
                    for request, _ in documented_pairs()
                    if '"commandText":"' in request}
        self.assertGreaterEqual(len(command_names()), 18)  # the table was found
        self.assertTrue(set(command_names()) <= commands)

    def test_examples_are_answered_as_documented(self):
        program = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(program.wait, 10)
        self.addCleanup(program.stdin.close)
        for request, expected in documented_pairs():
            with self.subTest(request=request):
                program.stdin.write(request.encode() + b"\n")
                program.stdin.flush()
                answer = program.stdout.readline().decode().rstrip("\n")
                command = re.search(r'"commandText":"(\w+)"', request)
                pattern = DESKTOP_DEPENDENT.get(command.group(1) if command else "")
                if pattern:
                    self.assertRegex(answer, pattern)
                else:
                    self.assertEqual(answer, expected)
        # Leave no key or button held for whoever uses the display next.
        for release in ('{"commandText":"KeyToggle","key":"enter","down":"up"}',
                        '{"commandText":"MouseToggle","down":"up","button":"left"}'):
            program.stdin.write(b'{"id":0,"signal":-1,"cmd":' + release.encode() + b"}\n")
            program.stdin.flush()
            program.stdout.readline()


if __name__ == "__main__":
    unittest.main(verbosity=2)
