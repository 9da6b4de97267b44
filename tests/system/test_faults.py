"""The daemon when things go wrong around it: kills, exhausted resources, endless reloads, a split network.

`--fault-rounds` says how often faults are repeated. scripts/soak runs many rounds.
"""

import contextlib
import itertools
import math
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import dns.message
import dns.query
import pytest

from support.daemon import service
from support.disk import filled, small_disk
from support.metrics import scrape
from support.network import private_network
from support.peer import (
    SECRET, assigned_checkers, member_addresses, member_config, wait_for_live_members, wait_for_whole_group)
from support.plugins import plugin, plugin_pids
from support.ports import free_port
from support.programs import (
    GLANTH_CHECK, children, is_running, is_sanitized, open_descriptors, private_kibibytes, processor_seconds)
from support.scripted import read_until, stay_silent
from support.verdicts import HEALTHY, checked, toml_table, verdict, wait_for_verdict
from support.waiting import PATIENCE

RELOADS_PER_ROUND = 5
ROUNDS_PER_PARTITION = 20

AUDITOR = Path(__file__).parent / "support" / "store_auditor.py"
PROBES = ("tcp.probe", "tls.probe", "http.probe", "exec.probe", "redis.probe")

# On a busy machine this may happen to any check.
OUT_OF_TIME = re.compile("timeout|timed out|no answer to the TLS handshake")


@pytest.fixture
def rounds(request):
    return request.config.getoption("--fault-rounds")


def addresses(count, port=1):
    return [f"127.0.0.{number}:{port}" for number in range(1, count + 1)]


def flapping(name, check="coin"):
    """A service whose ten backends change their state at every other check."""
    toss = toml_table({"on_check": "answer(result='up' if os.urandom(1)[0] % 2 else 'down')"})
    return service(name, *addresses(10), check=check, settings=f"rise = 1\nfall = 1\ncheck_options = {toss}")


class Probes:
    """A healthy service for each kind of check, and the listeners that tell of them."""

    def __init__(self, tcp_server, authority, folder):
        def answer_http(connection):
            read_until(connection, b"\r\n\r\n")
            connection.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")

        self.dns_port, self.metrics_port = free_port(), free_port()
        self.ca_file = Path(shutil.copy(authority.ca_file, folder))
        self._web = tcp_server(answer_http).address
        self._tls = tcp_server(stay_silent, tls=authority.server.server_context()).address
        self._redis = tcp_server(lambda connection: connection.recv(99) and connection.send(b"+PONG\r\n")).address

    def config(self, every=1):
        return "".join([
            f'[dns]\nlisten = ["127.0.0.1:{self.dns_port}"]\nzone = "probe"\n',
            f'[metrics]\nlisten = ["127.0.0.1:{self.metrics_port}"]\n',
            plugin("redis", [GLANTH_CHECK, "redis"], env_pass=["UBSAN_OPTIONS"]),
            checked("tcp.probe", "tcp", self._web, every),
            checked("tls.probe", "tcp", self._tls, every, tls=True, ca_file=self.ca_file),
            checked("http.probe", "http", self._web, every),
            checked("exec.probe", "exec", self._web, every, command=["/bin/true"]),
            checked("redis.probe", "redis", self._redis, every),
        ])

    def resolve(self, transport=dns.query.udp):
        query = dns.message.make_query("tcp.probe", "A")
        reply = transport(query, "127.0.0.1", port=self.dns_port, timeout=PATIENCE)
        return [record.address for records in reply.answer for record in records]


@pytest.fixture
def probes(tcp_server, authority, tmp_path):
    return Probes(tcp_server, authority, tmp_path)


def wait_for_healthy_probes(daemon):
    for name in PROBES:
        wait_for_verdict(daemon, name, HEALTHY)


def assert_no_probe_was_blamed(daemon):
    falls = daemon.events(event="backend_state_changed", to="unhealthy")
    assert not [e for e in falls if e["service"] in PROBES and not OUT_OF_TIME.search(e["reason"])]


def assert_does_not_spin(daemon):
    """Measured over a second. A busy machine can only lower the share."""
    used, began = processor_seconds(daemon.pid), time.monotonic()
    time.sleep(1)
    assert processor_seconds(daemon.pid) - used < (time.monotonic() - began) / 2


@contextlib.contextmanager
def store_reader(daemon, *program):
    command = [sys.executable, *program, daemon.store_path]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as reader:
        assert reader.stdout.readline() == b"reading\n"
        yield reader


def test_kills_tear_no_record_and_lose_no_history(daemon, rounds):
    """Each round has one kill at work and one during the start. Both find the store open in a reader."""
    commands = service("commands", *addresses(3), check="exec", settings='check_options.command = ["/bin/true"]')
    daemon.start(plugin("coin") + commands + "".join(flapping(f"s{number}") for number in range(10)))
    with store_reader(daemon, AUDITOR) as auditor:
        start_time = 0
        for _ in range(rounds):
            time.sleep(random.uniform(0, 0.5))
            daemon.stop(signal.SIGKILL)

            daemon.launch()
            time.sleep(random.uniform(0, start_time))
            daemon.stop(signal.SIGKILL)
            assert not daemon.events(("state store", "discarding", "cannot"))

            began = time.monotonic()
            daemon.start()
            start_time = time.monotonic() - began
            daemon.wait_until(lambda: set(daemon.states("s0")) != {"unknown"}, "a stored change")
            assert not daemon.events(("state store", "discarding", "cannot"))
        changes, _ = auditor.communicate(timeout=PATIENCE)
    assert auditor.returncode == 0
    assert int(changes) > 0
    print(f"{2 * rounds} kills; the reader saw {int(changes)} sound changes of the store")


STUCK_READER = """
import lmdb, sys
transaction = lmdb.open(sys.argv[1], subdir=False, readonly=True).begin()
print("reading", flush=True)
sys.stdin.read()
"""


@contextlib.contextmanager
def full_map(daemon):
    """No page is used again while a reader holds an older snapshot."""
    with store_reader(daemon, "-c", STUCK_READER) as reader:
        yield
        reader.kill()
    daemon.wait_for_event("freed 1 store reader slot(s) left by processes that exited during a lookup")


def full_disk(daemon):
    return filled(daemon.store_path.parent)


@pytest.fixture
def daemon_on_small_disk(cleanup, tmp_path, new_daemon):
    disk = cleanup.enter_context(small_disk(tmp_path))
    daemon = new_daemon()
    daemon.store_path = disk / "state.mdb"
    return daemon


@pytest.mark.parametrize(("fault", "errors"), [
    (full_map, "MDB_MAP_FULL: Environment mapsize limit reached"),
    # The second is LMDB's word for a write that was cut short.
    (full_disk, ("No space left on device (os error 28)", "Input/output error (os error 5)")),
], ids=["map", "disk"])
def test_a_full_store_holds_up_nothing_else_and_catches_up(daemon_on_small_disk, probes, tcp_server, fault, errors):
    daemon, server = daemon_on_small_disk, tcp_server()
    config = f'[store]\npath = "{daemon.store_path}"\nmap_size = "1MiB"\n' + probes.config()
    config += service("web", server.address, settings='interval = "500ms"\ntimeout = "500ms"')
    wait_for_healthy_probes(daemon.start(config))
    daemon.wait_for_states("web", "healthy")

    with fault(daemon):
        daemon.reload(config + "".join(service(f"s{n}", *addresses(8), settings='interval = "1s"') for n in range(30)))
        failure = daemon.wait_for_event("state store commit failed, retrying at next heartbeat: ", level="ERROR")
        assert failure["message"].endswith(errors)
        passed_over = len(daemon.events())
        server.stop()
        daemon.wait_for_event(service="web", to="unhealthy", after=passed_over)
        assert_does_not_spin(daemon)
        assert scrape(probes.metrics_port)["glanth_store_commit_failures_total"] > 0
        assert probes.resolve() == ["127.0.0.1"]

    daemon.wait_for_states("s29", *["unhealthy"] * 8)
    daemon.wait_for_states("web", "unhealthy")
    assert daemon.record("hist/web")["backends"][server.address][-1]["to"] == "unhealthy"
    daemon.wait_for_heartbeat()
    assert_no_probe_was_blamed(daemon)


CROWD_OF_READERS = """
import lmdb, sys
store = lmdb.open(sys.argv[1], subdir=False, readonly=True, max_readers=1024)
transactions = [store.begin() for _ in range(1024)]
print("reading", flush=True)
"""


def test_a_full_disk_crashes_neither_a_start_nor_a_reader(daemon_on_small_disk):
    """LMDB maps its lock file, and to touch a page of it for which the disk has no room is a bus error."""
    daemon = daemon_on_small_disk
    with full_disk(daemon):
        daemon.launch(service("web", *addresses(1)))
        daemon.wait_for_exit(1)
    assert daemon.messages("cannot open state store")[0].endswith("No space left on device (os error 28)")

    daemon.start()
    with full_disk(daemon), store_reader(daemon, "-c", CROWD_OF_READERS):
        daemon.stop()
        daemon.launch()
        daemon.wait_for_event("glanth started")
    daemon.wait_for_states("web", "unhealthy")


@contextlib.contextmanager
def without_descriptors(pid):
    limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (3, limits[1]))
    yield
    with contextlib.suppress(ProcessLookupError):
        resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)


def test_exhausted_descriptors_are_blamed_on_no_backend(daemon, probes, cleanup):
    wait_for_healthy_probes(daemon.start(probes.config()))
    plugin_pid = plugin_pids(daemon, "redis")[-1]

    def is_excused(name):
        state, reason = verdict(daemon, name)
        # The CA file, read before the connection, may be what runs short first.
        return state == "unknown" and "too many open files" in reason.lower()

    with without_descriptors(daemon.pid), without_descriptors(plugin_pid):
        # Each listener has a client that it cannot accept, and the CA file has to be read again.
        for port in (probes.dns_port, probes.metrics_port):
            cleanup.enter_context(socket.create_connection(("127.0.0.1", port)))
        probes.ca_file.touch()
        for name in PROBES:
            daemon.wait_until(lambda: is_excused(name), f"{name} to be unknown")
        os.kill(plugin_pid, signal.SIGKILL)
        assert_does_not_spin(daemon)
        assert "Too many open files" in daemon.wait_for_event("plugin redis: cannot run")["message"]
        daemon.reload()
        assert daemon.events("reload rejected")
        assert probes.resolve() == ["127.0.0.1"]

    wait_for_healthy_probes(daemon)
    assert probes.resolve(dns.query.tcp) == ["127.0.0.1"]
    assert scrape(probes.metrics_port)['glanth_plugin_up{plugin="redis"}'] == 1
    assert_no_probe_was_blamed(daemon)


# Each follows a sound configuration, some of whose plugins the reload has to start and then to stop again.
MISTAKES = [
    "[services\n",
    service("wrong", "no address"),
    service("wrong", *addresses(1), check="redis", settings="check_options.no_such_option = 1"),
    plugin("wrong", ["/bin/false"]),
    plugin("wrong", ["/no/such/program"]),
    '[store]\npath = "/another/store"\n',
]


def random_services(step):
    """Names are never used twice, so that whatever is kept under a name shows as growth."""
    name = f"coin{step // 3}"
    slow = toml_table({"command": ["/bin/sleep", random.choice(["0", "600"])]})
    return "".join([
        plugin(name),
        flapping(f"flapping{step // 2}", name),
        service("commands", *random.sample(addresses(6), 3), check="exec", settings=f"check_options = {slow}"),
        *(service(f"s{step + n}", *random.sample(addresses(20), 10), check=random.choice(["tcp", "http"]))
          for n in range(10)),
    ])


def kill_a_plugin(daemon):
    """Spares that of the probes, whose restarts would soon come only twice a minute."""
    for child in children(daemon.pid):
        with contextlib.suppress(FileNotFoundError, ProcessLookupError):
            if b"obedient" in Path(f"/proc/{child}/cmdline").read_bytes():
                os.kill(child, signal.SIGKILL)


def reload_at_random(daemon, probes, step):
    """Every other configuration has a mistake, and one reload in three races with the death of a plugin."""
    mistake = MISTAKES[step // 2 % len(MISTAKES)] if step % 2 else ""
    daemon.configure(probes.config(every=0.5) + random_services(step) + mistake)
    daemon.clear_log()
    daemon.process.send_signal(signal.SIGHUP)
    if random.random() < 1 / 3:
        time.sleep(random.uniform(0, 0.05))
        kill_a_plugin(daemon)
    outcome = daemon.wait_for_event(("config reloaded", "reload rejected"))["message"]
    is_accepted = outcome.startswith("config reloaded")
    if mistake:
        assert not is_accepted
    elif not is_accepted:
        assert re.search("plugin (coin|exited)", " ".join(daemon.messages(level="ERROR"))), daemon.log()
    assert probes.resolve() == ["127.0.0.1"]
    assert scrape(probes.metrics_port)["glanth_store_commit_failures_total"] == 0
    assert_no_probe_was_blamed(daemon)
    return is_accepted


def test_reloads_leave_nothing_behind(daemon, probes, rounds):
    at_rest = probes.config(every=3600)
    wait_for_healthy_probes(daemon.start(at_rest))
    descriptors = open_descriptors(daemon.pid)

    steps, accepted, memory = itertools.count(), 0, []
    for _ in range(RELOADS_PER_ROUND):
        accepted += sum(reload_at_random(daemon, probes, next(steps)) for _ in range(rounds))
        daemon.reload(at_rest)
        daemon.wait_until(lambda: list(map(is_running, children(daemon.pid))) == [True], "one child, the plugin")
        daemon.wait_until(lambda: open_descriptors(daemon.pid) <= descriptors, f"{descriptors} descriptors")
        memory.append(private_kibibytes(daemon.pid))
    print(f"{next(steps)} reloads, {accepted} accepted; {descriptors} descriptors; KiB after each fifth: {memory}")
    # A sanitizer holds freed memory back, and reports leaks itself.
    assert is_sanitized() or memory[-1] < memory[1] + 1024


def test_a_partitioned_group_agrees_again(new_daemon, secret_file, cleanup, tmp_path, rounds):
    """The backend is down, except in the eyes of those who are cut off. One of them never learns better."""
    network = cleanup.enter_context(private_network(tmp_path))
    members, secret = member_addresses(5), secret_file(SECRET)
    sees_up = {member: tmp_path / f"up-at-{member}" for member in members}
    web = checked("web", "exec", "192.0.2.9:80", 1, command=["/bin/sh", "-c", "test -e $UP"], env_pass=["UP"])
    daemons = {member: new_daemon() for member in members}
    for member, daemon in daemons.items():
        daemon.start(member_config(member, members, secret) + web, wrapper=network.enter, env={"UP": sees_up[member]})
    wait_for_whole_group(daemons.values())
    checkers = assigned_checkers(daemons[members[0]])

    for _ in range(math.ceil(rounds / ROUNDS_PER_PARTITION)):
        few = random.sample(members, random.choice([1, 2]))
        hosts = "{" + ", ".join(member.partition(":")[0] for member in few) + "}"
        network.firewall(f"""table ip cut {{ chain input {{ type filter hook input priority 0;
            ip saddr {hosts} ip daddr != {hosts} drop; ip saddr != {hosts} ip daddr {hosts} drop; }}; }}""")
        for member in few:
            sees_up[member].touch()
        for member, daemon in daemons.items():
            wait_for_live_members(daemon, *((other in few) == (member in few) for other in members if other != member))
            daemon.wait_for_states("web", "healthy" if member in few else "unhealthy")

        network.firewall("delete table ip cut")
        dissenter, *persuaded = few
        for member in persuaded:
            sees_up[member].unlink()
        wait_for_whole_group(daemons.values())
        for daemon in daemons.values():
            daemon.wait_for_states("web", "unhealthy")
            daemon.wait_until(lambda: assigned_checkers(daemon) == checkers, "the same checkers as before")
        sees_up[dissenter].unlink()
