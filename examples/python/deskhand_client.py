"""A client for deskhand that uses only the Python standard library.

deskhand runs as a child process; this client writes one JSON request per line
to its standard input and reads one response per line from its standard output.
Responses arrive in completion order, so a reader thread matches them to the
waiting calls by "id". Lines that are not responses are protocol error lines:
they are collected in ``protocol_errors`` and passed to ``on_protocol_error``.

    with Deskhand() as desk:                 # path from $DESKHAND
        w, h = desk.get_screen_size()
        desk.move_mouse(w // 2, h // 2)
        desk.mouse_click("left")
        desk.type_str("héllo €")

Every call blocks until its response arrives, the call's timeout expires
(``DeskhandTimeout``) or the program exits (``DeskhandExited``). Calls may be
made from several threads at once; the program runs them concurrently.
"""

from __future__ import annotations

import itertools
import json
import os
import subprocess
import threading
import warnings
from typing import Any, Callable, NamedTuple, Optional

__all__ = [
    "Deskhand",
    "DeskhandError",
    "DeskhandExited",
    "DeskhandTimeout",
    "Rect",
]


class DeskhandError(Exception):
    """Base class of the errors this client raises."""


class DeskhandTimeout(DeskhandError, TimeoutError):
    """No response arrived within the call's timeout."""


class DeskhandExited(DeskhandError):
    """The program exited (or could not be written to) before answering."""


class Rect(NamedTuple):
    x: int
    y: int
    w: int
    h: int


class _Pending:
    __slots__ = ("done", "data", "error", "command")

    def __init__(self, command: str) -> None:
        self.done = threading.Event()
        self.data: Optional[dict] = None
        self.error: Optional[BaseException] = None
        self.command = command


def _flag_text(value: bool) -> str:
    # The program reads flags from texts only; a JSON true would read as false.
    return "true" if value else "false"


def _state_text(down: bool | str) -> str:
    if isinstance(down, str):
        return down
    return "down" if down else "up"


class Deskhand:
    """A running deskhand process and the calls it answers."""

    def __init__(
        self,
        binary: Optional[str] = None,
        *,
        timeout: float = 10.0,
        on_protocol_error: Optional[Callable[[str], None]] = None,
        on_exit: Optional[Callable[[int], None]] = None,
        env: Optional[dict] = None,
        stderr: Any = None,
    ) -> None:
        """Start the program.

        binary: path of the deskhand executable; defaults to $DESKHAND.
        timeout: default seconds each call waits for its response (None: forever).
        on_protocol_error: called (on the reader thread) with each protocol error line.
        on_exit: called (on the reader thread) with the exit status once the program ends.
        env: environment for the child (default: this process's).
        stderr: where the child's diagnostics go (default: inherited).
        """
        binary = binary or os.environ.get("DESKHAND")
        if not binary:
            raise DeskhandError("no deskhand binary: pass its path or set DESKHAND")
        self.timeout = timeout
        self.on_protocol_error = on_protocol_error
        self.on_exit = on_exit
        self.protocol_errors: list[str] = []
        self.returncode: Optional[int] = None
        self._exited = threading.Event()
        self._gone = False
        self._ids = itertools.count(1)
        self._pending: dict[int, _Pending] = {}
        self._lock = threading.Lock()
        self._write_lock = threading.Lock()
        self._proc = subprocess.Popen(
            [binary],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=stderr,
            env=env,
        )
        self._reader = threading.Thread(
            target=self._read_loop, name="deskhand-reader", daemon=True
        )
        self._reader.start()

    # ---- life cycle -------------------------------------------------------

    @property
    def pid(self) -> int:
        return self._proc.pid

    @property
    def running(self) -> bool:
        return not self._gone

    def __enter__(self) -> "Deskhand":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def stop(self) -> None:
        """Send the stop signal; the program exits at once, abandoning running calls."""
        request = {"id": next(self._ids), "signal": 1}
        try:
            self._write(json.dumps(request, separators=(",", ":")) + "\n")
        except DeskhandExited:
            pass

    def close_input(self) -> None:
        """Close the program's standard input; it exits as after the stop signal."""
        with self._write_lock:
            try:
                self._proc.stdin.close()
            except OSError:
                pass

    def wait_exit(self, timeout: Optional[float] = None) -> Optional[int]:
        """Wait for the program to exit; its status, or None if still running."""
        self._exited.wait(timeout)
        return self.returncode

    def close(self, timeout: float = 5.0) -> int:
        """Stop the program and wait for it; kills it if it does not exit in time."""
        if self.running:
            self.stop()
            if self.wait_exit(timeout) is None:
                self._proc.kill()
                self.wait_exit()
        self._reader.join()
        return self.returncode if self.returncode is not None else -1

    # ---- raw access -------------------------------------------------------

    def request(self, command: str, timeout: Optional[float] = ..., **members: Any) -> dict:
        """Run one command and return its "data" object.

        members become the command's arguments next to "commandText".
        timeout: seconds to wait; ... means the client's default, None forever.
        """
        if timeout is ...:
            timeout = self.timeout
        request_id = next(self._ids)
        pending = _Pending(command)
        with self._lock:
            if not self.running:
                raise self._exited_error(request_id, command)
            self._pending[request_id] = pending
        cmd = {"commandText": command, **members}
        line = json.dumps(
            {"id": request_id, "signal": -1, "cmd": cmd},
            ensure_ascii=False,
            separators=(",", ":"),
        )
        try:
            self._write(line + "\n")
        except DeskhandExited:
            with self._lock:
                self._pending.pop(request_id, None)
            raise
        if not pending.done.wait(timeout):
            with self._lock:
                self._pending.pop(request_id, None)
            if not pending.done.is_set():
                raise DeskhandTimeout(
                    f"{command} (id {request_id}) got no response within {timeout} s"
                )
        if pending.error is not None:
            raise pending.error
        assert pending.data is not None
        if "responseText" not in pending.data:
            # Every command the program knows names itself in its answer.
            raise DeskhandError(f"deskhand does not know the command {command!r}")
        return pending.data

    def send_raw(self, text: str) -> None:
        """Write text to the program as it is (for experiments and tests)."""
        self._write(text)

    def _write(self, text: str) -> None:
        data = text.encode("utf-8")
        with self._write_lock:
            try:
                self._proc.stdin.write(data)
                self._proc.stdin.flush()
            except (BrokenPipeError, ValueError, OSError) as error:
                raise DeskhandExited("deskhand is not running: " + str(error)) from None

    def _exited_error(self, request_id: int, command: str) -> DeskhandExited:
        return DeskhandExited(
            f"deskhand exited with status {self.returncode} "
            f"before answering {command} (id {request_id})"
        )

    def _read_loop(self) -> None:
        for raw in self._proc.stdout:
            line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
            response = self._parse_response(line)
            if response is None:
                self._report_protocol_error(line)
                continue
            with self._lock:
                pending = self._pending.pop(response["id"], None)
            if pending is not None:
                pending.data = response["data"]
                pending.done.set()
            # A response whose call already timed out has nobody waiting.
        self.returncode = self._proc.wait()
        with self._lock:
            self._gone = True
            abandoned, self._pending = self._pending, {}
        for request_id, pending in abandoned.items():
            pending.error = self._exited_error(request_id, pending.command)
            pending.done.set()
        with self._write_lock:
            try:
                self._proc.stdin.close()
            except OSError:
                pass
        self._proc.stdout.close()
        try:
            if self.on_exit is not None:
                self.on_exit(self.returncode)
        finally:
            # Last, so that whoever waits for the exit sees the callback's effects.
            self._exited.set()

    @staticmethod
    def _parse_response(line: str) -> Optional[dict]:
        try:
            value = json.loads(line)
        except ValueError:
            return None
        if (
            isinstance(value, dict)
            and isinstance(value.get("id"), int)
            and isinstance(value.get("data"), dict)
        ):
            return value
        return None

    def _report_protocol_error(self, line: str) -> None:
        self.protocol_errors.append(line)
        if self.on_protocol_error is not None:
            self.on_protocol_error(line)

    # ---- commands ---------------------------------------------------------
    # Each takes a keyword-only timeout (seconds; None waits forever).

    def are_we_awake(self, *, timeout: Optional[float] = ...) -> bool:
        return self.request("AreWeAwake", timeout)["value"]

    def set_mouse_delay(self, ms: int, *, timeout: Optional[float] = ...) -> None:
        self.request("SetMouseDelay", timeout, ms=ms)

    def move_mouse(self, x: int, y: int, *, timeout: Optional[float] = ...) -> None:
        self.request("MoveMouse", timeout, x=x, y=y)

    def move_mouse_smooth(
        self,
        x: int,
        y: int,
        low_speed: float = 1.0,
        high_speed: float = 3.0,
        *,
        timeout: Optional[float] = ...,
    ) -> None:
        """Glide to about (x, y), pausing low_speed..high_speed ms between steps."""
        self.request(
            "MoveMouseSmooth",
            timeout,
            x=x,
            y=y,
            lowSpeed=float(low_speed),
            highSpeed=float(high_speed),
        )

    def mouse_click(
        self, button: str = "left", double: bool = False, *, timeout: Optional[float] = ...
    ) -> None:
        self.request("MouseClick", timeout, button=button, double=_flag_text(double))

    def move_click(
        self,
        x: int,
        y: int,
        button: str = "left",
        double: bool = False,
        *,
        timeout: Optional[float] = ...,
    ) -> None:
        self.request(
            "MoveClick", timeout, x=x, y=y, button=button, double=_flag_text(double)
        )

    def mouse_toggle(
        self, down: bool | str = True, button: str = "left", *, timeout: Optional[float] = ...
    ) -> None:
        """Press (down=True or "down") or release (False or "up") a button."""
        self.request("MouseToggle", timeout, down=_state_text(down), button=button)

    def drag_mouse(self, x: int, y: int, *, timeout: Optional[float] = ...) -> None:
        self.request("DragMouse", timeout, x=x, y=y)

    def get_mouse_pos(self, *, timeout: Optional[float] = ...) -> tuple[int, int]:
        data = self.request("GetMousePos", timeout)
        return data["x"], data["y"]

    def scroll_mouse(
        self, magnitude: int, direction: str = "down", *, timeout: Optional[float] = ...
    ) -> None:
        self.request("ScrollMouse", timeout, magnitude=magnitude, direction=direction)

    def set_key_delay(self, ms: int, *, timeout: Optional[float] = ...) -> None:
        self.request("SetKeyDelay", timeout, ms=ms)

    def key_toggle(
        self, key: str, down: bool | str = True, *, timeout: Optional[float] = ...
    ) -> str:
        """Press or release one key; returns the status text ("" on success)."""
        return self.request("KeyToggle", timeout, key=key, down=_state_text(down))["status"]

    def type_str(self, text: str, *, timeout: Optional[float] = ...) -> None:
        self.request("TypeStr", timeout, string=text)

    def type_str_delay(
        self, text: str, seconds: int, *, timeout: Optional[float] = ...
    ) -> None:
        """Type text, then let the program wait whole seconds before answering."""
        self.request("TypeStrDelay", timeout, string=text, cpm=seconds)

    def get_active_bounding_rect(self, *, timeout: Optional[float] = ...) -> Rect:
        data = self.request("GetActiveBoundingRect", timeout)
        return Rect(data["x"], data["y"], data["w"], data["h"])

    def get_screen_size(self, *, timeout: Optional[float] = ...) -> tuple[int, int]:
        data = self.request("GetScreenSize", timeout)
        return data["w"], data["h"]

    # ---- deprecated -------------------------------------------------------

    def type_string(self, text: str, *, timeout: Optional[float] = ...) -> None:
        warnings.warn("type_string is deprecated; use type_str", DeprecationWarning, 2)
        self.request("TypeString", timeout, string=text)

    def set_keyboard_delay(self, ms: int, *, timeout: Optional[float] = ...) -> None:
        warnings.warn(
            "set_keyboard_delay is deprecated; use set_key_delay", DeprecationWarning, 2
        )
        self.request("SetKeyboardDelay", timeout, ms=ms)
