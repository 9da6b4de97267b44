"""What the daemon publishes vouches that its checks are current: a thread that stops turning makes it stale."""

import time

import dns.message
import dns.query
import dns.rcode

from support.daemon import service
from support.ports import free_address, free_port
from support.programs import outcome
from support.stopped_thread import stopped_thread, threads_named
from support.waiting import PATIENCE

DEFAULTS = '[defaults]\ninterval = "100ms"\ntimeout = "100ms"\nrise = 1\nfall = 1\n'


def config(port, *services):
    return f'[dns]\nlisten = ["127.0.0.1:{port}"]\nzone = "z.test"\n' + DEFAULTS + "".join(services)


def answers(port, name):
    """The address, or the response code."""
    reply = dns.query.udp(dns.message.make_query(name, "A"), "127.0.0.1", port=port, timeout=PATIENCE)
    return reply.answer[0][0].address if reply.answer else dns.rcode.to_text(reply.rcode())


def liveness(daemon):
    return daemon.run("status").stdout.splitlines()[1].split(",")[0]


def test_a_check_loop_that_stops_turning_stops_the_heartbeat(daemon, tcp_server):
    port, up = free_port(), tcp_server()
    daemon.start(config(port, service("web.z.test", up.address, settings='on_all_down = "closed"')))
    daemon.wait_for_states("web.z.test", "healthy")
    assert liveness(daemon) == "daemon: running"
    (checks,) = threads_named(daemon.pid, "glanth-checks")
    # Stopped shortly before a heartbeat is due, when the loop's last turn is recent: still, that heartbeat
    # must not vouch for a moment after the stop.
    daemon.wait_for_heartbeat()
    time.sleep(max(0.0, int(daemon.store()["meta/heartbeat"]) / 1000 + 0.7 - time.time()))

    with stopped_thread(checks):
        stopped_at_ms = time.time() * 1000
        daemon.wait_until(lambda: liveness(daemon) == "daemon: stale", "the store to turn stale")
        assert int(daemon.store()["meta/heartbeat"]) <= stopped_at_ms
        status, output, error = outcome(daemon.run("lookup", "web.z.test"))
        assert (status, output) == (1, "")
        assert error.startswith("ALL_DOWN: service web.z.test: the store is stale")
        assert answers(port, "web.z.test") == "SERVFAIL"
        (stalled,) = daemon.events("check loop thread")
        assert stalled["thread"] == checks

    daemon.wait_until(lambda: liveness(daemon) == "daemon: running", "the heartbeat to go on")
    assert daemon.run("lookup", "web.z.test").stdout == up.address + "\n"
    assert answers(port, "web.z.test") == "127.0.0.1"
    daemon.wait_for_event(f"check loop thread {checks} turns again")


def test_dns_answers_from_a_view_that_is_no_longer_current_as_a_client_from_a_stale_store(daemon, tcp_server):
    port, up, down = free_port(), tcp_server(host="127.0.0.2"), free_address()
    daemon.start(config(port,
                        service("closed.z.test", up.address, settings='on_all_down = "closed"'),
                        service("open.z.test", up.address, down)))
    daemon.wait_for_states("closed.z.test", "healthy")
    daemon.wait_for_states("open.z.test", "healthy", "unhealthy")
    assert answers(port, "closed.z.test") == "127.0.0.2"
    assert {answers(port, "open.z.test") for _ in range(4)} == {"127.0.0.2"}

    with stopped_thread(daemon.pid):  # The control loop, where the writer runs.
        daemon.wait_until(lambda: answers(port, "closed.z.test") == "SERVFAIL", "DNS to find its view stale")
        # Without health every backend of an `open` service may be chosen, as a client would.
        assert {answers(port, "open.z.test") for _ in range(4)} == {"127.0.0.2", "127.0.0.1"}

    daemon.wait_until(lambda: answers(port, "closed.z.test") == "127.0.0.2", "DNS to trust its view again")
    assert {answers(port, "open.z.test") for _ in range(4)} == {"127.0.0.2"}
