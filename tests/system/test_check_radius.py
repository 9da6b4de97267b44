"""The radius check, against FreeRADIUS and against scripted servers for forged and broken answers."""

import hashlib
import hmac
import struct

import pytest

from support.ports import free_port
from support.servers import running
from support.tool import TIMEOUT, UP, down, error

PROTOCOL = "radius"

SECRET = b"shared secret"
LONG_PASSWORD = "seventeen bytes.."

CONFIGURATION = """
prefix = /usr
localstatedir = {folder}
logdir = {folder}
run_dir = {folder}
libdir = /usr/lib/freeradius
pidfile = {folder}/pid
security {{
    status_server = yes
    reject_delay = 0
}}
client probe {{
    ipaddr = 127.0.0.1
    secret = "{secret}"
    require_message_authenticator = yes
}}
modules {{
    always ok {{
        rcode = ok
    }}
}}
server default {{
    listen {{
        type = auth
        ipaddr = 127.0.0.1
        port = {auth}
    }}
    listen {{
        type = acct
        ipaddr = 127.0.0.1
        port = {acct}
    }}
    authorize {{
        if (&User-Name == "probe" && &User-Password == "{password}" && &NAS-Identifier == "glanth") {{
            update control {{
                &Auth-Type := Accept
            }}
        }}
        else {{
            update reply {{
                &Reply-Message += "go"
                &Reply-Message += "away"
            }}
        }}
    }}
    accounting {{
        ok
    }}
}}
"""


@pytest.fixture(scope="module")
def freeradius(tmp_path_factory):
    """Its ports for authentication and for accounting."""
    folder, auth, acct = tmp_path_factory.mktemp("freeradius"), free_port(), free_port()
    (folder / "radiusd.conf").write_text(
        CONFIGURATION.format(folder=folder, auth=auth, acct=acct, secret=SECRET.decode(), password=LONG_PASSWORD)
    )
    log = folder / "log"
    log.touch()
    with running(["freeradius", "-f", "-d", folder, "-l", log], lambda: "Ready to process" in log.read_text()):
        yield auth, acct


def test_asks_for_the_status_of_either_application(tool, freeradius, secret_file):
    auth, acct = freeradius
    secret = secret_file(SECRET + b"\r\n")
    assert tool.check(auth, secret_file=secret) == UP
    assert tool.check(acct, secret_file=secret, application="acct") == UP
    assert tool.check(acct, secret_file=secret) == down("query: unexpected response code 5")
    assert tool.check(auth, secret_file=secret, application="acct") == down("query: unexpected response code 2")
    assert tool.check(auth, secret_file=secret_file(SECRET + b"\n\n"), timeout=0.3) == TIMEOUT


def test_logs_a_user_in(tool, freeradius, secret_file):
    port, _ = freeradius
    login = {"secret_file": secret_file(SECRET), "request": "access-request", "user": "probe"}
    right, wrong = secret_file(LONG_PASSWORD + "\n"), secret_file(LONG_PASSWORD[:16])
    assert tool.check(port, password_file=right, **login) == UP
    assert tool.check(port, password_file=wrong, **login) == down("auth: Access-Reject: go away")
    assert tool.check(port, password_file=wrong, reject_is_up=True, **login) == UP
    assert tool.check(port, password_file=right, nas_identifier="other", **login)[0] == "down"


def response(request, code=2, attributes=b"", secret=SECRET, extra_length=0, signed=False):
    if signed:
        attributes = b"\x50\x12" + bytes(16) + attributes
    head = struct.pack("!BBH", code, request[1], 20 + len(attributes) + extra_length)
    if signed:
        attributes = b"\x50\x12" + hmac.digest(secret, head + request[4:20] + attributes, "md5") + attributes[18:]
    return head + hashlib.md5(head + request[4:20] + attributes + secret).digest() + attributes


MALFORMED = down("query: malformed response")
FORGED = down("auth: Message-Authenticator does not match")


@pytest.mark.parametrize(
    "form, answer",
    [
        ({"signed": True}, UP),
        ({"signed": True, "attributes": b"\x50\x12" + bytes(16)}, UP),
        ({}, down("auth: response has no Message-Authenticator")),
        ({"attributes": b"\x50\x12" + bytes(16)}, FORGED),
        ({"attributes": b"\x50\x11" + bytes(15)}, FORGED),
        ({"secret": b"other"}, down("auth: response authenticator does not match (wrong secret?)")),
        ({"extra_length": 1}, MALFORMED),
        ({"extra_length": -2, "attributes": b"\x12\x02"}, MALFORMED),
        ({"attributes": b"\x12"}, MALFORMED),
        ({"attributes": b"\x12\x01"}, MALFORMED),
        ({"attributes": b"\x12\x04x"}, MALFORMED),
        ({"signed": True, "code": 3}, down("auth: Access-Reject")),
        ({"signed": True, "code": 11, "attributes": b"\x12\x04a\xff"}, down("auth: Access-Challenge: a\ufffd")),
    ],
)
def test_authenticates_the_answer_before_judging_it(tool, udp_server, secret_file, form, answer):
    server = udp_server(lambda request: [response(request, **form)])
    assert tool.check(server.port, secret_file=secret_file(SECRET), require_message_authenticator=True) == answer


def test_ignores_foreign_datagrams_and_resends_the_same_request(tool, udp_server, secret_file):
    def answer(request):
        yield response(request, code=3)[:19]
        yield response(bytes([0, request[1] ^ 1]) + request[2:], code=3)
        if len(server.requests) == 2:
            yield response(request)

    server = udp_server(answer)
    assert tool.check(server.port, secret_file=secret_file(SECRET), timeout=8) == UP
    assert server.requests[0] == server.requests[1]


def test_judges_its_files_at_validation_and_again_at_each_check(tool, secret_file):
    empty, binary, long = secret_file("\n"), secret_file(b"\xff"), secret_file("x" * 129)
    login = {"request": "access-request", "user": "probe", "password_file": long}
    assert tool.validate(secret_file=binary) == []
    assert tool.validate(secret_file=empty, **login) == [
        ("secret_file", "file is empty"),
        ("password_file", "password longer than 128 bytes"),
    ]
    assert tool.check(1, secret_file=empty) == error("secret_file: file is empty")
    assert tool.check(1, secret_file="/no/such/file") == error("secret_file: entity not found")
    assert tool.check(1, secret_file=binary, **login) == error("password_file: password longer than 128 bytes")


def test_reports_every_bad_option_in_order(tool, secret_file):
    assert tool.validate(tls=True, request=1, application="x", user="", reject_is_up=1, nas_identifier="x" * 254) == [
        ("tls", "unknown key"),
        ("secret_file", "missing required key"),
        ("request", "must be a string"),
        ("application", "must be auth or acct"),
        ("user", "must be 1 to 253 bytes"),
        ("reject_is_up", "must be a boolean"),
        ("nas_identifier", "must be 1 to 253 bytes"),
    ]
    secret = secret_file(SECRET)
    assert tool.validate(secret_file=secret, request="access-request", application="acct") == [
        ("user", "missing required key"),
        ("password_file", "missing required key"),
        ("application", 'requires request = "status-server"'),
    ]
    assert tool.validate(secret_file=secret, user="probe", password_file=secret, reject_is_up=False) == [
        (key, 'requires request = "access-request"') for key in ("user", "password_file", "reject_is_up")
    ]
