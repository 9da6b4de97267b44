"""The mongodb check, against a small server that pymongo vouches for, and against hostile replies."""

import datetime
import re
import struct

import bson
import pymongo
import pytest

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.mongodb import DATABASE, PASSWORD, USER, MongoServer, message, read_request
from support.tool import UP, down, error

PROTOCOL = "mongodb"


@pytest.fixture
def login(secret_file):
    return {"user": USER, "password_file": secret_file(PASSWORD + "\n"), "auth_source": DATABASE}


@pytest.mark.parametrize("skips_empty_exchange, commands", [(True, 3), (False, 4)])
def test_logs_in_where_pymongo_does(tool, tcp_server, login, secret_file, skips_empty_exchange, commands):
    mongo = MongoServer(skips_empty_exchange=skips_empty_exchange)
    port = tcp_server(mongo).port
    assert tool.check(port, **login) == UP
    assert len(mongo.commands) == commands
    refused = down("auth: AuthenticationFailed: Authentication failed.")
    assert tool.check(port, **login | {"password_file": secret_file("wrong")}) == refused
    assert tool.check(port, user=USER, password_file=login["password_file"]) == refused
    assert mongo.commands[-1]["$db"] == "admin"

    def ping(password):
        options = {"username": USER, "authSource": DATABASE, "authMechanism": "SCRAM-SHA-256"}
        with pymongo.MongoClient("127.0.0.1", port, password=password, **options) as client:
            client.admin.command("ping")

    ping(PASSWORD)
    with pytest.raises(pymongo.errors.OperationFailure):
        ping("wrong")


@pytest.mark.parametrize(
    "hello, role, passes_as",
    [
        ({"isWritablePrimary": True, "setName": None}, "primary", "primary"),
        ({"isWritablePrimary": True}, "standalone", "primary"),
        ({"isWritablePrimary": True, "msg": "isdbgrid"}, "mongos", "primary"),
        ({"isWritablePrimary": 1, "secondary": True}, "secondary", "secondary"),
        ({"arbiterOnly": True, "secondary": True}, "arbiter", None),
        ({"secondary": False}, "unknown", None),
    ],
)
def test_judges_the_role(tool, tcp_server, hello, role, passes_as):
    port = tcp_server(MongoServer(hello)).port
    assert tool.check(port) == UP
    for wanted in ("primary", "secondary"):
        assert tool.check(port, role=wanted) == (UP if wanted == passes_as else down(f"role is {role}, want {wanted}"))


def test_verifies_the_server_under_tls(tool, tcp_server, authority, login):
    port = tcp_server(MongoServer(), tls=authority.server.server_context(), host="127.0.0.2").port
    options = {"ip": "127.0.0.2", "tls": True, "ca_file": authority.ca_file, **login}
    assert tool.check(port, server_name=SERVER_NAME, **options) == UP
    assert tool.check(port, **options)[1].startswith("tls: invalid peer certificate: ")


MALFORMED_SCRAM = down("auth: malformed SCRAM message")


@pytest.mark.parametrize(
    "step, change, answer",
    [
        ("saslStart", {"conversationId": None}, MALFORMED_SCRAM),
        ("saslStart", {"payload": "text"}, MALFORMED_SCRAM),
        ("saslStart", {"payload": b"r=foreign,s=AAAA,i=4096"}, MALFORMED_SCRAM),
        ("saslContinue", {"payload": b"v=AAAA"}, down("auth: server signature does not match")),
        ("saslContinue", {"payload": b""}, MALFORMED_SCRAM),
        ("saslContinue", {"done": False}, MALFORMED_SCRAM),
    ],
)
def test_refuses_a_server_that_does_not_prove_itself(tool, tcp_server, login, step, change, answer):
    def amend(command, reply):
        changed = reply | change if step in command else reply
        return {key: value for key, value in changed.items() if value is not None}

    assert tool.check(tcp_server(MongoServer(amend=amend)).port, **login) == answer


@pytest.mark.parametrize("given, echoed", [(bson.Int64(7), bson.Int64(7)), ("id", "id"), (b"id", b"id"), (7.0, 0)])
def test_echoes_the_conversation_id(tool, tcp_server, login, given, echoed):
    mongo = MongoServer(amend=lambda command, reply: reply | {"conversationId": given})
    assert tool.check(tcp_server(mongo).port, **login) == UP
    sent = mongo.commands[-1]["conversationId"]
    assert (sent, type(sent)) == (echoed, type(echoed))


def body(document, flags=0):
    return struct.pack("<iB", flags, 0) + bson.encode(document)


def nested(depth):
    return {"ok": 1, "inner": nested(depth - 1)} if depth else {}


def raw(elements):
    return bytes(5) + struct.pack("<i", len(elements) + 10) + b"\x08ok\0\1" + elements + b"\0"


EVERY_TYPE = [bson.ObjectId(), datetime.datetime(2026, 1, 1), None, bson.Timestamp(1, 2), bson.Decimal128("1"), b"x"]
MALFORMED = down("query: malformed reply")


@pytest.mark.parametrize(
    "reply, answer",
    [
        (body({"first": EVERY_TYPE, "ok": bson.Int64(1)}), UP),
        (body({"ok": float("nan")}, flags=1) + b"junk", UP),
        (body(nested(100)), UP),
        (raw(b"\2text\0\2\0\0\0\xff\0\x08ok\0\0"), UP),
        (body({"ok": "1", "codeName": ""}), down("query: Error: ")),
        (body({"ok": 0, "codeName": "ShutdownInProgress", "errmsg": "bye"}), down("query: ShutdownInProgress: bye")),
        (body(nested(101)), MALFORMED),
        (body({"ok": 1, "pattern": re.compile("x")}), MALFORMED),
        (body({"ok": 1}) + b"\1", MALFORMED),
        (body({"ok": 1}, flags=1), MALFORMED),
        (bytes(4) + b"\1" + bson.encode({"ok": 1}), MALFORMED),
        (bytes(4), MALFORMED),
        (raw(b"\x0a\xff\0"), MALFORMED),
        (raw(b"\x0aname"), MALFORMED),
        (raw(b"\x10short\0\1\0\0"), MALFORMED),
        (raw(b"\2text\0\0\0\0\0"), MALFORMED),
        (raw(b"\2text\0\1\0\0\0x"), MALFORMED),
        (raw(b"\5bytes\0\xff\xff\xff\xff\0"), MALFORMED),
        (raw(b"\3inner\0\4\0\0\0"), MALFORMED),
        (raw(b"\4array\0\6\0\0\0\0"), MALFORMED),
    ],
    ids=by_text,
)
def test_reads_a_reply_within_its_bounds(tool, tcp_server, reply, answer):
    server = tcp_server(lambda connection: connection.sendall(message(read_request(connection)[0], reply)))
    assert tool.check(server.port) == answer


@pytest.mark.parametrize(
    "reply, answer",
    [
        (lambda request_id: message(request_id - 1, body({"ok": 1})), MALFORMED),
        (lambda request_id: message(request_id, body({"ok": 1}), operation=1), MALFORMED),
        (lambda request_id: message(request_id, body({"ok": 1}))[:-1], down("query: connection closed")),
        (lambda request_id: struct.pack("<i", -1), MALFORMED),
        (lambda request_id: struct.pack("<i", 65537), down("query: reply too large")),
    ],
)
def test_refuses_a_bad_header(tool, tcp_server, reply, answer):
    server = tcp_server(lambda connection: connection.sendall(reply(read_request(connection)[0])))
    assert tool.check(server.port) == answer


def test_reports_every_bad_option_in_order(tool, login, secret_file):
    assert tool.validate(max_lag=1, user="", auth_source="a.b", role="replica", tls_verify=True) == [
        ("max_lag", "unknown key"),
        ("user", "must be 1 to 255 bytes"),
        ("user", "requires password_file"),
        ("auth_source", "must be a database name"),
        ("role", "must be one of primary, secondary"),
        ("tls_verify", "requires tls = true"),
    ]
    tab, not_ascii = secret_file("a\tb"), "only printable ASCII passwords are supported"
    assert tool.validate(password_file=tab, auth_source="admin") == [
        ("password_file", not_ascii),
        ("password_file", "requires user"),
        ("auth_source", "requires user"),
    ]
    assert tool.check(1, **login | {"password_file": tab}) == error(f"password_file: {not_ascii}")
