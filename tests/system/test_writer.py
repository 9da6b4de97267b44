"""The writer held up while the checks go on: what waits for it stays small, and nothing is lost."""

import selectors
import socket
import threading
from collections import Counter
from pathlib import Path

from support.daemon import service
from support.programs import is_sanitized
from support.stopped_thread import stopped_thread, threads_named
from support.waiting import wait_until

BACKENDS = 300
OTHERS = 2700  # Refused at once, so they report as fast as they are checked.
PHASES = 25  # Ending down, so that the store shows when the last change has reached it.
KIB_PER_MIB = 1024


class PhasedServer:
    """Answers "up" or "down" on a port for each backend, as the phase says, and counts the checks in the phase."""

    def __init__(self, count):
        self._sockets = [socket.create_server(("127.0.0.1", 0), backlog=64) for _ in range(count)]
        self.addresses = [f"127.0.0.1:{listener.getsockname()[1]}" for listener in self._sockets]
        self.reply, self.served, self._serving = b"up", Counter(), True
        self._thread = threading.Thread(target=self._serve)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._serving = False
        self._thread.join()
        for listener in self._sockets:
            listener.close()

    def _serve(self):
        with selectors.DefaultSelector() as selector:
            for listener, address in zip(self._sockets, self.addresses):
                selector.register(listener, selectors.EVENT_READ, address)
            while self._serving:
                for key, _ in selector.select(timeout=0.1):
                    connection, _ = key.fileobj.accept()
                    with connection:
                        self.served[key.data] += 1
                        connection.sendall(self.reply)

    def begin(self, reply):
        self.reply, self.served = reply, Counter()


def refused(number):
    return f"127.0.{2 + number // 250}.{1 + number % 250}:1"


def resident_kibibytes(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(status.split("VmRSS:")[1].split()[0])


def test_a_writer_that_is_held_up_folds_the_reports_and_loses_no_change(daemon, cleanup):
    server = cleanup.enter_context(PhasedServer(BACKENDS))
    web = server.addresses
    others = [refused(number) for number in range(OTHERS)]
    daemon.start(service("web", *web, settings='rise = 1\nfall = 1\ncheck_options = { expect = "up" }')
                 + service("others", *others))
    daemon.wait_until(lambda: set(daemon.states("web")) == {"healthy"}, "every backend healthy")
    resident, peak = resident_kibibytes(daemon.pid), 0

    replies = [b"down" if phase % 2 == 0 else b"up" for phase in range(PHASES)]
    with stopped_thread(daemon.pid):  # The control loop, where the writer runs.
        for reply in replies:
            server.begin(reply)

            def checked_thrice():
                nonlocal peak
                peak = max(peak, resident_kibibytes(daemon.pid))
                return len(server.served) == BACKENDS and min(server.served.values()) >= 3

            wait_until(checked_thrice, f"every backend checked in the {reply} phase")

    caught_up = daemon.wait_for_event("the writer fell behind the checks, and folded")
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


def test_a_store_thread_that_is_itself_held_up_is_not_taken_for_a_reader_that_holds_the_writer_mutex(daemon):
    daemon.start(service("web", "127.0.0.1:1")).wait_for_states("web", "unhealthy")
    [store_thread] = threads_named(daemon.pid, "glanth-store")
    with stopped_thread(store_thread):
        stall = daemon.wait_for_event("state store commit has waited ", level="WARN")["message"]
    daemon.wait_for_event("state store commit went through after ", level="WARN")
    assert stall == ("state store commit has waited 1.0 s; no other process holds its writer mutex, so the commit "
                     f"itself has not returned, as on a slow or hung disk under {daemon.store_path}")
    daemon.stop()
