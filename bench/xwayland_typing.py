#!/usr/bin/env python3
"""Typing on a Wayland desktop into real text fields, X clients through
Xwayland beside a native one: how many characters arrive wrong, and how many
correct characters arrive per second. Run it inside a sway that runs Xwayland:

    tests/wayland-session.sh --xwayland -- bench/xwayland_typing.py DESKHAND [--smoke]

Prints a Markdown table on standard output. The fields are those of
tests/wayland/text_field.py; a text counts from its request to the moment the
field holds all of it (or, for the wrong-character count, to the moment it
stops changing).
"""
import difflib
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIELD = os.path.join(HERE, "..", "tests", "wayland", "text_field.py")
RUSSIAN = ("Широкая электрификация южных губерний даст мощный толчок подъёму "
           "сельского хозяйства. В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! ")
FIELDS = [("Tk through Xwayland", "tk", "x11"), ("GTK 3 through Xwayland", "gtk", "x11"),
          ("GTK 3 native", "gtk", "wayland"), ("Qt 5 native", "qt", "wayland")]


def pool():
    ranges = [(0x61, 0x7A), (0x41, 0x5A), (0x30, 0x39), (0xE0, 0xFF), (0x391, 0x3A9),
              (0x3B1, 0x3C9), (0x410, 0x44F), (0x3041, 0x3096), (0x1F600, 0x1F60F)]
    return [chr(c) for first, last in ranges for c in range(first, last + 1)
            if 0x3A2 != c]


class Deskhand:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.id = 0

    def ask(self, command):
        self.id += 1
        line = json.dumps({"id": self.id, "signal": -1, "cmd": command}, ensure_ascii=False)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        while True:
            answer = json.loads(self.process.stdout.readline())
            if answer.get("id") == self.id:
                return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def focused_pid(node):
    if node.get("focused") and "pid" in node:
        return node["pid"]
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = focused_pid(child)
        if found:
            return found
    return None


class Field:
    def __init__(self, kind, backend, name):
        self.path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "bench-field-" + name)
        env = dict(os.environ, GDK_BACKEND=backend, NO_AT_BRIDGE="1",
                   QT_QPA_PLATFORM="xcb" if backend == "x11" else backend)
        self.process = subprocess.Popen(["/usr/bin/python3", FIELD, kind, self.path], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        assert self.process.stdout.readline().strip() == "ready"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True,
                                             text=True).stdout)
            if focused_pid(tree) == self.process.pid:
                return
            time.sleep(0.02)
        raise RuntimeError("the field never had the focus")

    def text(self):
        try:
            with open(self.path, encoding="utf-8") as saved:
                return saved.read()
        except (OSError, UnicodeDecodeError):
            return ""

    def clear(self):
        self.process.stdin.write("clear\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "cleared"

    def settled(self, expected, timeout=60.0):
        """The text once it equals `expected`, or once it stopped changing for
        five seconds (a field busy with a backlog may save nothing for a while)."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = self.text()
            if now == expected:
                return now
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since > 5.0:
                return now
            time.sleep(0.01)
        return self.text()

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def wrong_characters(expected, got):
    """Characters of `expected` that did not arrive as themselves."""
    matcher = difflib.SequenceMatcher(None, expected, got, autojunk=False)
    return len(expected) - sum(block.size for block in matcher.get_matching_blocks())


def set_layout(layout):
    subprocess.run(["swaymsg", "-q", "input type:keyboard xkb_layout " + layout], check=True)


def main():
    binary = sys.argv[1]
    smoke = "--smoke" in sys.argv
    per_request = 100 if smoke else 1000
    requests = 1 if smoke else 5
    paragraph = RUSSIAN * 4
    rows = []
    characters = pool()
    generator = random.Random(1)
    for label, kind, backend in FIELDS:
        wrong, typed = 0, 0
        rates = []
        for layout in ("us", "de"):
            set_layout(layout)
            desk = Deskhand(binary)
            desk.ask({"commandText": "AreWeAwake"})
            field = Field(kind, backend, kind + backend + layout)
            for _ in range(requests):
                text = "".join(generator.choice(characters) for _ in range(per_request))
                field.clear()
                desk.ask({"commandText": "TypeStr", "string": text})
                wrong += wrong_characters(text, field.settled(text))
                typed += len(text)
            field.clear()
            began = time.monotonic()
            desk.ask({"commandText": "TypeStr", "string": paragraph})
            got = field.settled(paragraph)
            took = time.monotonic() - began
            rates.append((len(paragraph) - wrong_characters(paragraph, got)) / took)
            field.close()
            desk.close()
        rows.append((label, typed, wrong, rates))
    print("| field | random characters typed (us + de) | of them wrong | "
          "Russian paragraph, correct characters/s (us, de) |")
    print("|---|---:|---:|---|")
    for label, typed, wrong, rates in rows:
        print(f"| {label} | {typed} | {wrong} | {rates[0]:.0f}, {rates[1]:.0f} |")


if __name__ == "__main__":
    main()
