#!/usr/bin/env python3
"""kaldo on the Linux text console of an emulated PC.

QEMU boots Debian's kernel with a small initramfs (build_image.sh) whose /init
(init.sh) starts kaldo on tty1, the VGA text console at 80x25, and answers
requests on the second serial port. Keys go in as real scan codes through the
PC keyboard (QMP send-key); the screen is read back from /dev/vcsa1.

Checks, in one boot:
  - the status screen on tty1, with kaldo holding the keyboard in raw mode;
  - F10, Shift+F10, Ctrl+F10 and Alt+F10 each bring up the menu (answered
    with 2, a restart), and Alt+F10 switches no console;
  - 3 shows the information screen; Print Screen alone (no key text) leaves it
    up, a letter restarts; Ctrl+Print Screen restarts it too;
  - Pause holds the run (the screen stands still), a letter goes on; Pause
    then Ctrl+Pause (Break) goes on too;
  - F10, 1 exits with status 0, rows 20 to 23 blank, the cursor on row 23,
    column 1; the keyboard mode and the terminal modes are what they were
    before kaldo started, and a line typed on tty1 is echoed and read;
  - the same exit under a shell that leads the session and keeps tty1 open,
    with a terminal setting of the session's own (-echoctl) given back;
    before it, a stop (SIGTSTP): while stopped, the keyboard mode and the
    terminal modes are given back and a line typed on tty1 is echoed and
    read; after the continue kaldo has the raw keyboard again, the screen
    is repainted and F10 works;
  - runs killed with SIGKILL, by pid and by name (killall, pidof), and one
    killed after a stop and continue: the watchdog gives the keyboard mode
    and the terminal modes back, under that shell and with kaldo itself the
    session leader of tty1;
  - kaldo --verify on tty3 started as kaldo@tty3.service starts it (user 990,
    no capabilities, pinned to CPU 1): its records in the guest's syslog;
    Ctrl+Alt+F2 switches to tty2 while it runs, Alt+F3 there back, and the
    keys after it read without the Ctrl let go on tty2; Ctrl+Alt+F10 is the
    menu, and its exit through the menu is status 4;
  - with a French layout loaded into the console's keymap before the start,
    the keys type as that layout does: the key 1 types '&', which the menu
    discards, Shift with 3 types the 3 that shows the information screen, the
    key that types 'a' there restarts, and Shift with 1 exits.
kaldo is started as the session leader of tty1 (setsid) for the first run and
the last; the others run under the shell.

Usage: run_test.py --kaldo BINARY --cache DIR [--keep]
Needs qemu-system-x86_64, static busybox and g++ (tools/install-deps.sh test).
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KERNEL_ARGS = "console=ttyS0 nomodeset vga=normal consoleblank=0 quiet panic=-1"
BOOT_TIMEOUT = 120.0
TOTAL_TIMEOUT = 420.0
SKIPPED = 77  # build_image.sh's status when the kernel cannot be fetched; CTest's SKIP_RETURN_CODE
KEY_SETTLE = 0.2  # send-key returns before the key is let go

TITLE = "KALDO Burn-In Test Program v.1.21"
RULE = "=" * 39
STATUS_PROMPT = "Press the [F10] key for menu"
MENU = ["Press: 1. to exit to DOS prompt",
        "       2. to restart test",
        "       3. to display KALDO information"]
INFO_ROW5 = "KALDO is a system board burn-in program.  It is not designed to check what"
INFO_PROMPT = "Press a key to restart KALDO..."
START_ROW = re.compile(r"^  Time Start: \d\d-\d\d-\d{4}   \d\d:\d\d:\d\d$")
PASS_ROW = re.compile(r"^Current Pass: +(\d+)")

started = time.monotonic()


def log(message):
    print(f"[{time.monotonic() - started:7.2f}s] {message}", flush=True)


class Failure(Exception):
    def __init__(self, message, screen=None):
        super().__init__(message)
        self.screen = screen


class Screen:
    """One read of /dev/vcsa1: rows, columns, cursor, then character and attribute per cell."""

    def __init__(self, data):
        if len(data) < 4:
            raise Failure(f"a screen dump of {len(data)} bytes")
        self.rows, self.columns, x, y = data[0], data[1], data[2], data[3]
        cells = data[4:]
        if len(cells) != 2 * self.rows * self.columns:
            raise Failure(f"a screen dump of {len(cells)} cell bytes for {self.rows}x{self.columns}")
        self.cursor = (y + 1, x + 1)  # row, column from 1
        self.lines = []
        self.attributes = []
        for r in range(self.rows):
            row = cells[2 * r * self.columns:2 * (r + 1) * self.columns]
            self.lines.append(row[0::2].decode("latin-1"))
            self.attributes.append(row[1::2])

    def row(self, n):
        """Row n (from 1) without its trailing blanks."""
        return self.lines[n - 1].rstrip()

    def pass_count(self):
        match = PASS_ROW.match(self.row(12))
        return int(match.group(1)) if match else None

    def text(self):
        body = "\n".join(f"{n:2d}|{line}|" for n, line in enumerate(self.lines, 1))
        return f"{body}\ncursor row {self.cursor[0]} column {self.cursor[1]} ({self.rows}x{self.columns})"


class LineSocket:
    """Lines from a stream socket, each read bounded by a deadline."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode())

    def read_line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise Failure("the guest's line closed (QEMU ended?)")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1").rstrip("\r")


def connect_unix(path, deadline, qemu):
    while True:
        if qemu.poll() is not None:
            raise Failure(f"QEMU ended with status {qemu.returncode} before {os.path.basename(path)} was up")
        try:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            return sock
        except (FileNotFoundError, ConnectionRefusedError):
            sock.close()
            if time.monotonic() > deadline:
                raise Failure(f"no QEMU socket at {path}")
            time.sleep(0.02)


class Qmp:
    """QEMU's machine protocol: the keys go in through the emulated PS/2 keyboard."""

    def __init__(self, sock):
        self.line = LineSocket(sock)
        self._answer(time.monotonic() + 10, greeting=True)
        self.command("qmp_capabilities")

    def _answer(self, deadline, greeting=False):
        while True:
            line = self.line.read_line(deadline)
            if line is None:
                raise Failure("QMP did not answer in time")
            message = json.loads(line)
            if greeting and "QMP" in message:
                return message
            if "return" in message:
                return message["return"]
            if "error" in message:
                raise Failure(f"QMP error: {message['error']}")
            # events are of no interest here

    def command(self, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self.line.send(json.dumps(request) + "\n")
        return self._answer(time.monotonic() + 10)

    def key(self, combo):
        """A key with its modifiers, QEMU's qcode names joined by '-': 'ctrl-f10', 'a'."""
        keys = [{"type": "qcode", "data": name} for name in combo.split("-")]
        self.command("send-key", keys=keys, **{"hold-time": 100})

    def keys_held(self, names, down):
        """Presses (down) or lets go of the keys, in the order given, without the other half."""
        events = [{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": name}}} for name in names]
        self.command("input-send-event", events=events)


class Guest:
    """The guest's control line: one request, one framed answer."""

    def __init__(self, sock):
        self.line = LineSocket(sock)
        self.seq = 0
        self.dump_seconds = []

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        next_ping = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.line.read_line(min(deadline, next_ping))
            if line is None:
                # In case the announcement was missed: ask.
                self.seq += 1
                self.line.send(f"{self.seq} ping\n")
                next_ping = time.monotonic() + 5
                continue
            if line == "@@0 READY" or re.match(r"^@@\d+ END 0$", line):
                return
        raise Failure(f"the guest did not come up within {timeout:.0f} s")

    # Requests that change nothing in the guest, and so may be sent again.
    REPEATABLE = {"ping", "status", "dump", "kbmode", "stty", "before", "active", "watchdog", "typed", "ps",
                  "unitstatus", "unitproc", "dumpvt", "kbmodevt", "syslog"}

    def request(self, command, timeout=15):
        try:
            return self._request_once(command, timeout)
        except Failure as failure:
            # Under a heavily loaded host the start of a line to the guest can
            # be lost; the guest then answers the rest as an unknown command and
            # does nothing, so even a request that changes things may go again.
            garbled = "unknown command" in str(failure)
            repeatable = command.split()[0] in self.REPEATABLE or garbled
            if not repeatable or "did not answer" not in str(failure):
                raise
            # A line that went silent once is told apart from a guest that hangs.
            log(f"WARNING: {failure}; asking once more")
            self.line.send("\n")
            return self._request_once(command, timeout)

    def _request_once(self, command, timeout):
        self.seq += 1
        seq = self.seq
        self.line.send(f"{seq} {command}\n")
        deadline = time.monotonic() + timeout
        lines = []
        inside = False
        stray = []
        while True:
            line = self.line.read_line(deadline)
            if line is None:
                seen = f"; it sent only: {stray[-5:]}" if stray else "; it sent nothing"
                raise Failure(f"the guest did not answer '{command}' within {timeout} s{seen}")
            if line == f"@@{seq} BEGIN":
                inside = True
            elif line.startswith(f"@@{seq} END "):
                return int(line.split()[-1]), lines
            elif inside:
                lines.append(line)
            else:
                stray.append(line)

    def ask(self, command, timeout=15):
        """The answer's text; a failing command fails the test."""
        rc, lines = self.request(command, timeout)
        if rc != 0:
            raise Failure(f"guest command '{command}' failed ({rc}): " + " / ".join(lines))
        return "\n".join(lines)

    def screen(self):
        begun = time.monotonic()
        rc, lines = self.request("dump")
        if rc != 0:
            raise Failure("reading /dev/vcsa1 failed: " + " / ".join(lines))
        screen = Screen(bytes.fromhex("".join(lines)))
        self.dump_seconds.append(time.monotonic() - begun)
        return screen

    def status(self):
        return self.ask("status")


def is_status_screen(s):
    return (s.row(1) == TITLE and s.row(2) == RULE and START_ROW.match(s.row(4)) is not None
            and s.row(20) == STATUS_PROMPT and s.row(21) == "" and s.row(22) == ""
            and (s.pass_count() or 0) > 0)


def is_menu(s):
    return [s.row(20), s.row(21), s.row(22)] == MENU and s.row(23) == "" and s.cursor == (23, 1)


def is_info_screen(s):
    return (s.row(1) == TITLE and s.row(5) == INFO_ROW5 and s.row(21) == INFO_PROMPT
            and s.cursor == (21, 32))


class ConsoleTest:
    def __init__(self, guest, qmp):
        self.guest = guest
        self.qmp = qmp
        self.last = None

    def dump(self):
        self.last = self.guest.screen()
        return self.last

    def wait_for(self, what, test, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.dump()
            if test(screen):
                return screen
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout:.0f} s waiting for {what}", screen)
            time.sleep(0.05)

    def wait_until(self, what, probe, timeout=10.0):
        """probe() returns a true value when done, which is returned."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout:.0f} s waiting for {what}", self.last)
            time.sleep(0.1)

    def key(self, combo):
        self.qmp.key(combo)
        time.sleep(KEY_SETTLE)

    def expect_running(self, when):
        status = self.guest.status()
        if not status.startswith("running"):
            raise Failure(f"kaldo is not running {when}: {status}", self.dump())

    def expect(self, condition, message):
        if not condition:
            raise Failure(message, self.last)

    # ---- the checks ----

    def baseline(self):
        self.kbmode0 = self.guest.ask("kbmode")
        self.stty0 = self.guest.ask("stty")
        active = self.guest.ask("active")
        log(f"before kaldo: keyboard {self.kbmode0}, foreground {active}, stty: {one_line(self.stty0)}")
        self.expect(self.kbmode0 in ("xlate", "unicode"), f"tty1's keyboard starts in mode {self.kbmode0}")
        self.expect(active == "tty1", f"the foreground console is {active}, not tty1")
        self.expect(has_modes(self.stty0, "icanon", "echo"), "tty1 does not start with icanon and echo")

    def start(self, how, settings=""):
        answer = self.guest.ask(f"start {how} {settings}".strip())
        self.before = self.guest.ask("before")
        for setting in settings.split():
            self.expect(has_modes(self.before, setting), f"the session did not set {setting} on tty1")
        log(f"kaldo {answer} ({how}{', tty1 ' + settings if settings else ''})")
        screen = self.wait_for("the status screen on tty1", is_status_screen, timeout=30)
        self.expect(screen.rows == 25 and screen.columns == 80,
                    f"tty1 is {screen.rows}x{screen.columns}, not 25x80")
        # Light grey on black, the VGA attribute 07, in every cell of the text area.
        odd = sorted({f"{a:02x}" for row in screen.attributes[:24] for a in row} - {"07"})
        self.expect(not odd, f"cells of rows 1 to 24 show attributes {odd}, not only the normal 07")
        mode = self.wait_until("kaldo to put the keyboard in raw mode",
                               lambda: (m := self.guest.ask("kbmode")) == "raw" and m)
        modes = self.guest.ask("stty")
        self.expect(has_modes(modes, "-icanon", "-echo", "-isig"),
                    f"tty1 is not in raw input modes while kaldo runs: {one_line(modes)}")
        log(f"status screen up, pass {screen.pass_count()}, keyboard {mode}")

    def function_key_menus(self):
        for combo in ("f10", "shift-f10", "ctrl-f10", "alt-f10"):
            self.key(combo)
            self.wait_for(f"the menu after {combo}", is_menu)
            active = self.guest.ask("active")
            self.expect(active == "tty1", f"{combo} switched the foreground console to {active}")
            self.key("2")
            self.wait_for(f"the restarted status screen after {combo}, 2", is_status_screen)
            log(f"{combo}: menu; 2: restart")
        self.expect_running("after the menus")

    def information_screen(self):
        self.key("f10")
        self.wait_for("the menu for 3", is_menu)
        self.key("3")
        self.wait_for("the information screen after 3", is_info_screen)
        self.key("print")
        time.sleep(1.0)
        self.expect(is_info_screen(self.dump()), "Print Screen alone ended the information screen's wait")
        self.key("a")
        self.wait_for("the restart after 'a' on the information screen", is_status_screen)
        log("3: information screen; Print Screen: stays; a: restart")
        self.key("f10")
        self.wait_for("the menu for 3, again", is_menu)
        self.key("3")
        self.wait_for("the information screen after 3, again", is_info_screen)
        self.key("ctrl-print")
        self.wait_for("the restart after Ctrl+Print Screen on the information screen", is_status_screen)
        self.expect_running("after Ctrl+Print Screen")
        log("3: information screen; Ctrl+Print Screen: restart")

    def expect_held(self, after):
        # Held once two reads 0.3 s apart show the same pass; then it must stay so.
        deadline = time.monotonic() + 5
        previous = self.dump()
        while True:
            time.sleep(0.3)
            current = self.dump()
            count = current.pass_count()
            self.expect(count is not None, f"no pass count on row 12 after {after}")
            if count == previous.pass_count():
                break
            if time.monotonic() > deadline:
                raise Failure(f"the run is not held 5 s after {after}: pass {previous.pass_count()}, then {count}",
                              current)
            previous = current
        time.sleep(1.0)
        later = self.dump()
        self.expect(later.pass_count() == count,
                    f"the run did not stay held after {after}: pass {count}, then {later.pass_count()} a second later")
        self.expect(later.lines == current.lines, f"the screen moved while held after {after}")
        self.expect_running(f"while held after {after}")
        return count

    def expect_moving(self, held_count, after):
        self.wait_for(f"the run to go on after {after}",
                      lambda s: s.pass_count() is not None and s.pass_count() > held_count
                      and s.row(20) == STATUS_PROMPT, timeout=10)

    def hold(self):
        self.key("pause")
        count = self.expect_held("Pause")
        self.key("a")
        self.expect_moving(count, "Pause, a")
        log(f"Pause: held at pass {count}; a: goes on")
        self.key("pause")
        count = self.expect_held("Pause (second)")
        self.key("1")
        self.expect_moving(count, "Pause, 1")
        log(f"Pause: held at pass {count}; 1: goes on")
        self.key("pause")
        count = self.expect_held("Pause (third)")
        self.key("ctrl-pause")
        self.expect_moving(count, "Pause, Ctrl+Pause")
        log(f"Pause: held at pass {count}; Ctrl+Pause (Break): goes on")
        # The keys that ended the holds were dropped: the 1 does not wait to answer the menu.
        self.key("f10")
        self.wait_for("the menu after the holds", is_menu)
        time.sleep(0.5)
        self.expect(is_menu(self.dump()) and self.guest.status().startswith("running"),
                    "the 1 that ended a hold reached the menu")
        self.key("2")
        self.wait_for("the restart after the holds", is_status_screen)

    def expect_given_back(self, after):
        deadline = time.monotonic() + 10
        while True:
            mode = self.guest.ask("kbmode")
            modes = self.guest.ask("stty")
            if mode == self.kbmode0 and modes == self.before:
                break
            if time.monotonic() > deadline:
                changed = stty_difference(self.before, modes)
                raise Failure(f"10 s after {after} tty1's keyboard is in mode {mode} (it was {self.kbmode0}); "
                              + (f"terminal modes changed: {changed}" if changed else "terminal modes as before")
                              + f"; processes: {self.guest.ask('ps')}", self.dump())
            time.sleep(0.2)
        self.expect(has_modes(modes, "icanon", "echo"), f"no icanon/echo after {after}")
        # The keyboard works: a line typed on tty1 is echoed at the cursor and read.
        self.guest.ask("readline")
        time.sleep(0.3)
        row, column = self.dump().cursor
        for k in ("h", "i", "ret"):
            self.key(k)
        typed = self.guest.ask("typed")
        self.expect(typed == "hi", f"the line typed on tty1 after {after} reads '{typed}', not 'hi'")
        screen = self.dump()
        echo_row = row if row < screen.rows else row - 1  # the line end scrolled the bottom row up
        self.expect(screen.lines[echo_row - 1][column - 1:column + 1] == "hi",
                    f"the line typed on tty1 after {after} was not echoed at row {row}, column {column}")
        log(f"after {after}: keyboard {mode}, terminal modes as before, a typed line is echoed and read")

    def exit_through_menu(self, one="1"):
        """one: the key that types 1 on the console's layout."""
        self.key("f10")
        self.wait_for("the menu for 1", is_menu)
        self.key(one)
        status = self.wait_until("kaldo to exit after 1", lambda: (s := self.guest.status()).startswith("exited") and s)
        self.expect(status == "exited 0", f"kaldo ended with '{status}' after F10, 1")
        # Where the menu came in decides whether a write landed on row 23 and the
        # text area scrolled; either way the final status stays on screen.
        screen = self.dump()
        self.expect(any(line.startswith("Current Pass:") for line in screen.lines[9:12]),
                    "the final status is not on screen after the exit")
        self.expect(all(screen.row(r) == "" for r in (20, 21, 22, 23)), "rows 20 to 23 are not blank after the exit")
        self.expect(screen.cursor == (23, 1), f"the cursor is at {screen.cursor} after the exit, not row 23, column 1")
        log("F10, 1: exit status 0, rows 20 to 23 blank, cursor row 23 column 1")
        self.expect_given_back("the exit")

    def stop_and_continue(self):
        """A stop sent from another process, as a shell's Ctrl+Z would, then the continue."""
        self.guest.ask("signal TSTP")
        self.wait_until("kaldo to stop", lambda: self.guest.ask("state") == "T")
        self.expect_given_back("the stop")
        self.expect(self.guest.status().startswith("running"), "kaldo ended while stopped")
        self.guest.ask("signal CONT")
        self.wait_until("kaldo to take the raw keyboard again after the continue",
                        lambda: self.guest.ask("kbmode") == "raw")
        modes = self.guest.ask("stty")
        self.expect(has_modes(modes, "-icanon", "-echo", "-isig"),
                    f"tty1 is not in raw input modes after the continue: {one_line(modes)}")
        # The line echoed while stopped is painted over: the whole screen is kaldo's again.
        self.wait_for("the status screen repainted after the continue",
                      lambda s: is_status_screen(s) and not any("hi" == line[:2] for line in s.lines[18:24]))
        self.key("f10")
        self.wait_for("the menu after the continue", is_menu)
        self.key("2")
        self.wait_for("the restart after the continue", is_status_screen)
        log("SIGTSTP: keyboard and modes given back, a line typed; SIGCONT: raw keyboard, F10 works")

    def console_keymap(self):
        """The layout that the console's keymap holds when kaldo starts is the one its keys type with."""
        self.guest.ask("keymap fr")
        self.start("leader")
        self.key("f10")
        self.wait_for("the menu on the French layout", is_menu)
        self.key("1")  # '&' on this layout
        time.sleep(1.0)
        self.expect(is_menu(self.dump()), "the key that types '&' on the French layout answered the menu")
        self.expect_running("after the key that types '&'")
        self.key("shift-3")  # '3' on this layout
        self.wait_for("the information screen after Shift+3 on the French layout", is_info_screen)
        self.key("q")  # 'a' on this layout
        self.wait_for("the restart after the key that types 'a' on the information screen", is_status_screen)
        log("French layout: 1 types '&' (discarded), Shift+3 the information screen, 'a' restarts")
        self.exit_through_menu(one="shift-1")

    def killed_run(self, how, settings="", kill="kill9", before=None):
        self.start(how, settings)
        if before:
            before()  # the watchdog must still know what to give back after it
        watchdogs = self.guest.ask("watchdog").split()
        self.expect(len(watchdogs) == 1, f"{len(watchdogs)} watchdog processes run beside kaldo")
        self.guest.ask(kill)
        status = self.wait_until("kaldo to die of SIGKILL", lambda: (s := self.guest.status()).startswith("exited") and s)
        self.expect(status == "exited 137", f"kaldo killed with SIGKILL ended with '{status}'")
        log(f"kaldo ({how}{', after ' + before.__name__ if before else ''}) killed: {status}")
        self.expect_given_back(f"SIGKILL ({how})")
        leftover = self.guest.ask("watchdog").split()
        self.expect(not leftover, f"the watchdog still runs after giving the terminal back: {leftover}")

    def killed_by_name(self, how, settings=""):
        """SIGKILL by kaldo's name, as a person reaches for it: the watchdog,
        a program of another name, is not hit and gives everything back."""
        for kill in ("killall9", "pidof9"):
            self.killed_run(how, settings, kill)


class UnitConsoleTest:
    """kaldo --verify on tty3 as kaldo@tty3.service starts it (the guest has no
    systemd: init.sh's start_unit does what the unit asks for), its records in
    the guest's syslog, and the console's own switch keys while it runs."""

    VT = 3
    CPU = 1

    def __init__(self, console):
        self.console = console
        self.guest = console.guest

    def screen(self):
        rc, lines = self.guest.request(f"dumpvt {self.VT}")
        if rc != 0:
            raise Failure(f"reading /dev/vcsa{self.VT} failed: " + " / ".join(lines))
        self.console.last = Screen(bytes.fromhex("".join(lines)))
        return self.console.last

    def wait_for(self, what, test, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if test(screen):
                return screen
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout:.0f} s waiting for {what} on tty{self.VT}", screen)
            time.sleep(0.05)

    def active_is(self, vt, after):
        return self.console.wait_until(f"tty{vt} in the foreground after {after}",
                                       lambda: self.guest.ask("active") == f"tty{vt}")

    def records(self, pid):
        return [line for line in self.guest.ask("syslog").splitlines() if f"kaldo[{pid}]:" in line]

    def run(self):
        c = self.console
        answer = self.guest.ask(f"unit {self.VT} {self.CPU}")
        pid = answer.split()[1]
        log(f"kaldo --verify {answer}, as kaldo@tty{self.VT}.service starts it")
        self.wait_for("the status screen", is_status_screen, timeout=30)
        c.wait_until(f"the keyboard of tty{self.VT} in raw mode",
                     lambda: self.guest.ask(f"kbmodevt {self.VT}") == "raw")
        process = dict(line.split(":", 1) for line in self.guest.ask("unitproc").splitlines())
        process = {k: " ".join(v.split()) for k, v in process.items()}
        c.expect(process["Uid"] == "990 990 990 990" and process["Groups"] == "",
                 f"kaldo runs as {process['Uid']} with groups '{process['Groups']}', not as user 990 alone")
        c.expect(process["CapEff"] == "0000000000000000" and process["NoNewPrivs"] == "1",
                 f"kaldo has capabilities {process['CapEff']}, no_new_privs {process['NoNewPrivs']}")
        c.expect(process["Cpus_allowed_list"] == str(self.CPU), f"kaldo may run on CPUs {process['Cpus_allowed_list']}")
        start = c.wait_until("the start record in the guest's syslog",
                             lambda: [r for r in self.records(pid) if "event=start" in r])
        c.expect(f"cpus={self.CPU}" in start[0], f"the start record does not name CPU {self.CPU}: {start[0]}")
        log(f"user 990, no capabilities, CPU {self.CPU}, keyboard raw; syslog: {start[0].split(': ', 1)[-1]}")

        # Without a capability, as the owner of its console, kaldo switches
        # consoles; the keys are let go only once tty2 is in front, as a hand does.
        self.console.qmp.keys_held(["ctrl", "alt", "f2"], True)
        self.active_is(2, "Ctrl+Alt+F2")
        self.console.qmp.keys_held(["f2", "alt", "ctrl"], False)
        c.expect(self.guest.ask("unitstatus") == f"running {pid}", "kaldo did not run on after Ctrl+Alt+F2")
        c.key("alt-f3")  # tty2's keyboard is the kernel's: its own switch brings us back
        self.active_is(3, "Alt+F3 on tty2")
        # Ctrl was let go on tty2, never here: a 2 read as Ctrl+2 would not restart.
        c.key("f10")
        self.wait_for("the menu after F10", is_menu)
        c.key("2")
        self.wait_for("the restart after 2", is_status_screen)
        c.key("ctrl-alt-f10")
        self.wait_for("the menu after Ctrl+Alt+F10", is_menu)
        c.expect(self.guest.ask("active") == f"tty{self.VT}", "Ctrl+Alt+F10 switched consoles")
        log("Ctrl+Alt+F2: tty2; Alt+F3 there: back; F10, 2: restart; Ctrl+Alt+F10: the menu")
        c.key("1")
        status = c.wait_until("kaldo to exit after 1",
                              lambda: (s := self.guest.ask("unitstatus")).startswith("exited") and s)
        c.expect(status == "exited 4", f"kaldo --verify ended through the menu with '{status}', not 4")
        end = c.wait_until("the end record in the guest's syslog",
                           lambda: [r for r in self.records(pid) if "event=end" in r])
        c.expect("how=operator" in end[0] and "errors=0" in end[0] and "exit=4" in end[0],
                 f"the end record: {end[0]}")
        c.wait_until(f"the keyboard of tty{self.VT} given back",
                     lambda: self.guest.ask(f"kbmodevt {self.VT}") in ("xlate", "unicode"))
        log(f"F10, 1: exit status 4, keyboard given back; syslog: {end[0].split(': ', 1)[-1]}")


def has_modes(stty_text, *modes):
    words = set(re.split(r"[\s;]+", stty_text))
    return all(mode in words for mode in modes)


def stty_difference(before, after):
    """The settings that differ, as '-echo -> echo' pairs; empty when none does."""
    old, new = before.split(), after.split()
    if old == new:
        return ""
    if len(old) != len(new):
        return f"'{one_line(before)}' -> '{one_line(after)}'"
    return ", ".join(f"{a} -> {b}" for a, b in zip(old, new) if a != b)


def one_line(text):
    return " ".join(text.split())


def start_qemu(qemu_binary, kernel, initramfs, scratch):
    log_path = os.path.join(scratch, "serial0.log")
    command = [
        qemu_binary, "-nodefaults", "-no-user-config", "-machine", "pc", "-accel", "tcg",
        "-smp", "2", "-m", "256M", "-vga", "std", "-display", "none", "-no-reboot",
        "-kernel", kernel, "-initrd", initramfs, "-append", KERNEL_ARGS,
        "-serial", f"file:{log_path}",
        "-chardev", f"socket,id=control,path={scratch}/control.sock,server=on,wait=off",
        "-serial", "chardev:control",
        "-qmp", f"unix:{scratch}/qmp.sock,server=on,wait=off",
    ]
    libc = ctypes.CDLL(None, use_errno=True)

    def die_with_parent():
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: a harness killed by a timeout takes QEMU along

    stderr = open(os.path.join(scratch, "qemu.stderr"), "wb")
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stderr, stderr=stderr,
                            preexec_fn=die_with_parent)


def tail(path, lines=30):
    try:
        with open(path, "rb") as f:
            return "\n".join(f.read().decode("latin-1", "replace").splitlines()[-lines:])
    except OSError:
        return "(none)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kaldo", required=True)
    parser.add_argument("--cache", required=True, help="where the kernel is kept between runs")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    if shutil.which(args.qemu) is None:
        print(f"FAIL: no {args.qemu} (tools/install-deps.sh test installs qemu-system-x86)", file=sys.stderr)
        return 1
    for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signo, lambda s, f: sys.exit(128 + s))

    def out_of_time(signo, frame):
        raise Failure(f"the whole test took longer than {TOTAL_TIMEOUT:.0f} s")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(int(TOTAL_TIMEOUT))

    scratch = tempfile.mkdtemp(prefix="kaldo-console-")
    qemu = None
    boot_seconds = None
    try:
        log(f"scratch {scratch}")
        built = subprocess.run(["bash", os.path.join(HERE, "build_image.sh"), os.path.abspath(args.kaldo),
                                os.path.abspath(args.cache), scratch],
                               capture_output=True, text=True, timeout=900)
        if built.returncode == SKIPPED:
            print(f"linux_console: SKIP: Debian's kernel package could not be fetched (no package registry,"
                  f" offline?); nothing was tested.\n{built.stderr}", file=sys.stderr)
            return SKIPPED
        if built.returncode != 0:
            raise Failure(f"building the guest failed:\n{built.stdout}{built.stderr}")
        paths = dict(line.split("=", 1) for line in built.stdout.splitlines() if "=" in line)
        log(f"guest built: kernel {paths['kernel']}")

        boot_begun = time.monotonic()
        qemu = start_qemu(args.qemu, paths["kernel"], paths["initramfs"], scratch)
        deadline = time.monotonic() + 10
        guest = Guest(connect_unix(os.path.join(scratch, "control.sock"), deadline, qemu))
        qmp = Qmp(connect_unix(os.path.join(scratch, "qmp.sock"), deadline, qemu))
        guest.wait_ready(BOOT_TIMEOUT)
        boot_seconds = time.monotonic() - boot_begun
        log(f"guest up after {boot_seconds:.1f} s")

        checks_begun = time.monotonic()
        test = ConsoleTest(guest, qmp)
        test.baseline()
        test.start("leader")
        test.function_key_menus()
        test.information_screen()
        test.hold()
        test.exit_through_menu()
        # Under a shell that stays, the session keeps tty1's modes: a setting
        # of its own shows that kaldo and its watchdog give back what they found.
        test.start("shell", "-echoctl")
        test.stop_and_continue()
        test.exit_through_menu()
        test.killed_run("shell", "-echoctl")
        test.killed_run("shell", "-echoctl", before=test.stop_and_continue)
        test.killed_by_name("shell", "-echoctl")
        test.killed_run("leader")
        # Before the French keymap: the keymap is every console's.
        UnitConsoleTest(test).run()
        test.console_keymap()
        checks_seconds = time.monotonic() - checks_begun

        dumps = guest.dump_seconds
        print(f"linux_console: boot {boot_seconds:.1f} s, checks {checks_seconds:.1f} s, "
              f"total {time.monotonic() - started:.1f} s; {len(dumps)} screen dumps, "
              f"{1000 * sum(dumps) / len(dumps):.0f} ms each on average, {1000 * max(dumps):.0f} ms at most")
        print("linux_console: PASS")
        return 0
    except Failure as failure:
        print(f"linux_console: FAIL: {failure}", file=sys.stderr)
        if failure.screen is not None:
            print(f"tty1 at the failure:\n{failure.screen.text()}", file=sys.stderr)
        print(f"the guest's console (serial0.log), last lines:\n{tail(os.path.join(scratch, 'serial0.log'))}",
              file=sys.stderr)
        print(f"QEMU's messages:\n{tail(os.path.join(scratch, 'qemu.stderr'))}", file=sys.stderr)
        boot = f"boot {boot_seconds:.1f} s, " if boot_seconds is not None else ""
        print(f"linux_console: {boot}failed after {time.monotonic() - started:.1f} s", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        if qemu is not None and qemu.poll() is None:
            qemu.terminate()
            try:
                qemu.wait(5)
            except subprocess.TimeoutExpired:
                qemu.kill()
                qemu.wait()
        if args.keep:
            print(f"linux_console: scratch directory kept: {scratch}", file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
