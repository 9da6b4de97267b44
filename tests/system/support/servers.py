"""Runs real servers for the length of a test module."""

import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from support.waiting import PATIENCE, wait_until

SEARCH_PATH = os.pathsep.join([os.environ["PATH"], "/usr/sbin", "/sbin"])


@contextlib.contextmanager
def running(command, ready, patience=PATIENCE, **popen_options):
    """Starts a foreground server, waits until `ready()`, and kills its whole group at the end."""
    program = shutil.which(str(command[0]), path=SEARCH_PATH)
    assert program, f"{command[0]} is missing: scripts/test installs it"
    with tempfile.NamedTemporaryFile() as log:
        process = subprocess.Popen(
            [program, *map(str, command[1:])],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
            **popen_options,
        )
        process.output = lambda: Path(log.name).read_text(errors="replace")
        try:
            wait_until(lambda: process.poll() is not None or ready(), f"{command[0]} to start", patience)
            assert process.poll() is None, f"{command[0]} ended:\n{process.output()}"
            yield process
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()


@contextlib.contextmanager
def folder_of(user):
    """A temporary folder for a server that refuses to run as root, and the options that run one as its owner."""
    with tempfile.TemporaryDirectory(prefix="glanth-") as folder:
        if os.geteuid() != 0:
            yield Path(folder), {"cwd": folder}
            return
        shutil.chown(folder, user)
        yield Path(folder), {"cwd": folder, "user": user}
