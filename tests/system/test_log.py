"""Where the daemon's log goes when the reader of its standard error stops reading."""

import json
import os
import subprocess
import threading

from support.daemon import service
from support.clock import log_timestamp
from support.disk import filled, small_disk
from support.programs import GLANTH, is_writing_to_a_full_pipe, one_page_pipe

QUEUED_EVENTS = 4096
BACKENDS = 40


def launch_on_pipe(daemon, config):
    """Starts the daemon with standard error on a small pipe, and gives the end that nobody reads yet."""
    daemon.configure(config + '[log]\nformat = "json"\nlevel = "debug"\n')
    daemon.log_path.touch()
    read_end, write_end = one_page_pipe()
    daemon.process = subprocess.Popen(
        [GLANTH, "--config", daemon.config_path, "server"], stdin=subprocess.DEVNULL, stderr=write_end)
    os.close(write_end)
    return read_end


def wait_until_full(daemon):
    daemon.wait_until(lambda: is_writing_to_a_full_pipe(daemon.pid), "a write to the full pipe")


class Drain:
    """Reads the pipe from now on."""

    def __init__(self, fd):
        self.output = b""
        self._file = os.fdopen(fd, "rb", buffering=0)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while chunk := self._file.read(65536):
            self.output += chunk

    def events(self):
        return [json.loads(line) for line in self.output.split(b"\n")[:-1]]

    def messages(self):
        return [event["message"] for event in self.events()]

    def join(self):
        self._thread.join()
        self._file.close()


def test_a_log_reader_that_stops_reading_holds_up_no_check(daemon, tcp_server):
    servers = [tcp_server() for _ in range(BACKENDS)]
    dying = servers[0]
    config = service("dying", dying.address) + service("web", *(server.address for server in servers[1:]))
    unread = launch_on_pipe(daemon, config)
    wait_until_full(daemon)

    checked = [server.accepted for server in servers]
    daemon.wait_until(lambda: all(server.accepted > count for server, count in zip(servers, checked)),
                      "every backend checked again")
    dying.stop()
    daemon.wait_for_states("dying", "unhealthy")

    # Each passed check is a debug event, and more of them than the queue holds have found it full.
    checked = sum(server.accepted for server in servers)
    daemon.wait_until(lambda: sum(s.accepted for s in servers) > checked + QUEUED_EVENTS * 3 // 2, "checks")
    drain = Drain(unread)
    daemon.wait_until(lambda: "log events dropped" in drain.messages(), "the notice of dropped events")
    notice = drain.events()[drain.messages().index("log events dropped")]
    assert notice["level"] == "WARN" and notice["target"] == "glanth_daemon::log" and notice["count"] > 0

    daemon.stop()
    drain.join()
    assert "shutting down" in drain.messages()
    # The notice is dated when the reader has taken the events before it.
    times = [event["timestamp"] for event in drain.events() if event["message"] != "log events dropped"]
    assert times == sorted(times)


def test_a_log_reader_that_never_reads_again_does_not_hold_up_the_exit(daemon, tcp_server):
    unread = launch_on_pipe(daemon, service("web", *(tcp_server().address for _ in range(BACKENDS))))
    wait_until_full(daemon)
    daemon.stop()
    os.close(unread)


def test_a_full_disk_costs_the_log_whole_lines_and_counts_them(cleanup, tmp_path, daemon, tcp_server):
    servers = [tcp_server() for _ in range(4)]
    daemon.log_path = cleanup.enter_context(small_disk(tmp_path)) / "log"
    often = 'interval = "200ms"\ntimeout = "200ms"'
    daemon.start(service("web", *(server.address for server in servers), settings=often)
                 + '[log]\nlevel = "debug"\nformat = "json"\n')

    def checks():
        return sum(server.accepted for server in servers)

    with filled(daemon.log_path.parent):
        start, began = checks(), log_timestamp()
        daemon.wait_until(lambda: checks() > start + 100, "checks on the full disk")
        made, ended = checks() - start, log_timestamp()
    daemon.wait_for_event("log events dropped")
    daemon.stop()

    events = [json.loads(line) for line in daemon.log().split("\n")[:-1]]
    # The disk's last page took a few; each backend may have had a check in hand at either end.
    written = sum(event["message"].startswith("check of") and began <= event["timestamp"] <= ended for event in events)
    dropped = sum(event["count"] for event in events if event["message"] == "log events dropped")
    assert dropped >= made - written - len(servers)
