"""The daemon's DNS server, as dnspython and kdig see it."""

import contextlib
import random
import socket
import subprocess
import sys
import threading
import time

import dns.flags
import dns.message
import dns.opcode
import dns.rcode
import pytest

from support.daemon import Daemon, service
from support.borrowed import break_udp_listener
from support.dns_stream import framed, read_framed
from support.network import HOST_ADDRESS, private_network
from support.ports import free_address, free_port
from support.scripted import closed_after_a_byte
from support.waiting import PATIENCE

DEBUG = {"GLANTH_LOG": "info,glanth_daemon::dns=debug"}

DEFAULTS = '[defaults]\ninterval = "100ms"\ntimeout = "100ms"\nrise = 1\nfall = 1\n'

LONG = ".".join(["l" * 60] * 3)


def config(port, *services, keys='zone = "z.test"\nttl = "7s"'):
    return f'[dns]\nlisten = ["127.0.0.1:{port}", "[::1]:{port}"]\n{keys}\n' + DEFAULTS + "".join(services)


def passing(name, *backends, settings=""):
    """Its backends need not exist, and stay healthy however busy the machine is."""
    check = 'check_options = { command = ["/bin/true"] }\ninterval = "1h"\ntimeout = "1m"\n'
    return service(name, *backends, check="exec", settings=check + settings)


def refusing(name, count):
    """Under the default `on_all_down` all of them are answered, once all have failed."""
    port = free_port()
    return service(name, *(f"127.0.{i // 200}.{i % 200 + 1}:{port}" for i in range(count)), settings='interval = "1s"')


class Client:
    def __init__(self, port, host="127.0.0.1"):
        self.port = port
        self.host = host

    def connect(self):
        return socket.create_connection((self.host, self.port), PATIENCE)

    def exchange(self, *messages, tcp=False):
        """Sends all from one socket, and gives the first reply."""
        if tcp:
            with self.connect() as connection:
                connection.sendall(b"".join(map(framed, messages)))
                return read_framed(connection)
        with socket.socket(socket.AF_INET6 if ":" in self.host else socket.AF_INET, socket.SOCK_DGRAM) as link:
            link.settimeout(PATIENCE)
            link.connect((self.host, self.port))
            for message in messages:
                link.send(message)
            return link.recv(65535)

    def send(self, query, tcp=False):
        wire = self.exchange(query.to_wire(), tcp=tcp)
        reply = dns.message.from_wire(wire, one_rr_per_rrset=True)
        reply.size = len(wire)
        assert reply.id == query.id
        return reply

    def ask(self, name, rdtype="A", tcp=False, **options):
        return self.send(dns.message.make_query(name, rdtype, **options), tcp)

    def says(self, name, rdtype="A", **options):
        """The answer's data, or NODATA, or the response code."""
        reply = self.ask(name, rdtype, **options)
        code = dns.rcode.to_text(reply.rcode())
        assert bool(reply.flags & dns.flags.AA) == (code in ("NOERROR", "NXDOMAIN"))
        assert len(reply.authority) == (bool(reply.flags & dns.flags.AA) and not reply.answer)
        return ", ".join(str(rrset[0]) for rrset in reply.answer) or code.replace("NOERROR", "NODATA")


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    port = free_port()
    with Daemon(tmp_path_factory.mktemp("dns")) as daemon:
        daemon.start(config(
            port,
            passing("web.eu.z.test", "192.0.2.1:80", "192.0.2.1:81", "[2001:db8::1]:80",
                    {"addr": "192.0.2.9:80", "drain": True}, settings='balance = "failover"\ndns_ttl = "30s"'),
            passing("v4.z.test", "192.0.2.1:80"),
            passing("outside.test", "192.0.2.1:80"),
            service("closed.z.test", free_address(), settings='on_all_down = "closed"'),
            refusing("ten.z.test", 10),
            refusing("many.z.test", 40),
            refusing(f"{LONG}.z.test", 320),
        ), env=DEBUG)
        daemon.wait_until(lambda: all(
            "unknown" not in daemon.states(key[4:]) for key in daemon.store() if key.startswith("svc/")))
        daemon.port = port
        yield daemon


@pytest.fixture
def client(served):
    return Client(served.port)


@pytest.mark.parametrize("tcp", [False, True])
def test_resolves_every_form_of_name(client, tcp):
    v6_host = "2001-0db8-0000-0000-0000-0000-0000-0001.web.eu"
    srv = f"0 1 80 192-0-2-1.web.eu.z.test., 1 1 81 192-0-2-1.web.eu.z.test., 2 1 80 {v6_host}.z.test."
    for name, answers in {
        "web.eu": {"A": "192.0.2.1", "AAAA": "2001:db8::1", "SRV": srv},
        "v4": {"A": "192.0.2.1", "SRV": "0 1 80 192-0-2-1.v4.z.test."},
        "closed": {"A": "SERVFAIL", "SRV": "SERVFAIL"},
        "_x._TCP.web.eu": {"SRV": srv},
        "192-0-2-9.web.eu": {"A": "192.0.2.9"},
        v6_host.upper(): {"AAAA": "2001:db8::1"},
        "_tcp.web.eu": {},
        "eu": {},
    }.items():
        for rdtype in "A", "AAAA", "SRV", "SOA", "ANY":
            assert client.says(f"{name}.z.test", rdtype, tcp=tcp) == answers.get(rdtype, "NODATA"), (name, rdtype)

    for name in ["u", "web", r"web\.eu", "_._tcp.v4", "xy._tcp.v4", "_x._udp.v4", "_x._tcp.eu", "192-0-2-9.v4",
                 "192-0-2-01.v4", "2001:db8::1.web.eu", "x.192-0-2-1.v4", r"\000\255"]:
        assert client.says(f"{name}.z.test", "SRV", tcp=tcp) == "NXDOMAIN", name
    for name in "outside.test", "test", "az.test", ".":
        assert client.says(name, tcp=tcp) == "REFUSED", name
    assert client.says("z.test", "NS", tcp=tcp) == "NODATA"


def test_records_keep_the_case_of_the_question_and_carry_their_ttl(served, client):
    def texts(section):
        return [rrset.to_text() for rrset in section]

    assert texts(Client(served.port, "::1").ask("WEB.eu.Z.test").answer) == ["WEB.eu.Z.test. 30 IN A 192.0.2.1"]
    assert texts(client.ask("v4.z.test").answer) == ["v4.z.test. 7 IN A 192.0.2.1"]
    assert texts(client.ask("WEB.eu.Z.test", "SRV").additional) == [
        "192-0-2-1.web.eu.z.test. 30 IN A 192.0.2.1",
        "2001-0db8-0000-0000-0000-0000-0000-0001.web.eu.z.test. 30 IN AAAA 2001:db8::1",
    ]
    (soa,) = client.ask("Z.test", "SOA").answer
    assert 0 <= int(served.store()["meta/started_at"]) // 1000 - soa[0].serial < PATIENCE
    expected = [f"z.test. 7 IN SOA ns.z.test. hostmaster.z.test. {soa[0].serial} 3600 600 86400 7"]
    assert texts([soa]) == texts(client.ask("web.eu.z.test", "TXT").authority) == expected


def test_kdig_falls_back_to_tcp_for_a_truncated_answer(client):
    command = ["kdig", "@127.0.0.1", "-p", str(client.port), "+short", "+noedns", "_a._tcp.many.z.test", "SRV"]
    assert subprocess.run(command, capture_output=True, text=True, check=True).stdout.count(".many.z.test.") == 40


def test_drops_the_glue_first_and_then_keeps_the_longest_prefix(client):
    def shape(name, **options):
        reply = client.ask(f"{name}.z.test", "SRV", **options)
        return bool(reply.flags & dns.flags.TC), len(reply.answer), len(reply.additional)

    whole = client.ask("ten.z.test", "SRV", payload=1232).size
    assert shape("ten", payload=whole) == (False, 10, 10)
    assert shape("ten", payload=whole - 1) == shape("ten") == (False, 10, 0)
    assert shape("many", tcp=True, payload=512) == (False, 40, 40)

    for name, options, advertised, limit in [
        ("many", {}, 0, 512),
        ("many", {"payload": 100}, 512, 512),
        ("many", {"payload": 4096}, 1232, 1232),
        (LONG, {"tcp": True}, 0, 65535),
    ]:
        reply = client.ask(f"{name}.z.test", "SRV", **options)
        longest_record = 18 + len(f".127-0-0-100.{name}.z.test.")
        assert reply.flags & dns.flags.TC and limit - longest_record < reply.size <= limit
        assert (reply.payload, reply.additional) == (advertised, [])


def test_refuses_what_it_does_not_support_and_echoes_the_request(client):
    def query(**options):
        return dns.message.make_query("v4.z.test", "A", **options)

    reply = client.send(query(flags=dns.flags.RD | dns.flags.CD | dns.flags.AD | dns.flags.TC, want_dnssec=True))
    assert (dns.flags.to_text(reply.flags), reply.edns, reply.ednsflags) == ("QR AA RD CD", 0, 0)

    none, two, notify, future = (query() for _ in range(4))
    none.question = []
    two.question += dns.message.make_query("other.z.test", "SRV").question
    notify.set_opcode(dns.opcode.NOTIFY)
    future.use_edns(1)
    future.set_opcode(dns.opcode.NOTIFY)
    for request, code in [(none, "FORMERR"), (two, "FORMERR"), (notify, "NOTIMP"), (future, "BADVERS"),
                          (query(rdclass="CH"), "REFUSED")]:
        reply = client.send(request)
        assert (dns.rcode.to_text(reply.rcode()), dns.flags.to_text(reply.flags)) == (code, "QR RD")
        echoed = (request.question, request.opcode(), min(request.edns, 0))
        assert (reply.question, reply.opcode(), reply.edns) == echoed


@pytest.mark.parametrize("tcp", [False, True])
def test_ignores_responses_and_scraps_and_answers_garbage_with_formerr(served, client, tcp):
    response = dns.message.make_response(dns.message.make_query("v4.z.test", "A")).to_wire()
    looping = bytes.fromhex("abcd 0110 0001 0000 0000 0000 c00c 0001 0001")
    before = len(served.events())
    assert client.exchange(response, bytes(11), looping, tcp=tcp) == bytes.fromhex("abcd 8111") + bytes(8)
    served.wait_for_event("undecodable DNS request from 127.0.0.1:", after=before, level="DEBUG")


def test_survives_damaged_requests(client):
    intact = dns.message.make_query("_x._tcp.web.eu.z.test", "SRV", use_edns=0).to_wire()
    draws = random.Random(1)
    for _ in range(500):
        damaged = bytearray(intact)
        for _ in range(3):
            damaged[draws.randrange(3, len(damaged))] = draws.choice([0, 1, 12, 0xC0, draws.randrange(256)])
        assert client.exchange(damaged)[:2] == intact[:2]


def test_answers_pipelined_requests_in_order_and_says_why_a_connection_ended(served, client):
    queries = [dns.message.make_query("v4.z.test", "A", id=number).to_wire() for number in range(100)]
    with client.connect() as connection:
        connection.sendall(b"".join(map(framed, queries)))
        connection.shutdown(socket.SHUT_WR)
        assert [read_framed(connection)[:2] for _ in queries] == [query[:2] for query in queries]
        assert connection.recv(1) == b""

    for sent, lacking in [(b"\0", "length"), (b"\0\x14" + bytes(10), "message"), (b"\0\0", "message")]:
        with client.connect() as connection:
            connection.sendall(sent)
            connection.shutdown(socket.SHUT_WR)
            assert connection.recv(1) == b""
            port = connection.getsockname()[1]
            served.wait_for_event(f"DNS TCP connection from 127.0.0.1:{port}: closed while reading {lacking}")


def test_slow_clients_fill_one_limit_for_all_addresses_and_lose_it_after_five_seconds(daemon, cleanup):
    port = free_port()
    daemon.start(config(port), env=DEBUG)
    v4, v6 = Client(port), Client(port, "::1")
    began = time.monotonic()
    crowd = [cleanup.enter_context(client.connect()) for client in [v4, v6] * 65]
    # The source that was accepted more often gives up a place instead, when the other's last one comes first.
    ends = (" closed: 128 connections open", " closed for a source that holds fewer")
    daemon.wait_until(lambda: sum(m.endswith(ends) for m in daemon.messages()) == 2)
    assert v4.says("z.test") == "NODATA"

    daemon.wait_until(lambda: closed_after_a_byte(crowd) == len(crowd), "every connection to be closed")
    assert time.monotonic() - began >= 5
    assert sum(message.endswith(": nothing ready in 5s") for message in daemon.messages()) == 128
    assert v6.says("z.test", tcp=True) == "NODATA"


def test_follows_health_in_each_family_and_spreads_weights(daemon, tcp_server):
    port, primary = free_port(), tcp_server(host="127.0.0.2")
    backup = {"addr": tcp_server(host="127.0.0.3").address, "backup": True}
    weighted = [{"addr": f"192.0.2.{host}:80", "weight": weight} for host, weight in [(1, 5), (2, 1), (3, 1)]]
    daemon.start(config(
        port,
        service("db.z.test", primary.address, backup, f"[::1]:{free_port()}"),
        passing("w.z.test", *weighted, settings='balance = "weighted"')))
    client = Client(port)
    daemon.wait_for_states("w.z.test", *["healthy"] * 3)
    assert [client.says("w.z.test")[-1] for _ in range(7)] == list("1121311")

    daemon.wait_for_states("db.z.test", "healthy", "healthy", "unhealthy")
    assert (client.says("db.z.test"), client.says("db.z.test", "AAAA")) == ("127.0.0.2", "::1")
    primary.stop()
    daemon.wait_until(lambda: client.says("db.z.test") == "127.0.0.3", "the backup to be answered")


def test_a_reload_changes_the_zone_and_keeps_the_serial_and_the_rotation(daemon):
    port = free_port()
    web = passing("web.z.test", *(f"192.0.2.{host}:{host}" for host in (1, 2, 3)))
    daemon.start(config(port, web))
    assert daemon.messages("DNS server") == [f"DNS server for zone z.test on 127.0.0.1:{port}, [::1]:{port}"]
    daemon.wait_for_states("web.z.test", *["healthy"] * 3)
    client = Client(port)

    def turn():
        return client.says("web.z.test"), [rrset[0].port for rrset in client.ask("web.z.test", "SRV").answer]

    serial = client.ask("z.test", "SOA").answer[0][0].serial
    assert turn() == ("192.0.2.1", [1, 2, 3])
    daemon.wait_until(lambda: time.time() > serial + 1)
    daemon.reload(config(port, web, passing("test", "192.0.2.4:80"), keys='zone = "test"\nttl = "9s"'))
    daemon.wait_until(lambda: client.says("test") == "192.0.2.4", "the service at the apex")
    assert turn() == ("192.0.2.2", [2, 3, 1])
    assert client.says("test", "SOA", tcp=True) == f"ns.test. hostmaster.test. {serial} 3600 600 86400 9"


@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_a_port_in_use_fails_the_start_even_if_its_holder_would_share(daemon, transport):
    port = free_port()
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM if transport == "udp" else socket.SOCK_STREAM) as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        holder.bind(("::1", port))
        if transport == "tcp":
            holder.listen()
        daemon.launch(config(port))
        daemon.wait_for_exit(1)
    (message,) = daemon.messages(level="ERROR")
    assert message.startswith(f"cannot start DNS server: cannot listen on [::1]:{port} ({transport}): Address already")


@pytest.mark.parametrize("family, host", [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")])
def test_no_other_program_can_join_the_udp_port(served, family, host):
    with socket.socket(family, socket.SOCK_DGRAM) as intruder:
        for option in socket.SO_REUSEPORT, socket.SO_REUSEADDR:
            intruder.setsockopt(socket.SOL_SOCKET, option, 1)
            with pytest.raises(OSError, match="Address already in use"):
                intruder.bind((host, served.port))


def test_a_listener_that_fails_ends_the_daemon_in_order(daemon, cleanup):
    port = free_port()
    daemon.start(f'[dns]\nlisten = ["127.0.0.1:{port}"]\n')
    break_udp_listener(daemon.pid, cleanup)
    daemon.wait_for_exit(70)
    (message,) = daemon.messages(level="ERROR")
    assert message.startswith(f"DNS listener on 127.0.0.1:{port} (udp) stopped: Connection refused")
    assert message.endswith("; exiting")
    assert daemon.messages()[-2:] == [message, "shutting down"]
    assert daemon.store()["meta/heartbeat"] == "0"


# Counts the replies to a burst of one request, until they and the page account for every request.
BURST = f"""
import socket, sys, urllib.request, dns.message
requests = {{"query": dns.message.make_query("z.test", "SOA").to_wire(), "garbage": bytes.fromhex("0000 0000 0001") + bytes(6)}}
link = socket.socket(type=socket.SOCK_DGRAM)
link.bind(("{HOST_ADDRESS}", 0))
link.connect(("127.0.0.8", 53))
link.settimeout(0.1)
for _ in range(50):
    link.send(requests[sys.argv[1]])
replies = []
while True:
    try:
        replies.append(link.recv(512))
    except TimeoutError:
        pass
    page = urllib.request.build_opener(urllib.request.ProxyHandler({{}})).open("http://127.0.0.1/metrics").read().decode()
    limited = dict(line[len('glanth_dns_rate_limited_total{{action="'):].split('"}} ') for line in page.splitlines()
                   if line.startswith("glanth_dns_rate_limited_total{{"))
    truncated = [reply for reply in replies if reply[2] & 2]
    answered = [reply[3] & 15 for reply in replies if not reply[2] & 2]
    if (len(answered) + int(limited["truncated"]) + int(limited["dropped"]) == 50
            and len(truncated) == int(limited["truncated"])):
        break
print(len(answered), len(truncated), *sorted(set(answered)))
"""


@pytest.mark.parametrize("request_kind, rcode", [("query", 0), ("garbage", dns.rcode.FORMERR)])
@pytest.mark.parametrize("listen", ['["[::]:53"]', '["[::]:53", "0.0.0.0:53"]', '["127.0.0.8:53", "[::]:53"]'])
def test_a_wildcard_listener_replies_from_the_address_asked_and_limits_the_rate(daemon, listen, request_kind, rcode,
                                                                               cleanup):
    inside = cleanup.enter_context(private_network(daemon.directory)).enter
    daemon.start(f'[dns]\nlisten = {listen}\nzone = "z.test"\nrate_limit = 4\n[metrics]\nlisten = ["127.0.0.1:80"]\n',
                 wrapper=inside)
    output = subprocess.check_output([*inside, sys.executable, "-c", BURST, request_kind], text=True, timeout=PATIENCE)
    answered, truncated, *rcodes = map(int, output.split())
    assert answered >= 4 and truncated >= 1
    assert rcodes == [rcode]


# A flood from a new /24 for each request, and a client beside it that asks 3 times a second, well within the limit.
SPOOFED = f"""
import socket, struct, threading, time, urllib.request, dns.message
query = dns.message.make_query("z.test", "SOA").to_wire()
IP_PKTINFO = 8  # Which the socket module lacks: its address is the source of what is sent.
flooding = threading.Event()

def networks_counted():
    page = urllib.request.build_opener(urllib.request.ProxyHandler({{}})).open("http://127.0.0.1/metrics").read()
    (line,) = [line for line in page.decode().splitlines() if line.startswith("glanth_dns_rate_limit_networks ")]
    return int(line.split()[1])

def flood():  # 20,000 new networks a second, more than the limiter counts, and within what the daemon reads
    link = socket.socket(type=socket.SOCK_DGRAM)
    began, sent = time.monotonic(), 0
    while flooding.is_set():
        for network in range(16 * 256, 256 * 256):
            source = socket.inet_aton(f"10.{{network // 256}}.{{network % 256}}.1")
            link.sendmsg([query], [(socket.IPPROTO_IP, IP_PKTINFO, struct.pack("i4s4s", 0, source, bytes(4)))],
                         0, ("{HOST_ADDRESS}", 53))
            sent += 1
            if sent % 1000 == 0:
                time.sleep(max(0, began + sent / 20_000 - time.monotonic()))

flooding.set()
threading.Thread(target=flood, daemon=True).start()
deadline = time.monotonic() + 30
while networks_counted() < 16384:
    assert time.monotonic() < deadline, "the flood never filled the limiter"
client = socket.socket(type=socket.SOCK_DGRAM)
client.bind(("10.9.0.2", 0))
client.connect(("{HOST_ADDRESS}", 53))
client.settimeout(1)
# A request that the flood crowds out of the socket's queue before the daemon reads it is asked again: only what
# the limiter sends counts. It drops every other request over the limit and truncates the rest.
letters = ""
while len(letters) < 12:
    began = time.monotonic()
    client.send(query)
    try:
        letters += "t" if client.recv(512)[2] & 2 else "a"
    except TimeoutError:
        pass
    time.sleep(max(0, began + 1 / 3 - time.monotonic()))
flooding.clear()
print(letters)
"""


def test_a_client_within_its_limit_is_answered_in_full_whatever_forged_sources_send(daemon, cleanup):
    network = cleanup.enter_context(private_network(daemon.directory))
    subprocess.run([*network.enter, "ip", "route", "add", "local", "10.0.0.0/8", "dev", "lo"], check=True)
    daemon.start(f'[dns]\nlisten = ["{HOST_ADDRESS}:53"]\nzone = "z.test"\nrate_limit = 5\n'
                 '[metrics]\nlisten = ["127.0.0.1:80"]\n', wrapper=network.enter)
    output = subprocess.check_output([*network.enter, sys.executable, "-c", SPOOFED], text=True, timeout=PATIENCE)
    assert output.split() == ["a" * 12]


def test_one_source_holds_only_its_share_of_the_tcp_connections(daemon, cleanup):
    port = free_port()
    daemon.start(config(port), env=DEBUG)
    query = framed(dns.message.make_query("z.test", "SOA").to_wire())
    greedy = [cleanup.enter_context(socket.create_connection(("127.0.0.1", port), PATIENCE, ("127.0.0.2", 0)))
              for _ in range(130)]
    done = threading.Event()
    cleanup.callback(done.set)

    def keep_sending():  # A whole request every 2 seconds, and no reply ever read.
        while True:
            for connection in greedy:
                with contextlib.suppress(OSError):
                    connection.send(query)
            if done.wait(2):
                return

    threading.Thread(target=keep_sending, daemon=True).start()
    daemon.wait_until(lambda: daemon.messages("DNS TCP connection from 127.0.0.2:", level="DEBUG")
                      and any(m.endswith("closed: 128 connections open") for m in daemon.messages()))

    client = Client(port)
    assert [client.says("z.test", tcp=True) for _ in range(3)] == ["NODATA"] * 3
    # One place sufficed, since each of these connections ends after its answer.
    (closed,) = daemon.wait_until(lambda: [m for m in daemon.messages() if m.endswith("for a source that holds fewer")])
    assert closed.startswith("DNS TCP connection from 127.0.0.2:")
    assert any(m.startswith("DNS TCP connection from 127.0.0.2:") and m.endswith("closed: 128 connections open")
               for m in daemon.messages())
