"""A file system of a test's own, small enough to fill."""

import contextlib
import errno
from pathlib import Path

import pytest

from support.servers import running
from support.user_namespaces import require_user_namespaces


@contextlib.contextmanager
def small_disk(folder):
    """Gives its root. It is mounted in a namespace, which others reach through the process that holds it."""
    require_user_namespaces()
    mount_point, ready = Path(folder) / "disk", Path(folder) / "disk-ready"
    mount_point.mkdir()
    hold = f"mount -t tmpfs -o size=16m,mode=755 disk {mount_point} && touch {ready} && exec sleep infinity"
    with running(["unshare", "--map-root-user", "--mount", "sh", "-c", hold], ready.exists) as holder:
        yield Path(f"/proc/{holder.pid}/root{mount_point}")


@contextlib.contextmanager
def filled(disk):
    ballast = disk / "ballast"
    with ballast.open("wb", buffering=0) as file, pytest.raises(OSError) as refusal:
        while True:
            file.write(bytes(1 << 20))
    assert refusal.value.errno == errno.ENOSPC
    yield
    ballast.unlink()
