"""The grpc check, against a real gRPC server, and against scripted HTTP/2 frames."""

import concurrent.futures
import struct

import grpc
import pytest

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.ports import free_port
from support.scripted import read_exactly, stay_silent
from support.tool import TIMEOUT, UP, down

PROTOCOL = "grpc"
LONG_NAME = "n" * 200


def answer_health(request, context):
    replies = {
        b"": b"\x08\x01",
        b"\x0a\xc8\x01" + LONG_NAME.encode(): b"\x08\x02",
        b"\x0a\x04wide": b"\x08\x01\x12\xf0\xff\x03" + bytes(65520),
        b"\x0a\x04huge": bytes(1 << 20),
    }
    if request not in replies:
        context.abort(grpc.StatusCode.NOT_FOUND, "100% unknown: é ")
    return replies[request]


@pytest.fixture(scope="module")
def ports(authority):
    plain, tls = free_port(), free_port()
    methods = {"Check": grpc.unary_unary_rpc_method_handler(answer_health)}
    handler = grpc.method_handlers_generic_handler("grpc.health.v1.Health", methods)
    server = grpc.server(concurrent.futures.ThreadPoolExecutor(2), [handler])
    server.add_insecure_port(f"127.0.0.1:{plain}")
    pair = (authority.server.key.read_bytes(), authority.server.cert.read_bytes())
    server.add_secure_port(f"127.0.0.2:{tls}", grpc.ssl_server_credentials([pair]))
    server.start()
    yield plain, tls
    server.stop(None).wait()


def test_asks_a_real_server(tool, ports):
    port = ports[0]
    assert tool.check(port) == UP
    assert tool.check(port, service=LONG_NAME) == down("status: NOT_SERVING")
    assert tool.check(port, service="other") == down("grpc: 5 NOT_FOUND: 100% unknown: é ")
    assert tool.check(port, service="wide") == UP
    assert tool.check(port, service="huge") == down("query: reply too large")


def test_needs_h2_under_tls(tool, ports, authority, tcp_server):
    trusting = {"tls": True, "ca_file": authority.ca_file}
    assert tool.check(ports[1], ip="127.0.0.2", server_name=SERVER_NAME, **trusting) == UP
    without_alpn = tcp_server(stay_silent, tls=authority.server.server_context())
    assert tool.check(without_alpn.port, **trusting) == down("tls: server did not select h2 (ALPN)")


def test_reports_every_bad_option_in_order(tool):
    assert tool.validate(timeout=1, service="s" * 257, server_name="a") == [
        ("timeout", "unknown key"),
        ("service", "must be at most 256 bytes"),
        ("server_name", "requires tls = true"),
    ]


END_STREAM, END_HEADERS = 1, 4


def frame(kind, payload=b"", flags=0, stream=1):
    return struct.pack("!IBI", len(payload) << 8 | kind, flags, stream) + payload


def fields(pairs, flags=0):
    literals = (b"\0" + bytes([len(name)]) + name + bytes([len(value)]) + value for name, value in pairs.items())
    return frame(1, b"".join(literals), END_HEADERS | flags)


SETTINGS = frame(4, stream=0)
HEAD = {b":status": b"200", b"content-type": b"application/grpc+proto"}


def reply(body, trailers=None):
    return fields(HEAD) + frame(0, body) + fields(trailers or {b"grpc-status": b"0"}, END_STREAM)


def message(body):
    return struct.pack("!BI", 0, len(body)) + body


def goaway(last_stream, code, debug=b""):
    return frame(7, struct.pack("!II", last_stream, code) + debug, stream=0)


@pytest.mark.parametrize(
    "frames, reason",
    [
        (fields({b":status": b"103"}) + goaway(1, 0) + reply(message(b"\x08\x02\x15abcd\x08\x01")), None),
        (reply(message(b"")), "status: UNKNOWN"),
        (reply(message(b"\x08\x07")), "status: 7"),
        (reply(message(b"\x0b")), "query: malformed message"),
        (reply(message(b"\x08\x01")[:-1]), "query: malformed message"),
        (reply(b"\x01"), "query: compressed message"),
        (reply(b""), "query: no message"),
        (reply(b"", {b"other": b"0"}), "query: no grpc-status"),
        (reply(b"", {b"grpc-status": b"00"}), "grpc: 00 OK"),
        (reply(b"", {b"grpc-status": b"99", b"grpc-message": b"%zz%ff%4"}), "grpc: 99 UNKNOWN_CODE: %zz\ufffd%4"),
        (fields({b":status": b"404"}, END_STREAM), "query: HTTP status 404"),
        (fields({b":status": b"200"}, END_STREAM), "query: not a gRPC response (content-type )"),
        (frame(3, struct.pack("!I", 8)), "query: HTTP/2: stream error received: stream no longer needed"),
        (fields({b"no": b"status"}), "query: HTTP/2: stream error detected: unspecific protocol error detected"),
        (goaway(0, 99, b"why\n"), 'query: HTTP/2: connection error received: unknown reason (b"why\\n")'),
        (frame(6, b"short", stream=0), "query: HTTP/2: connection error detected: frame with invalid size"),
    ],
    ids=by_text,
)
def test_judges_what_a_scripted_server_sends(tool, tcp_server, frames, reason):
    def answer(connection):
        read_exactly(connection, 24)
        connection.sendall(SETTINGS + frames)
        stay_silent(connection)

    assert tool.check(tcp_server(answer).port)[1] == reason


def test_an_endless_reply_ends_with_the_time_out_and_its_connection(tool, tcp_server):
    def answer(connection):
        connection.sendall(SETTINGS + fields(HEAD))
        while True:
            connection.sendall(frame(0xFA, bytes(1000)) * 50)

    assert tool.check(tcp_server(answer).port, timeout=0.3) == TIMEOUT
    tool.wait_until_sockets_closed()
