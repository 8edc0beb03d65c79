"""Runs the Python example client against the real deskhand binary.

The binary is $DESKHAND_BINARY, else build/$DESKHAND_PRESET/src/deskhand (preset
"debug" by default). The tests need a private X world:
  tests/x-session.sh --screen 1280x800x24 -- env DESKHAND_PRIVATE_X=1 python3 tests/examples/test_python_client.py
CTest runs exactly that; without DESKHAND_PRIVATE_X the tests are skipped so
that they never drive a real desktop.
"""

import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SCREEN = (1280, 800)

sys.path.insert(0, os.path.join(SOURCE_DIR, "examples", "python"))

from deskhand_client import Deskhand, DeskhandError, DeskhandExited, DeskhandTimeout  # noqa: E402

BINARY = os.environ.get("DESKHAND_BINARY") or os.path.join(
    SOURCE_DIR, "build", os.environ.get("DESKHAND_PRESET", "debug"), "src", "deskhand")


@unittest.skipUnless(os.environ.get("DESKHAND_PRIVATE_X"),
                     "needs the private X world (DESKHAND_PRIVATE_X)")
class ClientTest(unittest.TestCase):
    def setUp(self):
        self.errors = []
        self.exits = []
        self.desk = Deskhand(BINARY, timeout=10.0, on_protocol_error=self.errors.append,
                             on_exit=self.exits.append)
        self.addCleanup(self.desk.close)

    def test_are_we_awake(self):
        self.assertIs(self.desk.are_we_awake(), True)

    def test_unknown_command_is_an_error(self):
        for command in ["NoSuchCommand", "areweawake", "AreWeAwake "]:
            with self.subTest(command=command):
                with self.assertRaisesRegex(DeskhandError, "does not know"):
                    self.desk.request(command)

    def test_screen_size(self):
        self.assertEqual(self.desk.get_screen_size(), SCREEN)

    def test_move_mouse_round_trip(self):
        for point in [(100, 200), (0, 0), (SCREEN[0] - 1, SCREEN[1] - 1), (640, 1)]:
            with self.subTest(point=point):
                self.desk.move_mouse(*point)
                self.assertEqual(self.desk.get_mouse_pos(), point)

    def test_concurrent_calls_get_their_own_answers(self):
        results = {}

        def ask(n):
            results[n] = (self.desk.are_we_awake(), self.desk.get_screen_size())

        threads = [threading.Thread(target=ask, args=(n,)) for n in range(20)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, {n: (True, SCREEN) for n in range(20)})

    def test_protocol_error_lines_are_reported(self):
        self.desk.send_raw("\n")
        self.desk.send_raw('{"signal":1}\n')
        # Error lines come out before the answer to a later request.
        self.assertTrue(self.desk.are_we_awake())
        expected = ["unexpected end of JSON input", "type assertion to float64 failed"]
        self.assertEqual(self.errors, expected)
        self.assertEqual(self.desk.protocol_errors, expected)

    def test_exit_is_reported(self):
        for stop in ("signal", "end of input"):
            with self.subTest(stop=stop):
                desk = Deskhand(BINARY, on_exit=self.exits.append)
                self.addCleanup(desk.close)
                self.assertTrue(desk.are_we_awake())
                if stop == "signal":
                    desk.stop()
                else:
                    desk.close_input()
                self.assertEqual(desk.wait_exit(5.0), 0)
                self.assertFalse(desk.running)
                with self.assertRaisesRegex(DeskhandExited, "status 0"):
                    desk.are_we_awake()
        self.assertEqual(self.exits, [0, 0])

    def test_pending_call_fails_when_the_program_exits(self):
        outcome = []

        def wait_long():
            try:
                self.desk.type_str_delay("", 30, timeout=20.0)
                outcome.append("answered")
            except DeskhandExited as error:
                outcome.append(error)

        caller = threading.Thread(target=wait_long)
        caller.start()
        time.sleep(0.5)
        started = time.monotonic()
        self.desk.stop()
        caller.join(10.0)
        self.assertLess(time.monotonic() - started, 5.0)
        self.assertEqual(len(outcome), 1)
        self.assertIsInstance(outcome[0], DeskhandExited)
        self.assertIn("TypeStrDelay", str(outcome[0]))
        # The exit is reported after the waiting calls are failed.
        self.assertEqual(self.desk.wait_exit(5.0), 0)
        self.assertEqual(self.exits, [0])

    def test_timeout(self):
        started = time.monotonic()
        with self.assertRaises(DeskhandTimeout):
            self.desk.type_str_delay("", 1, timeout=0.3)
        self.assertLess(time.monotonic() - started, 2.0)
        # The client stays usable, and the late answer finds nobody waiting.
        self.assertTrue(self.desk.are_we_awake())
        time.sleep(1.2)
        self.assertTrue(self.desk.are_we_awake())
        self.assertEqual(self.errors, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
