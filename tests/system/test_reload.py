"""What SIGHUP changes in a running daemon, what it leaves alone, and what it reports."""

import hashlib
import os
import signal
import subprocess
import time
from unittest.mock import ANY

import dns.message
import dns.query
import pytest

from support.borrowed import break_udp_listener
from support.daemon import service
from support.peer import SECRET, member_addresses, member_config
from support.plugins import plugin
from support.ports import free_address, free_port
from support.programs import GLANTH, GLANTH_CHECK
from support.verdicts import checked
from support.waiting import PATIENCE

AUDIT = "glanth_daemon::audit"
RARELY = 'interval = "1h"\n'


def transitions(daemon, name):
    events = daemon.events(event="backend_state_changed", service=name)
    return [(event["backend"], event["to"]) for event in events]


def audit_trail(events):
    """The values of each audit event, by name and in order, from its message on."""
    return [list(event.items())[2:-1] for event in events if event["target"] == AUDIT]


def audited(message, change, **fields):
    return [("message", f"reload: {message}"), ("change", change), *fields.items()]


def test_services_and_backends_come_go_and_change(daemon, tcp_server):
    kept, removed, added = sorted(tcp_server().address for _ in range(3))
    daemon.start(service("old", kept) + service("web", kept, removed))
    daemon.wait_for_states("web", "healthy", "healthy")

    events = daemon.reload(
        service("new", kept, added) + service("web", added, {"addr": kept, "weight": 5}, settings="rise = 1"))

    assert audit_trail(events) == [
        audited("service new added with 2 backends", "service_added", service="new", backends=2),
        audited("service old removed (had 1 backends)", "service_removed", service="old", backends=1),
        audited("rise of web was 2, now 1", "service_changed", service="web", field="rise",
                **{"from": "2", "to": "1"}),
        audited(f"weight of backend {kept} of web was 1, now 5", "backend_changed", service="web",
                backend=kept, field="weight", **{"from": "1", "to": "5"}),
        audited(f"backend {removed} removed from web", "backend_removed", service="web", backend=removed),
        audited(f"backend {added} added to web", "backend_added", service="web", backend=added),
    ]
    assert daemon.messages("config reloaded") == ["config reloaded: 2 services, 4 backends"]
    daemon.wait_for_states("new", "healthy", "healthy")
    daemon.wait_for_states("web", "healthy", "healthy")
    assert [(each["id"], each["weight"]) for each in daemon.backends("web")] == [(added, 1), (kept, 5)]
    assert not {"svc/old", "hist/old"} & daemon.store().keys()
    assert sorted(transitions(daemon, "web")) == [(kept, "healthy"), (removed, "healthy"), (added, "healthy")]


def test_only_a_new_check_definition_starts_a_backend_over(daemon, tcp_server):
    backend = tcp_server(lambda connection: connection.sendall(b"hello"))

    def web(timeout, expect):
        settings = f'{RARELY}timeout = "{timeout}"\ncheck_options = {{expect = "{expect}"}}'
        return service("web", backend.address, settings=settings)

    def definition_changed(suffix, resets_state):
        return audited(f"check definition of web changed{suffix}", "check_definition_changed", service="web",
                       digest_from=ANY, digest_to=ANY, resets_state=resets_state)

    daemon.start(web("30s", "hello"))
    daemon.wait_for_states("web", "healthy")
    assert audit_trail(daemon.reload()) == []
    assert audit_trail(daemon.reload(web("40s", "hello")))[1:] == [definition_changed("", False)]

    events = daemon.reload(web("40s", "goodbye"))
    assert audit_trail(events) == [definition_changed("; its backends start over from unknown", True)]
    daemon.wait_for_states("web", "unhealthy")
    daemon.wait_for_event(event="backend_state_changed", to="unhealthy")  # The log follows the store.
    assert daemon.events(event="backend_state_changed")[-1]["from"] == "unknown"
    assert backend.accepted == 2 + 3, "rise and fall checks, and none for the reloads between"


# In a group, a backend's task waits for either its next cycle or a peer's request to check it at once.
@pytest.mark.parametrize("in_a_group", [False, True], ids=["alone", "in_a_group"])
def test_a_shorter_interval_cuts_the_pending_wait_short(daemon, tcp_server, secret_file, in_a_group):
    backend = tcp_server()
    group = ""
    if in_a_group:
        members = member_addresses(2)  # The other is never started.
        group = member_config(members[0], members, secret_file(SECRET))
    daemon.start(group + service("web", backend.address, settings=RARELY))
    daemon.wait_for_states("web", "healthy")
    backend.stop()

    daemon.reload(group + service("web", backend.address))
    daemon.wait_for_states("web", "unhealthy")
    daemon.wait_for_event(event="backend_state_changed", to="unhealthy")  # The log follows the store.
    assert daemon.events(event="backend_state_changed")[-1]["from"] == "healthy"


@pytest.mark.parametrize("change, problem", [
    ("colour = 1\n", "colour: unknown key"),
    ('[log]\nformat = "text"\n', "log.format: log format settings require restart"),
    ('[store]\npath = "/nonexistent/state.mdb"\n', "store: store settings require restart"),
])
def test_a_rejected_reload_changes_nothing(daemon, tcp_server, change, problem):
    backend = tcp_server()
    running = service("web", backend.address)
    daemon.start(running)
    daemon.wait_for_states("web", "healthy")

    events = daemon.reload(change + service("other", backend.address))
    assert [(event["level"], event["message"]) for event in events] == [
        ("INFO", f"config file read: {daemon.config_path}"),
        ("ERROR", f"invalid config {daemon.config_path}: 1 error(s)"),
        ("ERROR", problem),
        ("ERROR", "reload rejected; keeping the previous config"),
    ]
    assert events[0]["sha256"] == hashlib.sha256(daemon.config_path.read_bytes()).hexdigest()

    backend.stop()
    daemon.wait_for_states("web", "unhealthy")
    assert "svc/other" not in daemon.store()
    assert audit_trail(daemon.reload(running)) == []


def test_dns_knows_the_services_by_the_time_that_the_log_announces_them(daemon):
    port = free_port()

    def configure(prefix):
        services = (service(f"{prefix}{number}.svc.glanth", "127.0.0.1:1", settings=RARELY) for number in range(2000))
        daemon.configure(f'[dns]\nlisten = ["127.0.0.1:{port}"]\n' + "".join(services))

    def rcode_after(announcement, name):
        query = dns.message.make_query(name, "AAAA")
        assert any(announcement in line for line in daemon.process.stderr)
        return dns.query.udp(query, "127.0.0.1", port=port, timeout=PATIENCE).rcode().name

    configure("old")
    daemon.log_path.touch()
    daemon.process = subprocess.Popen([GLANTH, "--config", daemon.config_path, "server"], stderr=subprocess.PIPE,
                                      text=True, env=os.environ | {"GLANTH_LOG": "glanth_daemon::cli=info"})
    assert rcode_after("glanth started", "old0.svc.glanth") == "NOERROR"
    configure("new")
    daemon.process.send_signal(signal.SIGHUP)
    assert rcode_after("config reloaded", "new0.svc.glanth") == "NOERROR"


def log_table(level):
    return f'[log]\nformat = "json"\nlevel = "{level}"\n'


def test_the_log_level_follows_the_configuration(daemon, tcp_server):
    web = service("web", tcp_server().address)
    daemon.start(web)
    daemon.wait_for_states("web", "healthy")
    # The store can show the change before the log does, which a queue writes.
    daemon.wait_for_event(event="backend_state_changed", to="healthy")
    before = len(daemon.events())

    daemon.reload(web + log_table("debug"))
    daemon.wait_for_event("check of web")
    daemon.wait_for_event("config file read", after=before)
    assert daemon.messages(after=before, level="INFO") == [
        "log level set to debug",
        "config reloaded: 1 services, 1 backends",
        f"config file read: {daemon.config_path}",
    ]


def test_the_filter_of_the_environment_outlasts_a_new_log_level(daemon):
    daemon.start(log_table("error"), env={"GLANTH_LOG": "info"})
    warning, reloaded, *_ = daemon.reload(log_table("warn"))
    assert warning["level"] == "WARN" and warning["message"].count("GLANTH_LOG") == 2
    assert reloaded["message"].startswith("config reloaded")


def test_the_last_of_a_burst_of_signals_is_not_lost(daemon):
    daemon.start("")
    address = free_address()
    for number in range(200):
        daemon.configure(service(f"s{number}", address))
        daemon.process.send_signal(signal.SIGHUP)

    daemon.wait_for_states("s199", "unhealthy")
    assert [key for key in daemon.store() if key.startswith("svc/")] == ["svc/s199"]


def hang_a_reload(daemon, tcp_server, slow_mount, config=""):
    """Starts a daemon whose service is in an include file, and a reload that hangs on reading it."""
    server = tcp_server()
    included = slow_mount.write("conf.d/web.toml", service("web", server.address))
    daemon.start(f'include_dir = "{included.parent}"\n{config}')
    daemon.wait_for_states("web", "healthy")
    slow_mount.slow("read", "conf.d/web.toml")
    daemon.process.send_signal(signal.SIGHUP)
    slow_mount.wait_reached("read", "conf.d/web.toml")
    return server


def test_a_load_that_hangs_fails_in_time_and_costs_the_next_reload_nothing(daemon, tcp_server, slow_mount):
    server = hang_a_reload(daemon, tcp_server, slow_mount)
    server.stop()
    daemon.wait_for_states("web", "unhealthy")
    daemon.wait_for_heartbeat()
    # It waits until the load is given up, and then has one of its own.
    daemon.process.send_signal(signal.SIGHUP)

    daemon.wait_until(lambda: daemon.messages("reload rejected"), "the load to be given up", timeout=2 * PATIENCE)
    unfinished = f"config {daemon.config_path} not loaded: read not done after 60s; is a file on a file system that hangs?"
    assert daemon.messages(level="ERROR")[-2:] == [unfinished, "reload rejected; keeping the previous config"]
    slow_mount.wait_reached("read", "conf.d/web.toml", count=2)
    slow_mount.release()
    daemon.wait_for_event("config reloaded")


def test_a_load_that_hangs_holds_up_no_other_event(daemon, tcp_server, slow_mount, cleanup):
    hang_a_reload(daemon, tcp_server, slow_mount, f'[dns]\nlisten = ["127.0.0.1:{free_port()}"]\n')
    break_udp_listener(daemon.pid, cleanup)
    daemon.wait_until(lambda: daemon.store().get("meta/heartbeat") == "0", "the last commit")
    assert daemon.messages()[-1] == "shutting down"
    # A thread in a call that the file system has taken cannot end, nor can the process, until it answers.
    slow_mount.release()
    daemon.wait_for_exit(70)


def files_that_hang(slow_mount, authority):
    """A configuration that names a file of each kind that a load looks at, on the mount, and those files."""
    listen, other = member_addresses(2)
    files = {
        "peers.secret_file": slow_mount.write("secret", SECRET, 0o600),
        "password_file": slow_mount.write("password", "shared\n", 0o600),
        "ca_file": slow_mount.write("ca.pem", authority.ca_file.read_bytes()),
        "command": slow_mount.write("probe", "#!/bin/sh\nexit 0\n", 0o755),
    }
    config = (member_config(listen, [listen, other], files["peers.secret_file"]) + plugin("redis", [GLANTH_CHECK, "redis"])
              + checked("db", "redis", free_address(), password_file=files["password_file"])
              + checked("web", "tcp", free_address(), tls=True, ca_file=files["ca_file"])
              + checked("probe", "exec", free_address(), command=[str(files["command"])]))
    return config, files


def late(option, path):
    return f"{option}: {path}: not read within 2000ms; is its file system hung?"


def test_a_reload_goes_on_past_the_files_that_hang_and_names_them(daemon, slow_mount, authority):
    config, files = files_that_hang(slow_mount, authority)
    daemon.start(config)
    for path in files.values():
        slow_mount.slow("getattr", path.name)
    events = daemon.reload(config + service("added", free_address()))
    assert "config reloaded: 4 services, 4 backends" in [event["message"] for event in events]
    warned = [event["message"] for event in events if event["level"] == "WARN"]
    assert [message for message in warned if "not read within" in message] == [
        late("password_file", files["password_file"]) + "; used by db",
        late("command", files["command"]) + "; used by probe",
        late("ca_file", files["ca_file"]) + "; used by web",
        late("peers.secret_file", files["peers.secret_file"]) + "; the peers keep the secret that they have",
    ]
    slow_mount.release()


def test_many_files_that_hang_cost_a_reload_one_wait(daemon, slow_mount):
    """Each file is looked at apart, so that the looks hang together rather than one after another."""
    kinds = {
        "command": lambda name: {"check": "exec", "command": [str(slow_mount.write(name, "#!/bin/sh\n", 0o755))]},
        "password_file": lambda name: {"check": "redis", "password_file": slow_mount.write(name, "shared\n", 0o600)},
    }
    files = [(option, f"{option}-{i}") for option in kinds for i in range(50)]
    config = plugin("redis", [GLANTH_CHECK, "redis"]) + "".join(
        checked(name.replace("_", "-"), options.pop("check"), free_address(), **options)
        for option, name in files for options in [kinds[option](name)])
    daemon.start(config)
    for _, name in files:
        slow_mount.slow("getattr", name)
    began = time.monotonic()
    events = daemon.reload(config + service("added", free_address()))
    took = time.monotonic() - began
    assert "config reloaded: 101 services, 101 backends" in [event["message"] for event in events]
    late = [event for event in events if event["level"] == "WARN" and "not read within" in event["message"]]
    assert len(late) == len(files)
    # Far less than a wait for each of them, which would pass the load's own bound.
    assert took < 15, took
    slow_mount.release()


def test_files_that_answer_slowly_cost_a_reload_about_the_slowest_of_them(daemon, slow_mount, authority):
    """Each file answers within a second, and their sum would pass the load's bound of 60 s: every look begins
    before any is waited for, and what it found serves every later wait of the load."""
    ca = authority.ca_file.read_bytes()
    kinds = {
        "tls": lambda name: {"check": "tcp", "tls": True, "ca_file": slow_mount.write(name, ca)},
        "https": lambda name: {"check": "http", "scheme": "https", "ca_file": slow_mount.write(name, ca)},
        "command": lambda name: {"check": "exec", "command": [str(slow_mount.write(name, "#!/bin/sh\n", 0o755))]},
        "password_file": lambda name: {"check": "redis", "password_file": slow_mount.write(name, "shared\n", 0o600)},
    }
    counts = {"tls": 50, "https": 50, "command": 100, "password_file": 100}
    # Each in a folder of its own, as the mount answers the lookups of one folder one at a time.
    files = [(kind, f"{kind}-{i}", f"{kind}-{i}/file") for kind, count in counts.items() for i in range(count)]
    config = plugin("redis", [GLANTH_CHECK, "redis"]) + "".join(
        checked(name.replace("_", "-"), options.pop("check"), free_address(), **options)
        for kind, name, path in files for options in [kinds[kind](path)])
    daemon.start(config)
    for _, _, path in files:
        slow_mount.slow("getattr", path, 0.5)
    events = daemon.reload(config + service("added", free_address()))
    assert "config reloaded: 301 services, 301 backends" in [event["message"] for event in events]
    slow_mount.release()
