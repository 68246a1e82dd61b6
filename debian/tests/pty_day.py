#!/usr/bin/python3
"""Runs the installed `kaldo --verify` in a pseudo-terminal of 80x25 for a day
shortened by libfaketime and checks its exit status.

kaldo starts on the real clock (TZ=UTC, so its end moment is 86400 seconds
after its start second); once its screen shows, the clock's offset moves to
three seconds before the end of the day, and the run ends by itself there.
libfaketime rereads the offset file at every clock call (FAKETIME_NO_CACHE).
Every wait is bounded; a run that has not ended in time is killed and fails.
"""

import argparse
import fcntl
import glob
import math
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time


def faketime_library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
    if not found:
        sys.exit("pty_day: libfaketime is missing (package libfaketime)")
    return found[0]


def set_offset(path, seconds):
    # Replaced whole, so kaldo never reads half a line.
    with open(path + ".new", "w") as out:
        out.write("%+.3f\n" % seconds)
    os.rename(path + ".new", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expect", type=int, required=True, help="the exit status the run must end with")
    parser.add_argument("--preload", default="", help="a library preloaded into kaldo besides libfaketime")
    parser.add_argument("--kaldo", default="kaldo")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="kaldo-day.", dir=os.environ.get("AUTOPKGTEST_TMP"))
    clock = os.path.join(scratch, "clock")
    set_offset(clock, 0)
    preload = faketime_library() + (":" + args.preload if args.preload else "")
    env = dict(os.environ, TERM="xterm", TZ="UTC", LD_PRELOAD=preload,
               FAKETIME_TIMESTAMP_FILE=clock, FAKETIME_NO_CACHE="1")

    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def own_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    # Its start second is this second or a later one: aiming three seconds
    # before the end of a day begun now leaves at most a few seconds to run.
    started = math.floor(time.time())
    kaldo = subprocess.Popen([args.kaldo, "--verify"], stdin=slave, stdout=slave, stderr=slave, env=env,
                             start_new_session=True, preexec_fn=own_terminal, close_fds=True)
    os.close(slave)

    screen = b""
    moved = False
    deadline = time.monotonic() + args.timeout
    status = None
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the last holder of the terminal has gone
                chunk = b""
            screen += chunk
        if not moved and b"Time End:" in screen:
            set_offset(clock, started + 86400 - 3 - time.time())
            moved = True
        status = kaldo.poll()
        if status is not None:
            break
    if status is None:
        kaldo.send_signal(signal.SIGKILL)
        kaldo.wait()
        sys.exit("pty_day: kaldo --verify had not ended after %g s (clock moved: %s)" % (args.timeout, moved))
    os.close(master)
    if not moved:
        sys.exit("pty_day: kaldo ended with status %d before its screen showed" % status)
    if status != args.expect:
        sys.exit("pty_day: kaldo --verify ended with status %d, expected %d" % (status, args.expect))
    print("pty_day: kaldo --verify%s ended with status %d as expected"
          % (" with " + os.path.basename(args.preload) if args.preload else "", status))


if __name__ == "__main__":
    main()
