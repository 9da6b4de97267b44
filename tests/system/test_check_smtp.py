"""The smtp check, against aiosmtpd and against scripted servers for refusals and hostile replies."""

import queue

import pytest
from aiosmtpd.controller import Controller

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.ports import free_port
from support.scripted import read_to_end, read_until, stay_silent
from support.tool import UP, down
from support.waiting import PATIENCE

PROTOCOL = "smtp"


class Visitors:
    """An aiosmtpd handler that notes the name of each EHLO, and whether it came under TLS."""

    def __init__(self):
        self.seen = []

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.seen.append((hostname, server.transport.get_extra_info("ssl_object") is not None))
        return responses


@pytest.fixture
def aiosmtpd(cleanup):
    """Starts a server, and gives its port and the list of its visitors."""

    def start(host, **options):
        visitors = Visitors()
        controller = Controller(
            visitors, hostname=host, port=free_port(), server_hostname=SERVER_NAME, ready_timeout=PATIENCE, **options
        )
        controller.start()
        cleanup.callback(controller.stop)
        return controller.port, visitors.seen

    return start


@pytest.mark.parametrize("ip, literal", [("127.0.0.1", "[127.0.0.1]"), ("::1", "[IPv6:::1]")])
def test_introduces_itself_by_address_or_by_name(tool, aiosmtpd, ip, literal):
    port, seen = aiosmtpd(ip)
    assert tool.check(port, ip=ip) == UP
    assert tool.check(port, ip=ip, helo="probe.test") == UP
    assert seen == [(literal, False), ("probe.test", False)]


@pytest.mark.parametrize(
    "option, argument, under_tls", [("tls", "ssl_context", [True]), ("starttls", "tls_context", [False, True])]
)
def test_verifies_the_server_under_either_kind_of_tls(tool, aiosmtpd, authority, option, argument, under_tls):
    port, seen = aiosmtpd("127.0.0.2", **{argument: authority.server.server_context()})
    options = {"ip": "127.0.0.2", option: True, "ca_file": authority.ca_file, "helo": "probe"}
    assert tool.check(port, server_name=SERVER_NAME, **options) == UP
    assert seen == [("probe", secure) for secure in under_tls]
    assert tool.check(port, **options)[1].startswith("tls: invalid peer certificate: ")


EHLO, STARTTLS, QUIT = b"EHLO probe\r\n", b"STARTTLS\r\n", b"QUIT\r\n"


@pytest.mark.parametrize(
    "replies, reason, commands",
    [
        (b"554-  no service \r\n554 here\r\n", "greeting: 554 no service", b""),
        (b"220-a\n220\n502\r\n", "ehlo: 502", EHLO),
        (b"220\r\n250-no STARTTLS\r\n250 STARTTLSX\r\n", "tls: STARTTLS not offered", EHLO + QUIT),
        (b"220\r\n250 \tstarttls x\r\n454 \xff\r\n", "tls: STARTTLS refused: 454 \ufffd", EHLO + STARTTLS + QUIT),
        (b"220-a\r\n250 b\r\n", "query: malformed reply", b""),
        (b"220x\r\n", "query: malformed reply", b""),
        (b"22\r\n", "query: malformed reply", b""),
        (b"421" + b" " * 2044 + b"\n", "greeting: 421", b""),
        (b"421" + b" " * 2045 + b"\n", "query: reply too long", b""),
        (b"220-\n" * 16385, "query: reply too long", b""),
    ],
    ids=by_text,
)
def test_names_a_bad_reply_and_quits_only_a_sound_session(tool, tcp_server, replies, reason, commands):
    received = queue.Queue()

    def answer(connection):
        connection.sendall(replies)
        received.put(read_to_end(connection))

    assert tool.check(tcp_server(answer).port, starttls=True, helo="probe") == down(reason)
    assert received.get(timeout=PATIENCE) == commands


def test_notices_a_close_in_the_middle_of_a_reply(tool, tcp_server):
    server = tcp_server(lambda connection: connection.sendall(b"220-more\r\n"))
    assert tool.check(server.port) == down("query: connection closed")


def test_takes_no_text_from_before_the_handshake_for_a_reply(tool, tcp_server, authority):
    def answer(connection):
        connection.sendall(b"220\r\n250 STARTTLS\r\n")
        read_until(connection, STARTTLS)
        connection.sendall(b"220 go ahead\r\n250 injected\r\n")
        with authority.server.server_context().wrap_socket(connection, server_side=True) as secure:
            secure.sendall(b"550 genuine\r\n")
            stay_silent(secure)

    assert tool.check(tcp_server(answer).port, starttls=True, tls_verify=False) == down("ehlo: 550 genuine")


def test_reports_every_bad_option_in_order(tool):
    assert tool.validate(user="x", helo="a\r\nDATA", tls=True, starttls=True) == [
        ("user", "unknown key"),
        ("helo", "must be a host name"),
        ("starttls", "conflicts with tls"),
    ]
    assert tool.validate(helo="x" * 255, tls_verify=True) == [("tls_verify", "requires tls = true or starttls = true")]
    for helo in ["", "a_b", "x" * 256]:
        assert tool.validate(helo=helo) == [("helo", "must be a host name")]
