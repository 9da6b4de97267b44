"""The sip check, against Kamailio and against scripted servers for framing and for hostile responses."""

import re

import pytest

from support.certificates import SERVER_NAME
from support.ports import accepts_connections, free_port
from support.scripted import read_until
from support.servers import running
from support.tool import TIMEOUT, UP, down

PROTOCOL = "sip"

CONFIGURATION = """#!KAMAILIO
children=1
tcp_children=1
dns=no
rev_dns=no
auto_aliases=no
enable_tls=yes
listen=udp:127.0.0.1:{port}
listen=tcp:127.0.0.1:{port}
listen=tls:127.0.0.2:{tls_port}
loadmodule "tls.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "sanity.so"
modparam("tls", "certificate", "{cert}")
modparam("tls", "private_key", "{key}")
modparam("tls", "tls_method", "TLSv1.2+")
request_route {{
    if (!sanity_check()) {{
        sl_send_reply("500", "Not Sane");
        exit;
    }}
    sl_send_reply("100", "Trying");
    if ($rU == "busy") sl_send_reply("503", "Service Unavailable");
    else if ($fU != "glanth") sl_send_reply("403", "Forbidden");
    else sl_send_reply("200", "OK");
}}
"""


@pytest.fixture(scope="module")
def kamailio(tmp_path_factory, authority):
    """Its port for UDP and TCP, and its port for TLS on 127.0.0.2."""
    folder, port, tls_port = tmp_path_factory.mktemp("kamailio"), free_port(), free_port()
    file = folder / "kamailio.cfg"
    file.write_text(CONFIGURATION.format(port=port, tls_port=tls_port, **authority.server._asdict()))
    command = ["kamailio", "-DD", "-E", "-f", file, "-Y", folder]
    with running(command, lambda: accepts_connections(port) and accepts_connections(tls_port, "127.0.0.2")):
        yield port, tls_port


@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_judges_the_final_status(tool, kamailio, transport):
    def check(**options):
        return tool.check(kamailio[0], transport=transport, **options)

    stranger = {"from": "sip:stranger@example.test"}
    assert check(expect_status=["200"]) == UP
    assert check(**stranger) == UP
    assert check(expect_status=["200-299", "404"], **stranger) == down("status: 403 Forbidden")
    assert check(uri="sip:busy@example.test") == down("status: 503 Service Unavailable")
    assert check(uri="sip:busy@example.test", expect_status=["200", "500-503"]) == UP


def test_verifies_the_server_under_tls(tool, kamailio, authority):
    options = {"ip": "127.0.0.2", "transport": "tcp", "tls": True, "ca_file": authority.ca_file}
    assert tool.check(kamailio[1], server_name=SERVER_NAME, expect_status=["200"], **options) == UP
    assert tool.check(kamailio[1], **options)[1].startswith("tls: invalid peer certificate: ")


def response(request, status=b"200 OK", tail=b"\r\n"):
    echoed = re.findall(rb"^(?:Via|Call-ID|CSeq):.*\n", request, re.MULTILINE)
    return b"SIP/2.0 " + status + b"\r\n" + b"".join(echoed) + tail


def test_ignores_other_responses_and_resends_the_same_request(tool, udp_server):
    def answer(request):
        yield response(request, b"100 Trying")
        for ours, other in [(b"z9hG4bK", b"x"), (b"@glanth", b""), (b"1 OPTIONS", b"01 OPTIONS"), (b"OPTIONS", b"x")]:
            yield response(request, b"500 Foreign").replace(ours, other)
        if len(server.requests) == 2:
            yield response(request)

    server = udp_server(answer, host="::1")
    assert tool.check(server.port, ip="::1", timeout=8) == UP
    assert server.requests[0] == server.requests[1]
    uri = re.escape(f"sip:{server.address}")
    lines = [
        f"OPTIONS {uri} SIP/2.0",
        r"Via: SIP/2.0/UDP \[::1]:\d+;branch=z9hG4bK[0-9a-f]{16};rport",
        "Max-Forwards: 70",
        "From: <sip:glanth@glanth.invalid>;tag=[0-9a-f]{10}",
        f"To: <{uri}>",
        "Call-ID: [0-9a-f]{20}@glanth",
        "CSeq: 1 OPTIONS",
        "User-Agent: glanth-check/[0-9.]+",
        "Accept: application/sdp",
        "Content-Length: 0",
    ]
    assert re.fullmatch("\r\n".join(lines) + "\r\n\r\n", server.requests[0].decode())


def test_ends_at_a_datagram_that_is_no_response(tool, udp_server):
    server = udp_server(lambda request: [b"HTTP/1.1\x1b 200", response(request)])
    assert tool.check(server.port) == down("query: not a SIP/2.0 status line: HTTP/1.1? 200")


TOO_LONG = down("query: response longer than 65536 bytes")


@pytest.mark.parametrize(
    "reply, answer",
    [
        (lambda r: b"\r\n\r\n" + response(r, b"100", b"l: 5\r\n\r\nx\r\n\r\n") + b"\r\n" + response(r), UP),
        (lambda r: response(r, b"500  \t"), down("status: 500")),
        (lambda r: response(r, b"100 Trying"), down("query: connection closed before a response")),
        (lambda r: response(r, tail=b"l: 5\r\n\r\nfour"), down("query: connection closed before a response")),
        (lambda r: response(r).replace(b"@glanth", b""), down("query: response does not match the request")),
        (lambda r: response(r, tail=b"Content-Length: 18446744073709551615\r\n\r\n"), TOO_LONG),
        (lambda r: b"x" * 65536, TOO_LONG),
    ],
)
def test_frames_a_stream(tool, tcp_server, reply, answer):
    server = tcp_server(lambda connection: connection.sendall(reply(read_until(connection, b"\r\n\r\n"))))
    assert tool.check(server.port, transport="tcp") == answer


def test_times_out_on_endless_provisional_responses(tool, tcp_server):
    def answer(connection):
        trying = response(read_until(connection, b"\r\n\r\n"), b"100 Trying")
        while True:
            connection.sendall(trying * 100)

    assert tool.check(tcp_server(answer).port, transport="tcp", timeout=0.3) == TIMEOUT
    tool.wait_until_sockets_closed()


def test_reports_every_bad_option_in_order(tool):
    assert tool.validate(to="x", transport="TCP", tls=True, tls_verify=1, expect_status=[], **{"from": 1}) == [
        ("to", "unknown key"),
        ("transport", "must be udp or tcp"),
        ("transport", "must be tcp when tls = true"),
        ("tls_verify", "must be a boolean"),
        ("from", "must be a string"),
        ("expect_status", "must be a non-empty array"),
    ]
    assert tool.validate(uri="sip:", expect_status=["200-699"], **{"from": "sips:" + "x" * 251}) == []
    for uri in ["SIP:a", "sip:a\r\nTo:b", "sip:a\u2003b", "sip:<a", "sip:a>", "sip:" + "x" * 253]:
        assert tool.validate(uri=uri) == [("uri", "must be a sip: or sips: URI")]
    for element in [200, "199", "700", "0200", "+200", "299-200", "20-300", "200-"]:
        assert tool.validate(expect_status=[element, element]) == [
            ("expect_status", "must be a status code from 200 to 699 or a range lo-hi")
        ]
