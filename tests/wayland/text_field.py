#!/usr/bin/env python3
"""A text field for typing tests: a Tk text widget, a GTK 3 text view or a
Qt 5 plain text edit, on whatever display it is given (GDK_BACKEND picks X11
or Wayland for GTK, QT_QPA_PLATFORM xcb or wayland for Qt).

    text_field.py tk|gtk|qt FILE [KEY_MS]

With KEY_MS (GTK and Qt only), the field spends that many milliseconds on
every key event before taking it in, as a busy application does: it reads its
connection only between them.

It writes its whole text to FILE once the changes of a moment are in (a field
that did more per keystroke would fall behind fast typing; written beside and
renamed, so a reader never sees half of it), prints "ready" once its field has
the keyboard focus, and on a line "clear" on standard input empties the field
and prints "cleared" once FILE is empty again. GTK and Qt also take "copy HEX"
(puts the UTF-8 text HEX on the clipboard, as a user's copy does; prints
"copied") and "clipboard" (prints "clipboard HEX" of the clipboard's text,
"clipboard -" when it holds none).
"""
import os
import sys
import time

# A save waits this long after the change that asked for it, so one save takes
# in the changes of a moment. A timer rather than an idle callback: a field
# busy with a backlog of keys is never idle, and would show nothing until done.
SAVE_AFTER_MS = 50


def saver(path):
    def save(text):
        partial = path + ".partial"
        with open(partial, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(partial, path)

    return save


def run_tk(save, _key_ms):
    import tkinter as tk

    root = tk.Tk(className="deskhand-field")
    root.title("deskhand tk field")
    field = tk.Text(root, undo=False)
    field.pack(fill=tk.BOTH, expand=True)
    said = {"ready": False}

    pending = {"save": False}

    def save_now():
        pending["save"] = False
        save(field.get("1.0", "end-1c"))

    def changed(_event=None):
        if field.edit_modified():
            field.edit_modified(False)
            if not pending["save"]:
                pending["save"] = True
                root.after(SAVE_AFTER_MS, save_now)

    def focused(_event=None):
        if not said["ready"]:
            said["ready"] = True
            print("ready", flush=True)

    def command(_file, _mask):
        line = sys.stdin.readline()
        if not line:
            root.destroy()
        elif line.strip() == "clear":
            field.delete("1.0", tk.END)
            save("")
            field.edit_modified(False)
            print("cleared", flush=True)

    field.bind("<<Modified>>", changed)
    field.bind("<FocusIn>", focused)
    root.createfilehandler(sys.stdin, tk.READABLE, command)
    save("")
    field.focus_force()
    root.mainloop()


def run_gtk(save, key_ms):
    import gi

    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, GLib, Gtk

    window = Gtk.Window(title="deskhand gtk field")
    view = Gtk.TextView()
    window.add(view)
    text = view.get_buffer()
    said = {"ready": False}

    pending = {"save": False}

    def save_now():
        pending["save"] = False
        save(text.get_text(text.get_start_iter(), text.get_end_iter(), True))
        return False

    def changed(_buffer):
        if not pending["save"]:
            pending["save"] = True
            GLib.timeout_add(SAVE_AFTER_MS, save_now)

    def focused(*_args):
        if not said["ready"]:
            said["ready"] = True
            print("ready", flush=True)
        return False

    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def command(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        words = line.split()
        if words == ["clear"]:
            text.set_text("")
            save("")
            print("cleared", flush=True)
        elif len(words) == 2 and words[0] == "copy":
            clipboard.set_text(bytes.fromhex(words[1]).decode("utf-8"), -1)
            clipboard.store()
            # Copied once the compositor has it, as after a user's keystroke.
            Gdk.Display.get_default().sync()
            print("copied", flush=True)
        elif words == ["clipboard"]:
            held = clipboard.wait_for_text()
            print("clipboard", held.encode("utf-8").hex() if held else "-", flush=True)
        return True

    text.connect("changed", changed)
    view.connect("focus-in-event", focused)
    if key_ms:
        for signal in ("key-press-event", "key-release-event"):
            view.connect(signal, lambda *_: time.sleep(key_ms / 1000) or False)
    window.connect("destroy", Gtk.main_quit)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    save("")
    window.show_all()
    view.grab_focus()
    Gtk.main()


def run_qt(save, key_ms):
    import signal

    from PyQt5.QtCore import QEvent, QObject, QSocketNotifier, QTimer
    from PyQt5.QtGui import QGuiApplication
    from PyQt5.QtWidgets import QApplication, QPlainTextEdit

    signal.signal(signal.SIGINT, signal.SIG_DFL)
    app = QApplication(["deskhand-field"])
    field = QPlainTextEdit()
    field.setWindowTitle("deskhand qt field")
    said = {"ready": False}

    later = QTimer()
    later.setSingleShot(True)
    later.setInterval(SAVE_AFTER_MS)
    later.timeout.connect(lambda: save(field.toPlainText()))

    class Focus:
        @staticmethod
        def check():
            if not said["ready"] and field.hasFocus() and field.isActiveWindow():
                said["ready"] = True
                print("ready", flush=True)

    def command():
        line = sys.stdin.readline()
        words = line.split()
        if not line:
            app.quit()
        elif words == ["clear"]:
            field.blockSignals(True)
            field.clear()
            field.blockSignals(False)
            save("")
            print("cleared", flush=True)
        elif len(words) == 2 and words[0] == "copy":
            app.clipboard().setText(bytes.fromhex(words[1]).decode("utf-8"))
            QGuiApplication.sync()
            print("copied", flush=True)
        elif words == ["clipboard"]:
            held = app.clipboard().text()
            print("clipboard", held.encode("utf-8").hex() if held else "-", flush=True)

    field.textChanged.connect(lambda: later.isActive() or later.start())
    app.focusChanged.connect(lambda *_: Focus.check())

    class Busy(QObject):
        def eventFilter(self, _watched, event):
            if event.type() in (QEvent.KeyPress, QEvent.KeyRelease):
                time.sleep(key_ms / 1000)
            return False

    busy = Busy()
    if key_ms:
        field.installEventFilter(busy)
    app.applicationStateChanged.connect(lambda *_: Focus.check())
    notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
    notifier.activated.connect(command)
    save("")
    field.show()
    field.activateWindow()
    field.setFocus()
    Focus.check()
    app.exec_()


def main():
    kind, path = sys.argv[1], sys.argv[2]
    key_ms = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    {"tk": run_tk, "gtk": run_gtk, "qt": run_qt}[kind](saver(path), key_ms)


if __name__ == "__main__":
    main()
