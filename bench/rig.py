"""Thousands of backends on loopback, a daemon that checks them, and what a process costs."""

import array
import contextlib
import os
import tempfile
import time
from pathlib import Path

from support.daemon import Daemon, service
from support.ports import free_port
from support.programs import BUILD
from support.servers import running
from support.waiting import wait_until

LOOPBACK = BUILD / "bench" / "loopback"
ZONE = "svc.test"
PER_SERVICE = 10
PER_PROCESS = 5000


def cpu_seconds(pid):
    # This is the clock that clock_getcpuclockid() gives, for which Python has no binding.
    return time.clock_gettime(~pid << 3 | 2)


def resident_mib(pid):
    return int(Path(f"/proc/{pid}/statm").read_text().split()[1]) * os.sysconf("SC_PAGESIZE") / 2**20


class Backends(contextlib.ExitStack):
    """`kind` is "tcp", "http", or "keep-alive" for HTTP backends that leave the connection open."""

    def __init__(self, kind, count):
        super().__init__()
        self.count = count
        self.port = free_port()
        self.check = "tcp" if kind == "tcp" else "http"
        self.folder = Path(self.enter_context(tempfile.TemporaryDirectory(prefix="glanth-bench-")))
        self.names = [f"s{number}.{ZONE}" for number in range(count // PER_SERVICE)]
        self._counters = self.folder / "counters"
        self._counters.write_bytes(bytes(4 * count))
        for first in range(0, count, PER_PROCESS):
            command = [LOOPBACK, "backends", kind, self.port, first, min(PER_PROCESS, count - first), self._counters]
            process = self.enter_context(running(command, lambda: True))
            wait_until(process.output, "the backends to listen")

    def checks(self):
        """How often each backend has been checked."""
        return array.array("I", self._counters.read_bytes())

    def start_floor(self):
        command = [LOOPBACK, "check", self.check, self.port, self.count]
        return self.enter_context(running(command, lambda: all(self.checks())))

    def start_daemon(self, interval, more=""):
        addresses = [f"127.1.{i // 250}.{i % 250 + 1}:{self.port}" for i in range(self.count)]
        config = f'[defaults]\ninterval = "{interval}"\ntimeout = "1s"\nbalance = "weighted"\n{more}\n'
        for number, name in enumerate(self.names):
            config += service(name, *addresses[number * PER_SERVICE :][:PER_SERVICE], check=self.check)
        daemon = self.enter_context(Daemon(self.folder / "daemon"))
        daemon.launch(config)
        daemon.wait_until(lambda: all(self.checks()), "every backend to be checked")
        return daemon
