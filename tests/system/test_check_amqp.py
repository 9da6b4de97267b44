"""The amqp check, against RabbitMQ and against scripted brokers for the bytes sent and for hostile frames."""

import json
import os
import queue
import socket
import struct

import pytest

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.network import private_network
from support.scripted import read_exactly, read_to_end, stay_silent
from support.servers import running
from support.tool import TIMEOUT, UP, Tool, down, error
from support.waiting import PATIENCE, wait_until

PROTOCOL = "amqp"

PORT, TLS_PORT, EPMD_PORT = 5672, 5671, 4369

CONFIGURATION = """
listeners.tcp.default = {port}
listeners.ssl.default = {tls_port}
ssl_options.certfile = {cert}
ssl_options.keyfile = {key}
load_definitions = {folder}/definitions.json
"""

DEFINITIONS = {
    "users": [{"name": "probe", "password": "hunter2", "tags": ""}],
    "vhosts": [{"name": name} for name in ("/", "open", "closed")],
    "permissions": [
        {"user": "probe", "vhost": name, "configure": "", "write": "", "read": ""} for name in ("/", "open")
    ],
}


# As on a system that debootstrap made, which has no /etc/hosts.
WITHOUT_HOSTS = [
    "unshare", "--mount", "sh", "-c", '{ ! [ -e /etc/hosts ] || mount --bind /dev/null /etc/hosts; } && exec "$0" "$@"'
]


@pytest.fixture(scope="module")
def rabbitmq(tmp_path_factory, authority):
    """A tool in the network of a broker, and that broker."""
    folder = tmp_path_factory.mktemp("rabbitmq")
    (folder / "definitions.json").write_text(json.dumps(DEFINITIONS))
    (folder / "rabbitmq.conf").write_text(
        CONFIGURATION.format(port=PORT, tls_port=TLS_PORT, folder=folder, **authority.server._asdict())
    )
    environment = {
        "PATH": os.environ["PATH"],
        "HOME": folder,
        # A long name may be an address, which needs no /etc/hosts.
        "RABBITMQ_USE_LONGNAME": "true",
        "RABBITMQ_NODENAME": "rabbit@127.0.0.1",
        "RABBITMQ_CONFIG_FILE": folder / "rabbitmq.conf",
        "RABBITMQ_ENABLED_PLUGINS_FILE": folder / "plugins",
        "RABBITMQ_MNESIA_BASE": folder,
        "RABBITMQ_LOG_BASE": folder,
        "RABBITMQ_LOGS": "-",
        "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS": "+S 2 +sbwt none +sbwtdcpu none +sbwtdio none",
    }
    with (
        private_network(folder) as network,
        running([*network.enter, "epmd"], lambda: network.listens_on(EPMD_PORT)),
        running(
            [*network.enter, *WITHOUT_HOSTS, "/usr/lib/rabbitmq/bin/rabbitmq-server"],
            lambda: network.listens_on(PORT) and network.listens_on(TLS_PORT),
            patience=5 * PATIENCE,
            env=environment,
            cwd=folder,
        ) as broker,
        Tool(PROTOCOL, prefix=network.enter) as tool,
    ):
        yield tool, broker


@pytest.fixture
def login(secret_file):
    return {"user": "probe", "password_file": secret_file("hunter2\n")}


def test_opens_a_virtual_host_and_closes_politely(rabbitmq, login, secret_file):
    tool, broker = rabbitmq
    assert tool.check(PORT, **login) == UP
    wait_until(lambda: "closing AMQP connection" in broker.output(), "the broker to log the close")
    assert "unexpectedly" not in broker.output()

    assert tool.check(PORT, vhost="open", **login) == UP
    assert tool.check(PORT, vhost="closed", **login)[1].startswith("vhost: 530 NOT_ALLOWED")
    assert tool.check(PORT, user="probe", password_file=secret_file("x"))[1].startswith("auth: 403 ACCESS_REFUSED")


def test_verifies_the_broker_under_tls(rabbitmq, login, authority):
    tool, _ = rabbitmq
    options = {"ip": "127.0.0.2", "tls": True, "ca_file": authority.ca_file, **login}
    assert tool.check(TLS_PORT, server_name=SERVER_NAME, **options) == UP
    assert tool.check(TLS_PORT, **options)[1].startswith("tls: invalid peer certificate: ")


def sized(data):
    return struct.pack("!I", len(data)) + data


def frame(kind, payload):
    return bytes([kind, 0, 0]) + sized(payload) + b"\xce"


def method(method_id, arguments=b"", class_id=10):
    return frame(1, struct.pack("!HH", class_id, method_id) + arguments)


def start(mechanisms=b"AMQPLAIN PLAIN"):
    return method(10, b"\0\x09" + sized(b"") + sized(mechanisms) + sized(b"en_US"))


def tune(frame_max=0):
    return method(30, struct.pack("!HIH", 7, frame_max, 60))


HEARTBEAT = frame(8, b"")


def opened(frame_max):
    return method(31, struct.pack("!HIH", 7, frame_max, 0)) + method(40, b"\1/\0\0")


@pytest.mark.parametrize(
    "frames, verdict, ending",
    [
        (tune() + HEARTBEAT + method(41), UP, opened(131072) + method(50, b"\0\xc8" + bytes(5))),
        (tune(4096) + method(50, b"\2\x12\2n\xff"), down("vhost: 530 n\ufffd"), opened(4096) + method(51)),
    ],
    ids=["opened", "refused"],
)
def test_tunes_and_closes_without_waiting_for_ever(tool, tcp_server, login, frames, verdict, ending):
    received = queue.Queue()

    def broker(connection):
        connection.sendall(HEARTBEAT + start() + frames)
        received.put(read_to_end(connection))

    assert tool.check(tcp_server(broker).port, **login) == verdict
    assert received.get(timeout=PATIENCE).endswith(b"\5PLAIN" + sized(b"\0probe\0hunter2") + b"\5en_US\xce" + ending)
    tool.wait_until_sockets_closed()


@pytest.mark.parametrize(
    "frames, reason",
    [
        (start()[:-1], "query: connection closed"),
        (start(), "auth: connection closed after login"),
        (start() + tune(), "query: connection closed"),
        (start(b"AMQPLAIN plain"), "auth: server does not offer PLAIN"),
        (b"AMQP\0\1\0\0", "query: server speaks AMQP 1-0-0"),
        (b"\1\0\0" + struct.pack("!I", 131073), "query: frame too large"),
        (method(10, class_id=20), "query: unexpected method 20.10"),
        (method(50, b"\1\x40\0"), "query: 320 "),
        (method(50, b"\1\x40\1"), "query: malformed frame"),
        (HEARTBEAT[:-1] + b"\0", "query: malformed frame"),
        (b"\2" + start()[1:], "query: malformed frame"),
        (frame(1, b"\0\x0a\0"), "query: malformed frame"),
        (method(10, b"\0\x09\xff\xff\xff\xff"), "query: malformed frame"),
        (start() + method(30, bytes(7)), "query: malformed frame"),
    ],
    ids=by_text,
)
def test_names_a_bad_frame(tool, tcp_server, login, frames, reason):
    def broker(connection):
        connection.sendall(frames)
        connection.shutdown(socket.SHUT_WR)
        stay_silent(connection)

    assert tool.check(tcp_server(broker).port, **login) == down(reason)


def test_times_out_on_endless_heartbeats(tool, tcp_server, login):
    def broker(connection):
        read_exactly(connection, 8)
        while True:
            connection.sendall(HEARTBEAT * 1000)

    assert tool.check(tcp_server(broker).port, timeout=0.3, **login) == TIMEOUT
    tool.wait_until_sockets_closed()


def test_judges_the_password_at_validation_and_again_at_each_check(tool, secret_file):
    too_long = "password too long: Start-Ok must fit in AMQP's 4096-byte first frame, at most 3972 bytes with this user"
    assert tool.validate(user="four", password_file=secret_file("x" * 3972)) == []
    for password, message in [("x" * 3973, too_long), ("a\0b", "password must not contain NUL")]:
        login = {"user": "four", "password_file": secret_file(password)}
        assert tool.validate(**login) == [("password_file", message)]
        assert tool.check(1, **login) == error(f"password_file: {message}")


def test_reports_every_bad_option_in_order(tool, login):
    assert tool.validate(role="x", user="a\0b", vhost="", tls_verify=True) == [
        ("role", "unknown key"),
        ("user", "must not contain NUL"),
        ("password_file", "missing required key"),
        ("vhost", "must be 1 to 255 bytes"),
        ("tls_verify", "requires tls = true"),
    ]
    assert tool.validate(password_file=login["password_file"]) == [("user", "missing required key")]
