"""When the running daemon checks its backends, and what it makes of the results."""

import itertools
import time

from support.daemon import service
from support.ports import free_address, free_port
from support.scripted import stay_silent

REFUSED = "Connection refused (os error 111)"


def test_a_backend_that_stops_and_returns(daemon, tcp_server):
    steady, unsteady = tcp_server(), tcp_server()
    daemon.start(service("web", steady.address, unsteady.address))
    daemon.wait_for_states("web", "healthy", "healthy")
    assert daemon.backends("web")[1]["latency_us"] is not None

    unsteady.stop()
    daemon.wait_for_states("web", "healthy", "unhealthy")
    assert daemon.backends("web")[1].items() >= {"reason": REFUSED, "latency_us": None}.items()

    tcp_server(port=unsteady.port)
    daemon.wait_for_states("web", "healthy", "healthy")
    # The log follows the store.
    daemon.wait_for_event(event="backend_state_changed", backend=unsteady.address, **{"from": "unhealthy"})

    changes = daemon.events(event="backend_state_changed", backend=unsteady.address)
    assert [(change["from"], change["to"], change["reason"]) for change in changes] == [
        ("unknown", "healthy", "-"),
        ("healthy", "unhealthy", REFUSED),
        ("unhealthy", "healthy", "-"),
    ]
    assert changes[0]["message"].endswith(" of web changed from unknown to healthy (check passed)")
    assert list(changes[1].items())[1:] == [
        ("level", "INFO"),
        ("message", f"backend {unsteady.address} of web changed from healthy to unhealthy ({REFUSED})"),
        ("event", "backend_state_changed"),
        ("service", "web"),
        ("backend", unsteady.address),
        ("from", "healthy"),
        ("to", "unhealthy"),
        ("reason", REFUSED),
        ("target", "glanth_daemon::schedule"),
    ]


def test_the_first_verdict_does_not_wait_for_the_interval(daemon, tcp_server):
    backend = tcp_server()
    settings = 'interval = "1h"\nrise = 3'
    daemon.start(service("web", backend.address, free_address(), settings=settings))
    daemon.wait_for_states("web", "healthy", "unhealthy")

    daemon.wait_until(lambda: backend.accepted >= 3)
    daemon.wait_for_heartbeat()
    assert backend.accepted == 3


def test_the_interval_is_counted_from_the_end_of_a_check_that_timed_out(daemon, tcp_server):
    settings = 'interval = "200ms"\ntimeout = "200ms"\njitter = "0%"\ncheck_options = {expect = "hello"}'
    backend = tcp_server(stay_silent)
    launched_at = time.monotonic()
    daemon.start(service("mute", backend.address, settings=settings))

    daemon.wait_until(lambda: backend.accepted >= 6)
    assert time.monotonic() - launched_at >= 5 * 0.4
    daemon.wait_for_states("mute", "unhealthy")
    assert daemon.backends("mute")[0]["reason"] == "timeout"


def test_results_that_change_nothing_reach_the_store_and_the_debug_log(daemon, tcp_server):
    backend = tcp_server()
    daemon.start('[log]\nformat = "json"\nlevel = "debug"\n' + service("web", backend.address))
    daemon.wait_for_states("web", "healthy")
    checked_at = daemon.backends("web")[0]["checked_at"]
    daemon.wait_until(lambda: daemon.backends("web")[0]["checked_at"] > checked_at)

    passed = daemon.wait_for_event("check of", level="DEBUG", service="web", backend=backend.address)
    assert passed["message"] == f"check of web {backend.address} passed in {passed['sample_us']} us"


def test_a_local_problem_makes_a_backend_unknown_and_never_unhealthy(daemon, tcp_server, authority, tmp_path):
    ca_file = tmp_path / "ca.pem"
    ca_file.write_bytes(authority.ca_file.read_bytes())
    options = f'check_options = {{tls = true, tls_verify = true, ca_file = "{ca_file}"}}'
    daemon.start(service("web", tcp_server().address, settings=options))
    daemon.wait_for_states("web", "unhealthy")

    ca_file.unlink()
    daemon.wait_for_states("web", "unknown")
    assert daemon.backends("web")[0]["reason"].startswith("ca_file: ")


def test_every_backend_of_many_gets_its_own_verdict(daemon, tcp_server):
    ports = [tcp_server(host="0.0.0.0").port, free_port()]
    addresses = [f"127.0.1.{host}:{port}" for host, port in itertools.product(range(1, 51), ports)]
    names = [f"s{number}" for number in range(5)]
    daemon.start("".join(service(name, *addresses, settings='interval = "1h"') for name in names))

    assert daemon.messages("glanth started") == [
        f"glanth started: 5 services, 500 backends, store {daemon.store_path}"]
    for name in names:
        daemon.wait_for_states(name, *["healthy", "unhealthy"] * 50)
