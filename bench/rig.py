"""Thousands of backends on loopback, a daemon that checks them, and what a process costs."""

import array
import contextlib
import os
import re
import tempfile
import time
from pathlib import Path

from support.certificates import SERVER_NAME, Authority
from support.daemon import Daemon, service
from support.ports import free_port
from support.programs import BUILD
from support.servers import running
from support.waiting import wait_until

LOOPBACK = BUILD / "bench" / "loopback"
ZONE = "svc.test"
PER_SERVICE = 10
PER_PROCESS = 5000
# A handshake costs a backend's one thread about what it costs the daemon, and the backends must never be what
# limits: with 500 to a process, the first checks of 2,000 outran them, and they spent seconds on handshakes
# whose checks had timed out, so that every check failed.
PER_TLS_PROCESS = 100


def cpu_seconds(pid):
    # This is the clock that clock_getcpuclockid() gives, for which Python has no binding.
    return time.clock_gettime(~pid << 3 | 2)


def resident_mib(pid):
    return int(Path(f"/proc/{pid}/statm").read_text().split()[1]) * os.sysconf("SC_PAGESIZE") / 2**20


# glibc gives threads arenas of their own, up to eight for each processor, whose heaps start at multiples of 64 MiB.
ARENA_ALIGNMENT = 64 << 20


def resident_regions(pid):
    """Each mapping's start, name (empty for anonymous memory) and resident KiB."""
    regions = []
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        if match := re.match(r"([0-9a-f]+)-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)", line):
            regions.append([int(match[1], 16), match[2], 0])
        elif line.startswith("Rss:"):
            regions[-1][2] = int(line.split()[1])
    return regions


class Backends(contextlib.ExitStack):
    """`kind` is "tcp", "http", "keep-alive" for HTTP backends that leave the connection open, or "tls" for tcp
    checks with a TLS handshake. Services are named `prefix` and a number."""

    def __init__(self, kind, count, prefix="s"):
        super().__init__()
        self.count = count
        self.port = free_port()
        self.check = "http" if kind in ("http", "keep-alive") else "tcp"
        self.folder = Path(self.enter_context(tempfile.TemporaryDirectory(prefix="glanth-bench-")))
        self.names = [f"{prefix}{number}.{ZONE}" for number in range(count // PER_SERVICE)]
        self._counters = self.folder / "counters"
        self._counters.write_bytes(bytes(4 * count))
        self._options, tls, per_process = "", [], PER_PROCESS
        if kind == "tls":
            authority = Authority(self.folder)
            options = f'tls = true, ca_file = "{authority.ca_file}", server_name = "{SERVER_NAME}"'
            self._options = f"check_options = {{ {options} }}"
            tls, per_process = [authority.server.cert, authority.server.key], PER_TLS_PROCESS
        for first in range(0, count, per_process):
            size = min(per_process, count - first)
            command = [LOOPBACK, "backends", kind, self.port, first, size, self._counters, *tls]
            process = self.enter_context(running(command, lambda: True))
            wait_until(process.output, "the backends to listen")

    def services(self):
        addresses = [f"127.1.{i // 250}.{i % 250 + 1}:{self.port}" for i in range(self.count)]
        return "".join(
            service(name, *addresses[number * PER_SERVICE :][:PER_SERVICE], check=self.check, settings=self._options)
            for number, name in enumerate(self.names))

    def checks(self):
        """How often each backend has been checked."""
        return array.array("I", self._counters.read_bytes())

    def start_floor(self):
        command = [LOOPBACK, "check", self.check, self.port, self.count]
        return self.enter_context(running(command, lambda: all(self.checks())))

    def start_daemon(self, interval, more=""):
        config = f'[defaults]\ninterval = "{interval}"\ntimeout = "1s"\nbalance = "weighted"\n{more}\n'
        daemon = self.enter_context(Daemon(self.folder / "daemon"))
        daemon.launch(config + self.services())
        daemon.wait_until(lambda: all(self.checks()), "every backend to be checked")
        return daemon
