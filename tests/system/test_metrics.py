"""The metrics endpoint. tests/unit/daemon/metrics has the exact lines of the page."""

import contextlib
import socket
import subprocess
import threading
import time

import pytest

from support.daemon import Daemon, service
from support.metrics import fetch_page, scrape
from support.ports import free_port
from support.programs import GLANTH_CHECK
from support.scripted import closed_after_a_byte, read_to_end
from support.waiting import PATIENCE


def metrics(*addresses, keys=""):
    listen = ", ".join(f'"{address}"' for address in addresses)
    return f"[metrics]\nlisten = [{listen}]\n{keys}\n"


def exchange(port, request, host="127.0.0.1", source=None):
    with socket.create_connection((host, port), PATIENCE, source and (source, 0)) as connection:
        connection.sendall(request)
        return read_to_end(connection)


def refusal(status, body, extra=""):
    return (f"HTTP/1.1 {status}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {len(body) + 1}\r\n"
            f"{extra}Connection: close\r\n\r\n{body}\n").encode()


@pytest.fixture(scope="module")
def port(tmp_path_factory):
    number = free_port()
    with Daemon(tmp_path_factory.mktemp("metrics")) as daemon:
        daemon.start(metrics(f"127.0.0.1:{number}"))
        yield number


def test_promtool_accepts_a_page_with_every_family(daemon, tcp_server, secret_file):
    port, peer, absent = free_port(), free_port(), free_port()
    daemon.start(f"""site = "a"
        [dns]
        listen = ["127.0.0.1:{free_port()}"]
        [peers]
        listen = "127.0.0.1:{peer}"
        members = ["127.0.0.1:{peer}", "127.0.0.1:{absent}"]
        secret_file = "{secret_file("s" * 32)}"
        [plugins.redis]
        command = ["{GLANTH_CHECK}", "redis"]
        """ + metrics(f"127.0.0.1:{port}") + service("web", tcp_server().address, settings='balance = "fastest"'))
    daemon.wait_for_states("web", "healthy")

    page = fetch_page(port)
    assert page.count("# TYPE ") == 29
    verdict = subprocess.run(["promtool", "check", "metrics"], input=page, capture_output=True, text=True, check=False)
    assert (verdict.returncode, verdict.stderr) == (0, "")
    values = scrape(port)
    assert values['glanth_plugin_up{plugin="redis"}'] == 1
    assert values[f'glanth_peer_up{{peer="127.0.0.1:{absent}"}}'] == 0
    assert round(values["glanth_start_time_seconds"] * 1000) == int(daemon.store()["meta/started_at"])


def test_follows_the_checks_and_the_reloads(daemon, tcp_server):
    port, backend = free_port(), tcp_server()
    endpoint, web = metrics(f"127.0.0.1:{port}"), service("web", {"addr": backend.address, "drain": True})
    daemon.start(endpoint + web)
    assert daemon.messages("metrics on") == [f"metrics on 127.0.0.1:{port}"]

    def value(family, label):
        return scrape(port).get(f'glanth_backend_{family}{{service="web",backend="{backend.address}",{label}}}')

    daemon.wait_until(lambda: value("state", 'state="healthy"') == 1, "a drained backend's checked state")
    backend.stop()
    daemon.wait_until(lambda: value("state", 'state="unhealthy"') == 1)
    passed = value("checks_total", 'result="up"')
    assert passed >= 2

    daemon.reload(endpoint + web + f'[plugins.redis]\ncommand = ["{GLANTH_CHECK}", "redis"]\n')
    daemon.wait_until(lambda: 'glanth_plugin_up{plugin="redis"}' in scrape(port), "the new plugin")
    assert value("checks_total", 'result="up"') == passed

    daemon.reload(endpoint)
    daemon.reload(endpoint + web)
    daemon.wait_until(lambda: value("checks_total", 'result="up"') == 0, "the counters to start anew")
    assert "glanth_plugin" not in fetch_page(port)


def test_serves_one_page_to_one_method(port):
    longest = b"GET /metrics HTTP/1.1\r\nA:".ljust(8188, b"a") + b"\r\n\r\n"
    for request in b"GET /metrics?x=/ HTTP/1.0\r\n\r\n\xff", longest:
        head, _, page = exchange(port, request).partition(b"\r\n\r\n")
        assert head == (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                        b"Content-Length: %d\r\nConnection: close" % len(page))

    good = b"GET /metrics HTTP/1.1\r\n"
    for answer, heads in {
        refusal("404 Not Found", "not found"): [b"GET /metrics/ HTTP/1.1", b"POST /Metrics HTTP/1.1"],
        refusal("405 Method Not Allowed", "method not allowed", "Allow: GET\r\n"): [
            b"HEAD /metrics HTTP/1.1", b"get /metrics HTTP/1.1"],
        refusal("400 Bad Request", "bad request"): [
            b"", b"G3T /metrics HTTP/1.1", b" /metrics HTTP/1.1", b"GET  /metrics HTTP/1.1", b"GET metrics HTTP/1.1",
            b"GET /metrics", b"GET /metrics HTTP/2.0", b"GET /metrics HTTP/1.x", b"GET /metrics HTTP/1.10",
            good + b"A", good + b":a", good + b"A :a", good + b"A: \xff", longest[:-4] + b"a"],
    }.items():
        for head in heads:
            assert exchange(port, head + b"\r\n\r\n") == answer, head


def test_forbids_clients_outside_the_allow_list(daemon):
    plain, mapped = free_port(), free_port()
    daemon.start(metrics(f"127.0.0.1:{plain}", f"[::ffff:127.0.0.1]:{mapped}", f"[::1]:{plain}",
                         keys='allow = ["127.0.1.0/24"]'))
    forbidden = b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
    for port in plain, mapped:
        assert exchange(port, b"GET /metrics HTTP/1.1\r\n\r\n", source="127.0.1.9").startswith(b"HTTP/1.1 200 ")
        assert exchange(port, b"", source="127.0.2.9") == forbidden
    assert exchange(plain, b"", host="::1") == forbidden


def test_a_crowd_outside_the_allow_list_takes_no_place_from_those_inside(daemon, cleanup):
    port = free_port()
    daemon.start(metrics(f"127.0.0.1:{port}", keys='allow = ["127.0.0.1/32"]'))
    stop = threading.Event()
    opened = []

    def crowd():
        # Each stays open until the daemon has done with it, as a slow or hostile client's would.
        while not stop.is_set():
            with contextlib.suppress(OSError):
                opened.append(socket.create_connection(("127.0.0.1", port), PATIENCE, ("127.0.0.2", 0)))
            if len(opened) > 200:
                opened.pop(0).close()

    thread = threading.Thread(target=crowd, daemon=True)
    thread.start()
    cleanup.callback(thread.join)
    cleanup.callback(stop.set)
    daemon.wait_until(lambda: len(opened) > 100, "the crowd to gather")
    for _ in range(20):
        assert "glanth_build_info" in fetch_page(port)
    stop.set()
    forbidden = b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
    daemon.wait_until(lambda: exchange(port, b"", source="127.0.0.2") == forbidden, "the crowd's places to be free")


def test_slow_clients_fill_one_limit_for_all_addresses_and_lose_it_after_five_seconds(daemon, cleanup):
    port = free_port()
    daemon.start(metrics(f"127.0.0.1:{port}", f"[::1]:{port}"))
    began = time.monotonic()
    hosts = ["127.0.0.1", "::1"] * 9
    crowd = [cleanup.enter_context(socket.create_connection((host, port), PATIENCE)) for host in hosts]

    daemon.wait_until(lambda: closed_after_a_byte(crowd) == 2, "the two beyond the limit to be closed")
    daemon.wait_until(lambda: closed_after_a_byte(crowd) == len(crowd), "the others to be closed")
    assert time.monotonic() - began >= 5
    assert "glanth_build_info" in fetch_page(port, "::1")


def test_a_port_in_use_fails_the_start(daemon, tcp_server):
    address = tcp_server().address
    daemon.launch(metrics(address))
    daemon.wait_for_exit(1)
    (message,) = daemon.messages(level="ERROR")
    assert message.startswith(f"cannot start metrics server: cannot listen on {address} (tcp): Address already")
