"""The writer held up while the checks go on: what waits for it stays small, and nothing is lost."""

import ctypes
import os
import socket
import threading
from collections import Counter

from support.daemon import service
from support.programs import is_sanitized
from support.waiting import wait_until

BACKENDS = 300
OTHERS = 2700  # Refused at once, so they report as fast as they are checked.
PHASES = 25  # Ending down, so that the store shows when the last change has reached it.
KIB_PER_MIB = 1024

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207


class PhasedServer:
    """Answers "up" or "down", as the phase says, and counts the connections to each address in the phase."""

    def __init__(self):
        self._socket = socket.create_server(("0.0.0.0", 0), backlog=4096)
        self.port = self._socket.getsockname()[1]
        self.reply, self.served = b"up", Counter()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            connection, _ = self._socket.accept()
            with connection:
                self.served[connection.getsockname()[0]] += 1
                connection.sendall(self.reply)

    def begin(self, reply):
        self.reply, self.served = reply, Counter()


def address(number, port):
    return f"127.0.{2 + number // 250}.{1 + number % 250}:{port}"


class StoppedThread:
    """Stops one thread of a process, which SIGSTOP cannot: it would stop the checks too."""

    def __init__(self, tid):
        self.tid = tid

    def __enter__(self):
        assert libc.ptrace(PTRACE_SEIZE, self.tid, None, None) == 0, os.strerror(ctypes.get_errno())
        assert libc.ptrace(PTRACE_INTERRUPT, self.tid, None, None) == 0, os.strerror(ctypes.get_errno())
        os.waitpid(self.tid, os.__dict__.get("WALL", 0x40000000))

    def __exit__(self, *_):
        assert libc.ptrace(PTRACE_DETACH, self.tid, None, None) == 0, os.strerror(ctypes.get_errno())


def resident_kibibytes(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(status.split("VmRSS:")[1].split()[0])


def test_a_writer_that_is_held_up_folds_the_reports_and_loses_no_change(daemon):
    server = PhasedServer()
    web = [address(number, server.port) for number in range(BACKENDS)]
    others = [address(BACKENDS + number, 1) for number in range(OTHERS)]
    daemon.start(service("web", *web, settings='rise = 1\nfall = 1\ncheck_options = { expect = "up" }')
                 + service("others", *others))
    daemon.wait_until(lambda: set(daemon.states("web")) == {"healthy"}, "every backend healthy")
    resident, peak = resident_kibibytes(daemon.pid), 0

    replies = [b"down" if phase % 2 == 0 else b"up" for phase in range(PHASES)]
    with StoppedThread(daemon.pid):  # The control loop, where the writer runs.
        for reply in replies:
            server.begin(reply)

            def checked_thrice():
                nonlocal peak
                peak = max(peak, resident_kibibytes(daemon.pid))
                return len(server.served) == BACKENDS and min(server.served.values()) >= 3

            wait_until(checked_thrice, f"every backend checked in the {reply} phase")

    caught_up = daemon.wait_for_event("the writer fell behind", event="writer_caught_up")
    assert caught_up["folded"] > 0
    # A backend's history is committed with its record.
    daemon.wait_until(lambda: set(daemon.states("web")) == {"unhealthy"}, "the last phase in the store")

    states = ["unknown", "healthy"] + ["unhealthy" if reply == b"down" else "healthy" for reply in replies]
    expected = list(zip(states, states[1:]))[-20:]
    histories = daemon.record("hist/web")["backends"]
    assert {backend: [(entry["from"], entry["to"]) for entry in histories[backend]] for backend in web} == {
        backend: expected for backend in web}
    print(f"{caught_up['folded']} folded; resident KiB {resident} before, at most {peak} while held up")
    assert is_sanitized() or peak < resident + 8 * KIB_PER_MIB
