"""A directory on a mount whose chosen calls are slow, as those of a hung or distant file system are.

A program under test sees ordinary files. The test decides, while it runs, which `getattr` (stat), `open`, `read`
or `readdir` of which file takes how long, can wait until a program has begun such a call, and can see which of
them began before any ended.
"""

import itertools
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from support.waiting import wait_until

SERVER = Path(__file__).with_name("slow_mount_server.py")
DEVICE = Path("/dev/fuse")

# Longer than any test, and ended early by `release`.
FOR_GOOD = 3600


def missing_part():
    """What keeps this user from making a FUSE mount, with what mends it, or None."""
    if not DEVICE.exists():
        return f"{DEVICE} is missing: load the module with sudo modprobe fuse"
    if not os.access(DEVICE, os.R_OK | os.W_OK):
        mode = DEVICE.stat().st_mode & 0o7777
        return f"{DEVICE} is closed to this user (mode {mode:04o}): open it with sudo chmod 0666 {DEVICE}, as udev does"
    # Only root mounts without it.
    if os.geteuid() != 0 and shutil.which("fusermount") is None:
        return "fusermount is missing: install it with sudo apt-get install fuse3, or scripts/install-packages test"
    return None


def require_fuse():
    """Fails the test at once, saying what to do, where this user cannot make a FUSE mount."""
    if missing := missing_part():
        pytest.fail(f"This test needs a FUSE mount, and {missing}.", pytrace=False)


class SlowMount:
    def __init__(self, directory, writable=False):
        """A mount that is `writable` lets programs make, write, cut and map its files too."""
        self.backing = directory / "backing"
        self.root = directory / "mount"
        self.control = directory / "control"
        for path in (self.backing, self.root, self.control):
            path.mkdir(parents=True)
        self.delays = {}
        self.mode = ["writable"] if writable else []
        self.process = None

    def __enter__(self):
        require_fuse()
        self.process = subprocess.Popen(
            [sys.executable, SERVER, self.backing, self.root, self.control, *self.mode],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until(lambda: os.path.ismount(self.root) or self.process.poll() is not None, "the slow mount")
        assert self.process.poll() is None, f"the slow mount failed: {self.process.stderr.read().decode()}"
        return self

    def __exit__(self, *_):
        self.release()
        subprocess.run(["umount", "--lazy", self.root], check=False)
        self.process.wait()

    def __truediv__(self, name):
        """The path of a file as programs see it, on the mount."""
        return self.root / name

    def write(self, name, content, mode=0o644):
        """Writes a file beside the mount, so that the rules do not delay it."""
        path = self.backing / name
        path.parent.mkdir(parents=True, exist_ok=True)
        (path.write_bytes if isinstance(content, bytes) else path.write_text)(content)
        path.chmod(mode)
        return self.root / name

    def slow(self, operation, name, seconds=FOR_GOOD):
        """From now on, each `operation` of `name` takes `seconds`."""
        self.delays[f"{operation} {name}"] = seconds
        self._publish()

    def release(self):
        """Ends every delay, including the calls that wait in one now."""
        self.delays.clear()
        self._publish()

    def reached(self, operation, name):
        """How many delayed calls of `operation` on `name` have begun."""
        return self.calls().count(f"{operation} {name}")

    def reached_before_any_let_go(self):
        """The delayed calls, as "operation name", that began before the first delayed call ended."""
        return list(itertools.takewhile(lambda call: not call.startswith("let go "), self.calls()))

    def calls(self):
        """Each delayed call as it began, "operation name", and as it ended, "let go operation name", in order."""
        try:
            return (self.control / "reached").read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_reached(self, operation, name, count=1):
        wait_until(lambda: self.reached(operation, name) >= count, f"a slow {operation} of {name}")

    def _publish(self):
        draft = self.control / "rules.draft"
        draft.write_text(json.dumps(self.delays))
        draft.replace(self.control / "rules.json")
