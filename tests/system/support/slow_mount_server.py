"""A FUSE file system that mirrors a directory and makes chosen calls on chosen files slow.

    slow_mount_server.py BACKING MOUNTPOINT CONTROL [writable]

With `writable`, programs may also make, write, cut and map files there, through the kernel's cache of their pages.

CONTROL is a directory. Its file `rules.json` maps "operation name" to a delay in seconds, where the operation is
one of `getattr`, `open`, `read` and `readdir`, and the name is relative to the mount's root ("" for the root
itself). It is read again at each call, so that a test may change the rules while a program runs. A delay ends
early once its rule is removed, so that a hung call can be let go. Each delayed call that begins is appended to
`reached` as "operation name", and again as "let go operation name" once its delay ends.
"""

import errno
import json
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

STEP = 0.02


class SlowMirror(Operations):
    def __init__(self, backing, control):
        self.backing = backing
        self.rules_path = os.path.join(control, "rules.json")
        self.reached_path = os.path.join(control, "reached")
        # Not `lock`, which would stand for the operation of that name.
        self.reaching = threading.Lock()
        self.parsing = threading.Lock()
        self.parsed = (None, {})

    def rules(self):
        """Parsed again only when the file is another, as hundreds of delayed calls look at it every STEP, and each
        would otherwise hold the interpreter for a parse: the mount would answer only a few dozen of them a second."""
        try:
            status = os.stat(self.rules_path)
        except FileNotFoundError:
            return {}
        # A draft renamed over it each time, whose inode number may come again, but not with the same times.
        identity = (status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)
        with self.parsing:
            if self.parsed[0] != identity:
                try:
                    with open(self.rules_path) as file:
                        self.parsed = (identity, json.load(file))
                except (FileNotFoundError, json.JSONDecodeError):
                    return {}
            return self.parsed[1]

    def pause(self, operation, path):
        key = f"{operation} {path.lstrip('/')}"
        delay = self.rules().get(key)
        if delay is None:
            return
        with self.reaching, open(self.reached_path, "a") as reached:
            reached.write(key + "\n")
        deadline = time.monotonic() + delay
        while time.monotonic() < deadline and key in self.rules():
            time.sleep(min(STEP, max(0, deadline - time.monotonic())))
        with self.reaching, open(self.reached_path, "a") as reached:
            reached.write(f"let go {key}\n")

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path, fh=None):
        self.pause("getattr", path)
        try:
            status = os.lstat(self.real(path))
        except OSError as error:
            raise FuseOSError(error.errno) from error
        names = ("st_atime", "st_ctime", "st_mtime", "st_gid", "st_uid", "st_mode", "st_nlink", "st_size")
        return {name: getattr(status, name) for name in names}

    def readdir(self, path, fh):
        self.pause("readdir", path)
        return [".", "..", *os.listdir(self.real(path))]

    def readlink(self, path):
        return os.readlink(self.real(path))

    def open(self, path, flags):
        self.pause("open", path)
        try:
            return os.open(self.real(path), flags)
        except OSError as error:
            raise FuseOSError(error.errno) from error

    def read(self, path, size, offset, fh):
        self.pause("read", path)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)


class WritableMirror(SlowMirror):
    """Each call as the backing file system answers it, with the room that a file takes there."""

    def getattr(self, path, fh=None):
        status = super().getattr(path, fh)
        return status | {"st_blocks": os.lstat(self.real(path)).st_blocks}

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


if __name__ == "__main__":
    backing, mountpoint, control, *mode = sys.argv[1:]
    writable = mode == ["writable"]
    # No caching by the kernel, so that every stat and open reaches the rules; a file that is mapped needs the
    # kernel's pages, but its length is still asked for at each stat.
    FUSE((WritableMirror if writable else SlowMirror)(backing, control), mountpoint, foreground=True,
         nothreads=False, direct_io=not writable, attr_timeout=0, entry_timeout=0, negative_timeout=0)
