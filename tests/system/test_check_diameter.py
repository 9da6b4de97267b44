"""The diameter check, against freeDiameter and against scripted peers for the bytes sent and for bad answers."""

import queue
import struct

import pytest

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.network import HOST_ADDRESS, private_network
from support.ports import free_port
from support.scripted import read_exactly, read_to_end, reset_on_close, stay_silent
from support.servers import running
from support.tool import TIMEOUT, UP, Tool, down, error
from support.waiting import PATIENCE, wait_until

PROTOCOL = "diameter"

PORT, TLS_PORT = 3868, 5868
NODE = {"origin_host": "probe.test", "origin_realm": "test", "auth_application_ids": [4]}
REFUSED = down("connect: Connection refused (os error 111)")

CONFIGURATION = """
Identity = "{name}";
Realm = "test";
Port = {port};
SecPort = {tls_port};
ListenOn = "{address}";
No_SCTP;
TLS_Cred = "{cert}", "{key}";
TLS_CA = "{ca_file}";
LoadExtension = "/usr/lib/freeDiameter/acl_wl.fdx" : "{folder}/peers";
"""


@pytest.fixture(scope="module")
def freediameter(tmp_path_factory, authority):
    """A tool in the network of a server that admits the peers of known.test, and that server."""
    folder = tmp_path_factory.mktemp("freediameter")
    (folder / "peers").write_text("ALLOW_IPSEC *.known.test\n")
    place = {"name": SERVER_NAME, "address": HOST_ADDRESS, "port": PORT, "tls_port": TLS_PORT}
    files = {"folder": folder, "ca_file": authority.ca_file, **authority.server._asdict()}
    (folder / "conf").write_text(CONFIGURATION.format(**place, **files))
    with (
        private_network(folder) as network,
        running(
            [*network.enter, "freeDiameterd", "-c", folder / "conf"],
            lambda: network.listens_on(PORT) and network.listens_on(TLS_PORT),
        ) as server,
        Tool(PROTOCOL, prefix=network.enter) as tool,
    ):
        yield tool, server


def test_is_admitted_as_a_known_peer_and_says_goodbye(freediameter):
    tool, server = freediameter
    vendor = {"vendor_specific_application_ids": [{"vendor_id": 10415, "acct_application_id": 3}]}
    assert tool.check(PORT, ip=HOST_ADDRESS, **NODE | vendor | {"origin_host": "plain.known.test"}) == UP
    wait_until(lambda: "DO_NOT_WANT_TO_TALK_TO_YOU" in server.output(), "the server to log the disconnect")
    assert tool.check(PORT, ip=HOST_ADDRESS, **NODE) == down("cea: 3010 DIAMETER_UNKNOWN_PEER")


def test_shows_a_client_certificate(freediameter, authority):
    tool, _ = freediameter
    cert, key = authority.issue(["tls.known.test"])
    options = NODE | {"ip": HOST_ADDRESS, "origin_host": "tls.known.test"}
    options |= {"tls": True, "ca_file": authority.ca_file, "server_name": SERVER_NAME}
    assert tool.check(TLS_PORT, tls_cert_file=cert, tls_key_file=key, **options) == UP
    assert tool.check(TLS_PORT, **options)[0] == "down"


def u32(number):
    return struct.pack("!I", number % 2**32)


def avp(code, data, flags=0x40):
    return u32(code) + u32(flags << 24 | 8 + len(data)) + data + bytes(-len(data) % 4)


def result(code):
    return avp(268, u32(code))


def read_message(connection):
    head = read_exactly(connection, 4)
    return head + read_exactly(connection, int.from_bytes(head[1:]) - 4)


def answer_to(request, avps, flags=0):
    return u32(1 << 24 | 20 + len(avps)) + bytes([flags]) + request[5:20] + avps


@pytest.mark.parametrize("dwa, verdict", [(2999, UP), (3002, down("dwa: 3002 DIAMETER_UNABLE_TO_DELIVER"))])
def test_sends_three_requests_and_closes_without_the_last_answer(tool, tcp_server, dwa, verdict):
    received = queue.Queue()

    def peer(connection):
        requests = []
        for code in (2001, dwa):
            requests.append(read_message(connection))
            connection.sendall(answer_to(requests[-1], result(code)))
        received.put([*requests, read_to_end(connection)])

    lists = {"acct_application_ids": [3], "supported_vendor_ids": [7, 8]}
    lists["vendor_specific_application_ids"] = [{"vendor_id": 7, "auth_application_id": 9}]
    assert tool.check(tcp_server(peer, host="::1").port, ip="::1", **NODE, **lists) == verdict

    origin = avp(264, b"probe.test") + avp(296, b"test")
    capabilities = avp(257, b"\0\2" + bytes(15) + b"\1") + avp(266, u32(0)) + avp(269, b"glanth", flags=0)
    capabilities += avp(265, u32(7)) + avp(265, u32(8)) + avp(258, u32(4)) + avp(259, u32(3))
    capabilities += avp(260, avp(266, u32(7)) + avp(258, u32(9)))
    expected = [(257, origin + capabilities), (280, origin), (282, origin + avp(273, u32(2)))]
    requests = received.get(timeout=PATIENCE)
    hop, end = struct.unpack("!II", requests[0][12:20])
    assert requests == [
        u32(1 << 24 | 20 + len(avps)) + u32(0x80 << 24 | command) + u32(0) + u32(hop + n) + u32(end + n) + avps
        for n, (command, avps) in enumerate(expected)
    ]
    tool.wait_until_sockets_closed()


def test_says_goodbye_to_a_peer_that_never_answers_the_watchdog(tool, tcp_server):
    received = queue.Queue()

    def peer(connection):
        connection.sendall(answer_to(read_message(connection), result(2001)))
        read_message(connection)
        received.put(read_to_end(connection))

    assert tool.check(tcp_server(peer).port, timeout=3, **NODE) == TIMEOUT
    assert received.get(timeout=PATIENCE).endswith(avp(273, u32(2)))
    tool.wait_until_sockets_closed()


def not_answers(cer):
    other_command, other_hop = cer[:7] + b"\x18" + cer[8:], cer[:12] + bytes([cer[12] ^ 1]) + cer[13:]
    success = result(2001)
    return answer_to(cer, success, flags=0x80) + answer_to(other_command, success) + answer_to(other_hop, success)


@pytest.mark.parametrize(
    "reply, reason",
    [
        (lambda cer: not_answers(cer) + answer_to(cer, result(3011) + result(2001)), "cea: 3011"),
        (lambda cer: answer_to(cer, avp(268, u32(7) + u32(2001), flags=0x80)), "query: answer without Result-Code"),
        (lambda cer: answer_to(cer, avp(268, b"ab")), "query: malformed Result-Code"),
        (lambda cer: answer_to(cer, u32(268) + u32(7)), "query: invalid AVP length"),
        (lambda cer: answer_to(cer, u32(268) + u32(9)), "query: invalid AVP length"),
        (lambda cer: answer_to(cer, avp(1, b"", flags=0x80) + u32(7)), "query: invalid AVP length"),
        (lambda cer: answer_to(cer, result(2001) + u32(1)), "query: invalid AVP length"),
        (lambda cer: answer_to(cer, b"ab"), "query: message length does not match its AVPs"),
        (lambda cer: b"\2\0\0\x14", "query: unsupported Diameter version 2"),
        (lambda cer: b"\1\0\0\x13", "query: message length 19 below 20"),
        (lambda cer: b"\1\1\0\1", "query: message longer than 65536 bytes"),
        (lambda cer: answer_to(cer, result(2001))[:-1], "cea: connection closed by peer"),
    ],
    ids=by_text,
)
def test_names_a_bad_answer(tool, tcp_server, reply, reason):
    server = tcp_server(lambda connection: connection.sendall(reply(read_message(connection))))
    assert tool.check(server.port, **NODE) == down(reason)


def test_takes_a_reset_for_a_close_and_silence_for_a_timeout(tool, tcp_server):
    def reset_at_the_watchdog(connection):
        connection.sendall(answer_to(read_message(connection), result(2001)))
        read_message(connection)
        reset_on_close(connection)

    assert tool.check(tcp_server(reset_at_the_watchdog).port, **NODE) == down("dwa: connection closed by peer")
    assert tool.check(tcp_server(stay_silent).port, timeout=0.2, **NODE) == TIMEOUT
    tool.wait_until_sockets_closed()


def test_validates_the_certificate_pair_on_a_host_without_system_certificates(authority, tmp_path):
    cert, key = authority.issue()
    options = {**NODE, "tls": True, "ca_file": authority.ca_file}
    with Tool(PROTOCOL, env={"SSL_CERT_FILE": "/dev/null", "SSL_CERT_DIR": str(tmp_path)}) as tool:
        assert tool.check(1, tls=True, **NODE) == error("tls: no system CA certificates found; set ca_file")
        assert tool.validate(tls_cert_file=cert, tls_key_file=key, **options) == []
        [(option, message)] = tool.validate(tls_cert_file=cert, tls_key_file=authority.server.key, **options)
        assert option == "tls_key_file" and "tls_key_file" not in message
        assert tool.validate(tls_cert_file=key, tls_key_file=cert, **options) == [
            ("tls_cert_file", "no certificate found"),
            ("tls_key_file", "no private key found"),
        ]


def test_reports_every_bad_option_in_order(tool, authority):
    not_ids = "must be an array of integers from 0 to 4294967295"
    bad = {"origin_realm": ".test", "supported_vendor_ids": 7, "host_ip_address": "host"}
    assert tool.validate(user="x", tls_cert_file=authority.server.cert, **bad) == [
        ("user", "unknown key"),
        ("origin_host", "missing required key"),
        ("origin_realm", "not a valid DiameterIdentity"),
        ("auth_application_ids", "at least one application is required"),
        ("supported_vendor_ids", not_ids),
        ("host_ip_address", "not an IP address"),
        ("tls_cert_file", "requires tls_key_file"),
        ("tls_cert_file", "requires tls = true"),
    ]
    for number in [-1, 1.0, 2**32]:
        assert tool.validate(**NODE | {"auth_application_ids": [number]}) == [("auth_application_ids", not_ids)]
    for entry in [7, {"vendor_id": 7, "x": 1}, {"vendor_id": 7, "auth_application_id": 1, "acct_application_id": 1}]:
        [(option, message)] = tool.validate(vendor_specific_application_ids=[entry, entry], **NODE)
        assert option == "vendor_specific_application_ids" and message.startswith("each entry needs vendor_id and")


def test_a_key_file_on_a_slow_mount_holds_up_no_other_check(tool, authority, slow_mount):
    key_file = slow_mount.write("key.pem", authority.server.key.read_bytes(), 0o600)
    options = {**NODE, "tls": True, "tls_verify": False, "tls_cert_file": authority.server.cert,
               "tls_key_file": key_file}
    slow_mount.slow("open", "key.pem", PATIENCE)
    waiting = {tool.start_check(free_port(), timeout=5, **options) for _ in range(8)}
    slow_mount.wait_reached("open", "key.pem")
    refused = {tool.start_check(free_port(), **NODE) for _ in range(8)}
    assert set(tool.answers(refused).values()) == {REFUSED}
    late = error(f"tls_key_file: {key_file}: not read within 5000ms; is its file system hung?")
    assert set(tool.answers(waiting).values()) == {late}
    assert slow_mount.reached("open", "key.pem") == 1
    slow_mount.release()
    assert tool.check(free_port(), **options) == REFUSED
