"""The quic check, against Caddy and ngtcp2's server, and through scripted UDP servers and a relay."""

import os
import signal
import socket
import threading

import pytest

from support.certificates import SERVER_NAME
from support.ports import accepts_connections, free_port
from support.scripted import stay_silent
from support.servers import running
from support.tool import TIMEOUT, UP, down, error
from support.waiting import wait_until

PROTOCOL = "quic"

CONFIGURATION = """
{{
  admin off
  auto_https off
  ocsp_stapling off
  default_sni {name}
}}
:{port} {{
  bind 127.0.0.1
  tls {cert} {key}
  route /hints {{
    header Link "</style.css>; rel=preload"
    respond 103
    respond "after the hints" 202
  }}
  route /hang {{
    reverse_proxy 127.0.0.1:{upstream}
  }}
  respond /echo "{{http.request.hostport}} {{http.request.header.User-Agent}} {{http.request.uri}}"
  route /files/* {{
    file_server {{
      root {folder}
    }}
  }}
  respond /gone 404
}}
"""


@pytest.fixture(scope="module")
def upstream_port():
    return free_port()


@pytest.fixture(scope="module")
def caddy(tmp_path_factory, authority, upstream_port):
    folder = tmp_path_factory.mktemp("caddy")
    (folder / "files").mkdir()
    (folder / "files" / "long").write_text("a" * 63 + "é" + "b" * 65000 + "early" + "c" * 300000 + "late")
    port = free_port()
    cert, key = authority.server
    config = folder / "Caddyfile"
    place = {"name": SERVER_NAME, "port": port, "upstream": upstream_port}
    config.write_text(CONFIGURATION.format(**place, cert=cert, key=key, folder=folder))
    with running(["caddy", "run", "--config", config], lambda: accepts_connections(port), env={"HOME": folder}):
        yield port


@pytest.fixture
def check(tool, caddy, authority):
    return lambda port=caddy, **options: tool.check(port, **{"ca_file": authority.ca_file, **options})


def test_completes_a_verified_handshake(check, tool, caddy):
    assert check() == UP
    assert check(alpn=["other", "h3"], server_name=SERVER_NAME) == UP
    assert check(alpn=["other"]) == down("tls: no application protocol (ALPN)")
    assert tool.check(caddy)[1].startswith("tls: invalid peer certificate: ")
    assert tool.check(caddy, tls_verify=False) == UP
    for too_much in (["h3"] * 9, ["h3", "x" * 32]):
        assert check(alpn=too_much) == error("tls: cannot offer more than 8 ALPN names, or one of more than 31 bytes")
    tool.wait_until_sockets_closed(kept=1)


def test_judges_status_and_body(check, caddy):
    echoed = f"127.0.0.1:{caddy} glanth-check/0.8.1 /echo?a=%7e"
    assert check(http3=True, path="/echo?a=%7e", expect_body="no") == down(f'expect_body: got "{echoed}"')
    assert check(http3=True, path="/echo?" + "q" * 60000, server_name=SERVER_NAME, expect_body=f"{SERVER_NAME} ") == UP
    assert check(http3=True, path="/echo", host_header="other.test:1", expect_body="other.test:1 ") == UP
    assert check(http3=True, path="/gone") == down("unexpected status 404")
    assert check(http3=True, path="/gone", expect_status=[200, "400-404"]) == UP
    assert check(http3=True, path="/hints", expect_status=[202], expect_body="after") == UP
    assert check(http3=True, path="/files/long", expect_body="early") == UP
    assert check(http3=True, path="/files/long", expect_body="late") == down(f'expect_body: got "{"a" * 63}\ufffd"')


def test_a_time_out_closes_the_connection(check, tcp_server, upstream_port):
    cancelled = threading.Event()

    def hang(connection):
        stay_silent(connection)
        cancelled.set()

    upstream = tcp_server(hang, port=upstream_port)
    wait_until(lambda: check(http3=True, path="/hang", timeout=1) == TIMEOUT and upstream.accepted, "a hung request")
    # Well before the idle time-out would have done it.
    assert cancelled.wait(20)


def test_survives_loss_and_junk(check, caddy, udp_server):
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.connect(("127.0.0.1", caddy))
    server.settimeout(0.05)

    def relay(request):
        yield from (b"", b"\x40", os.urandom(30), b"\x40" + os.urandom(1200))
        if len(lossy.requests) == 1:
            return
        server.send(request)
        try:
            while True:
                yield server.recv(65535)
        except TimeoutError:
            return

    with server:
        lossy = udp_server(relay)
        assert check(lossy.port, http3=True, path="/echo") == UP
        lossy.stop()


@pytest.fixture
def ngtcp2(cleanup, tmp_path, authority):
    """Starts a server with further arguments. A client that comes too early just sends again."""

    def start(*arguments):
        port = free_port()
        cert, key = authority.server
        command = ["gtlsserver", "-d", tmp_path, *arguments, "127.0.0.1", port, key, cert]
        return port, cleanup.enter_context(running(command, lambda: True))

    return start


def test_follows_a_retry(check, ngtcp2, tmp_path):
    (tmp_path / "index.html").write_text("welcome")
    port, _ = ngtcp2("--validate-addr")
    assert check(port, http3=True, expect_body="welcome") == UP


def test_names_a_close_by_the_server(tool, ngtcp2):
    port, server = ngtcp2("--max-streams-bidi=0")
    tool.start_check(port, http3=True, tls_verify=False)
    wait_until(lambda: "HANDSHAKE_DONE" in server.output(), "the handshake")
    server.send_signal(signal.SIGINT)
    assert tool.receive()["reason"] == "quic: closed by peer: 0"


def test_names_a_server_without_version_1(check, udp_server):
    def refuse(initial):
        theirs, ours = initial[5:22], initial[22:39]
        yield b"\x80" + bytes(4) + ours + theirs + b"\x1a\x2a\x3a\x4a"

    assert check(udp_server(refuse).port) == down("quic: version negotiation failed")
    assert check(udp_server().port, timeout=0.2) == TIMEOUT
    assert check(0) == error("quic: invalid remote address: 127.0.0.1:0")


def test_reports_every_bad_option_in_order(tool):
    assert tool.validate(tls=True, alpn=[], path=5) == [
        ("tls", "unknown key"),
        ("alpn", "must be a non-empty array"),
        ("path", "requires http3 = true"),
    ]
    bad = {"path": "/a#b", "host_header": "a:1:2", "expect_status": ["200 "], "expect_body": ""}
    assert tool.validate(http3=True, alpn=["h2"], **bad) == [
        ("http3", 'requires "h3" in alpn'),
        ("path", "must be a URL path without spaces, control characters or #"),
        ("host_header", "must be a host with an optional port, 1 to 256 bytes"),
        ("expect_status", "must be a status code from 100 to 599 or a range lo-hi"),
        ("expect_body", "must be 1 to 16384 bytes"),
    ]
    assert tool.validate(http3=True, path='/"é?`', host_header="[fe80::1%25a]:443", expect_status=["+204"]) == []
