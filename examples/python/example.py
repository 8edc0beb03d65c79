#!/usr/bin/env python3
"""Drive deskhand: glide to the active window, click into it, type a line.

usage: example.py [DESKHAND_BINARY] [--text TEXT]

The binary comes from the argument or the DESKHAND environment variable. The
program acts on the X display (":0.0", else $DISPLAY): run it on a desktop you
mean to drive, such as a private Xvfb.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from deskhand_client import Deskhand, DeskhandError  # noqa: E402


def say(message: str) -> None:
    print(f"example: {message}", file=sys.stderr, flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", help="deskhand executable (default: $DESKHAND)")
    parser.add_argument("--text", default="echo héllo wörld €", help="line to type")
    args = parser.parse_args()

    errors = []
    try:
        with Deskhand(args.binary, timeout=30.0, on_protocol_error=errors.append) as desk:
            say(f"started deskhand (pid {desk.pid})")
            if not desk.are_we_awake():
                say("deskhand did not say it is awake")
                return 1
            width, height = desk.get_screen_size()
            say(f"screen is {width}x{height}")

            rect = desk.get_active_bounding_rect()
            if rect.w > 0 and rect.h > 0:
                say(f"active window at {rect.x},{rect.y} size {rect.w}x{rect.h}")
                target = (rect.x + rect.w // 2, rect.y + rect.h // 2)
            else:
                say("no active window; aiming at the middle of the screen")
                target = (width // 2, height // 2)

            desk.move_mouse(0, 0)
            say(f"gliding the pointer to {target[0]},{target[1]}")
            desk.move_mouse_smooth(*target, low_speed=1.0, high_speed=3.0)
            # The glide stops within a couple of pixels; click on the exact spot.
            desk.move_click(*target, button="left")
            say(f"pointer is at {desk.get_mouse_pos()}")

            say(f"typing {args.text!r}")
            desk.type_str(args.text)
            for state in ("down", "up"):
                status = desk.key_toggle("enter", state)
                if status:
                    say(f"enter {state} failed: {status}")

            print(f"screen {width}x{height}")
            print(f"window {rect.x},{rect.y} {rect.w}x{rect.h}")
        say("deskhand stopped")
    except DeskhandError as error:
        say(f"failed: {error}")
        return 1
    for line in errors:
        say(f"protocol error line: {line}")
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())
