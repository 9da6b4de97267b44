"""The dns check, against NSD and against scripted servers for what NSD would never say."""

import dns.message
import dns.rcode
import pytest

from support.dns_stream import framed, read_framed
from support.ports import accepts_connections, free_port
from support.scripted import stay_silent
from support.servers import running
from support.tool import TIMEOUT, UP, down
from support.waiting import wait_until

PROTOCOL = "dns"

ZONE = f"""$ORIGIN zone.test.
$TTL 60
@ SOA ns hostmaster 1 3600 600 86400 60
@ NS ns
@ MX 10 ns
ns A 192.0.2.1
ns AAAA 2001:db8::1
alias CNAME elsewhere.invalid.
pointer PTR ns
_sip._tcp SRV 0 1 5060 ns
large TXT {"a" * 250} {"b" * 250} {"c" * 250}
"""


@pytest.fixture(scope="module")
def nsd(tmp_path_factory):
    folder, port = tmp_path_factory.mktemp("nsd"), free_port()
    (folder / "zone").write_text(ZONE)
    (folder / "nsd.conf").write_text(f"""
        server:
          ip-address: 127.0.0.1@{port}
          ip-address: ::1@{port}
          username: ""
          database: ""
          pidfile: ""
          zonesdir: "{folder}"
          zonelistfile: "{folder}/zones"
          xfrdfile: ""
          xfrdir: "{folder}"
        remote-control:
          control-enable: no
        zone:
          name: zone.test
          zonefile: zone
        """)
    with running(["nsd", "-d", "-c", folder / "nsd.conf"], lambda: accepts_connections(port, "::1")):
        yield port


def response(query, change=lambda message: None):
    message = dns.message.make_response(dns.message.from_wire(query))
    change(message)
    return message.to_wire()


def asking(name, rdtype="A", rdclass="IN"):
    """Changes a response into a refusal of another question."""

    def change(message):
        message.question = dns.message.make_query(name, rdtype, rdclass).question
        message.set_rcode(dns.rcode.REFUSED)

    return change


@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_judges_the_code_and_the_answer(tool, nsd, transport):
    def check(name, **options):
        return tool.check(nsd, name=name, transport=transport, **options)

    owners = {"A": "NS.", "aaaa": "ns.", "CNAME": "alias.", "MX": "", "NS": "", "PTR": "pointer.", "SOA": "",
              "SRV": "_sip._tcp."}
    for rdtype, owner in owners.items():
        assert check(f"{owner}zone.test.", type=rdtype, expect_answer=True) == UP
    assert check("alias.zone.test", ip="::1") == UP
    assert check("alias.zone.test", expect_answer=True) == down("answer: no A records")
    assert check("ns.zone.test", type="soa", expect_answer=True) == down("answer: no SOA records")
    assert check("none.zone.test") == down("rcode: NXDOMAIN")
    assert check("none.zone.test", expect_rcode=["NOERROR", "nxdomain"]) == UP
    assert check("ns.zone.test", expect_rcode=["NXDOMAIN"]) == down("rcode: NOERROR")
    assert check(".") == down("rcode: REFUSED")
    truncated = down('answer: no TXT records (truncated; set transport = "tcp")')
    assert check("large.zone.test", type="TXT", expect_answer=True) == (UP if transport == "tcp" else truncated)
    assert tool.check(free_port(), name=".", transport=transport)[1].startswith("connect: Connection refused")
    tool.wait_until_sockets_closed()


def test_sends_a_plain_question(tool, udp_server):
    server = udp_server(lambda query: [response(query)])
    assert tool.check(server.port, name="Ab.c") == UP
    assert tool.check(server.port, name=".", type="NS", recursion_desired=False) == UP
    assert [query[2:] for query in server.requests] == [
        bytes.fromhex("0100 0001 0000 0000 0000 024162 0163 00 0001 0001"),
        bytes.fromhex("0000 0001 0000 0000 0000 00 0002 0001"),
    ]


def test_ignores_datagrams_that_answer_something_else(tool, udp_server):
    def foreign(query):
        yield from [b"", query[:1], bytes([query[0] ^ 1]) + b"junk"]
        yield query[:3] + b"\x05" + query[4:]
        for question in [("b.test",), ("a.test", "AAAA"), ("a.test", "A", "CH")]:
            yield response(query, asking(*question))

    def at_last(query):
        yield from foreign(query)
        yield response(query).replace(b"\x04test", b"\x04TEST")

    assert tool.check(udp_server(at_last).port, name="a.test") == UP
    never = udp_server(foreign)
    assert tool.check(never.port, name="a.test", timeout=2) == TIMEOUT
    wait_until(lambda: len(never.requests) > 1, "the second request")
    assert never.requests == [never.requests[0]] * 2


def test_names_unusual_codes_and_refuses_garbage(tool, udp_server):
    def with_code(code):
        return lambda query: response(query, lambda message: (message.use_edns(), message.set_rcode(code)))

    for reply, reason in [
        (with_code(11), "rcode: DSOTYPENI"),
        (with_code(12), "rcode: 12"),
        (with_code(16), "rcode: 16"),
        (lambda query: response(query)[:-1], "query: unexpected end of message"),
    ]:
        assert tool.check(udp_server(lambda query: [reply(query)]).port, name="a.test") == down(reason)


def test_over_tcp_the_first_reply_decides(tool, tcp_server):
    for reply, reason in [
        (lambda query: framed(response(query, asking("b.test"))), "response does not match the query"),
        (lambda query: framed(b""), "unexpected end of message"),
        (lambda query: framed(response(query))[:-1], "unexpected end of file"),
    ]:

        def handle(connection):
            connection.sendall(reply(read_framed(connection)))

        assert tool.check(tcp_server(handle).port, name="a.test", transport="tcp") == down(f"query: {reason}")
    assert tool.check(tcp_server(stay_silent).port, name="a.test", transport="tcp", timeout=0.2) == TIMEOUT
    tool.wait_until_sockets_closed()


def test_reports_every_bad_option_in_order(tool):
    assert tool.validate(expect_rcode=["NOERROR", "YXDOMAIN", 0], expect_answer=1, recursion_desired="no",
                         transport="TCP", type="ANY", zone="a") == [
        ("zone", "unknown key"),
        ("name", "missing required key"),
        ("type", "must be one of A, AAAA, CNAME, MX, NS, PTR, SOA, SRV, TXT"),
        ("transport", "must be udp or tcp"),
        ("recursion_desired", "must be a boolean"),
        ("expect_answer", "must be a boolean"),
        ("expect_rcode", "must be one of NOERROR, FORMERR, SERVFAIL, NXDOMAIN, NOTIMP, REFUSED"),
    ]
    assert tool.validate(name=1, type=1) == [("name", "must be a string"), ("type", "must be a string")]
    for codes in [], "NOERROR":
        assert tool.validate(name=".", expect_rcode=codes) == [("expect_rcode", "must be a non-empty array")]

    longest = "a." * 126 + "a"
    assert tool.validate(name=longest + ".") == []
    for name in longest + "a", "a" * 64, "a..b", "a..", "", "a b":
        assert tool.validate(name=name) == [("name", "not a valid domain name")]
