"""The ldap check, against real slapd servers and against scripted ones."""

import contextlib

import pytest

from support.cases import by_text
from support.ports import accepts_connections, free_port
from support.scripted import stay_silent
from support.servers import running
from support.tool import UP, down

PROTOCOL = "ldap"
ADMIN = "cn=admin,dc=test"

# Long enough to need the long form of a length.
PASSWORD = "secret" * 50


@contextlib.contextmanager
def slapd(folder, urls, tls=""):
    config = folder / "slapd.conf"
    database = f'database ldif\ndirectory {folder}\nsuffix "dc=test"\nrootdn "{ADMIN}"\nrootpw {PASSWORD}\n'
    config.write_text(f"include /etc/ldap/schema/core.schema\n{tls}{database}")
    listen = " ".join(f"{scheme}://127.0.0.1:{port}" for scheme, port in urls.items())
    command = ["slapd", "-d", "stats", "-f", config, "-h", listen]
    with running(command, lambda: all(map(accepts_connections, urls.values()))):
        yield urls


def test_binds_in_the_clear_and_is_refused_starttls(tool, tmp_path, secret_file):
    with slapd(tmp_path, {"ldap": free_port()}) as ports:
        port = ports["ldap"]
        assert tool.check(port) == UP
        assert tool.check(port, user=ADMIN, password_file=secret_file(PASSWORD)) == UP
        assert tool.check(port, user=ADMIN, password_file=secret_file("other")) == down("auth: 49 invalidCredentials")
        refused = down("tls: StartTLS refused: 2 protocolError: unsupported extended operation")
        assert tool.check(port, starttls=True) == refused


def test_binds_under_tls_and_starttls(tool, tmp_path, authority, secret_file):
    tls = "TLSCertificateFile {}\nTLSCertificateKeyFile {}\n".format(*authority.server)
    with slapd(tmp_path, {"ldap": free_port(), "ldaps": free_port()}, tls) as ports:
        login = {"user": ADMIN, "password_file": secret_file(PASSWORD), "ca_file": authority.ca_file}
        assert tool.check(ports["ldaps"], tls=True, **login) == UP
        assert tool.check(ports["ldap"], starttls=True, **login) == UP
        assert tool.check(ports["ldap"], starttls=True)[1].startswith("tls: invalid peer certificate: ")


def response(message_id, operation, code, text=b""):
    result = bytes([0x0A, 1, code, 4, 0, 4, len(text)]) + text
    return bytes([0x30, len(result) + 5, 2, 1, message_id, operation, len(result)]) + result


@pytest.mark.parametrize(
    "starttls, reply, reason",
    [
        (False, b"", "connect: connection closed by the server"),
        (False, b"\n", "query: not an LDAP message (tag 0x0a)"),
        (False, b"\x30\x80", "query: indefinite length"),
        (False, b"\x30\x85", "query: length too long"),
        (False, b"\x30\x82\xff\xfd", "query: response longer than 65536 bytes"),
        (False, b"\x30\x02\x02\x05", "query: message ends early"),
        (False, b"\x30\x02\x02\x00", "query: bad messageID"),
        (False, response(0, 0x78, 52, b"bye\0"), "query: notice of disconnection: 52 unavailable: bye"),
        (False, response(1, 0x65, 0), "query: unexpected response (tag 0x65) to the bind"),
        (False, response(7, 0x61, 0), "query: response for messageID 7, want 1"),
        (False, response(1, 0x61, 0xFF), "auth: -1"),
        (True, b"", "tls: StartTLS refused: connection closed"),
        (True, response(5, 0x78, 0), "tls: StartTLS refused: response for messageID 5, want 1"),
        # A bind response slipped in before the handshake is taken for the broken TLS that it is.
        (True, response(1, 0x78, 0) + response(2, 0x61, 0), "tls: wrong version number"),
    ],
    ids=by_text,
)
def test_names_a_bad_response(tool, tcp_server, starttls, reply, reason):
    def answer(connection):
        connection.recv(4096)
        if reply:
            connection.sendall(reply)
            stay_silent(connection)

    assert tool.check(tcp_server(answer).port, starttls=starttls) == down(reason)
