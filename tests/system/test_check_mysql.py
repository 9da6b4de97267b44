"""The mysql check, against a real MariaDB pair, and against a scripted server for what MariaDB lacks."""

import contextlib
import getpass
import hashlib
import shutil
import struct
import subprocess

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, padding, rsa

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.ports import free_port
from support.scripted import read_exactly, stay_silent
from support.servers import running
from support.tool import UP, down
from support.waiting import wait_until

PROTOCOL = "mysql"
SMALL = ["--innodb-log-file-size=4M", "--innodb-buffer-pool-size=8M", f"--user={getpass.getuser()}"]


class MariaDb:
    def __init__(self, data):
        self.port = free_port()
        self._data = data

    def sql(self, statements, check=True):
        command = ["mariadb", "--no-defaults", "-h127.0.0.1", f"-P{self.port}", "-uroot", "-Ne", statements]
        return subprocess.run(command, check=check, capture_output=True, text=True).stdout

    def running(self, *settings):
        command = ["mariadbd", "--no-defaults", *SMALL, f"--datadir={self._data}", "--socket=socket"]
        command += [f"--tmpdir={self._data}", f"--port={self.port}", f"--server-id={self.port}"]
        command += ["--bind-address=127.0.0.1", "--skip-name-resolve", *settings]
        return running(command, lambda: self.sql("SELECT 1", check=False))


@pytest.fixture(scope="module")
def servers(tmp_path_factory, authority):
    folder = tmp_path_factory.mktemp("mariadb")
    install = ["mariadb-install-db", "--no-defaults", *SMALL, f"--datadir={folder}/primary", f"--tmpdir={folder}"]
    install += ["--auth-root-authentication-method=normal", "--skip-test-db"]
    subprocess.run(install, check=True, capture_output=True)
    shutil.copytree(folder / "primary", folder / "replica")
    primary, replica = MariaDb(folder / "primary"), MariaDb(folder / "replica")
    cert, key = authority.server
    with primary.running("--log-bin=log", f"--ssl-cert={cert}", f"--ssl-key={key}"), replica.running("--read-only"):
        primary.sql("SET sql_log_bin = 0; CREATE USER probe IDENTIFIED BY 'secret'; CREATE USER strict REQUIRE SSL")
        yield primary, replica


def test_logs_in_and_names_what_keeps_it_out(tool, servers, secret_file):
    port = servers[0].port
    login = {"user": "probe", "password_file": secret_file("secret\n")}
    assert tool.check(port, **login) == UP
    denied = "auth: ERROR 1045 (28000): Access denied for user 'probe'@'127.0.0.1' (using password: {})"
    assert tool.check(port, user="probe", password_file=secret_file("other")) == down(denied.format("YES"))
    assert tool.check(port, user="probe") == down(denied.format("NO"))
    assert tool.check(port, role="replica", **login)[1].startswith("query: ERROR 1227 (42000): Access denied")


def test_never_gives_up_tls(tool, servers, authority):
    primary, replica = servers
    options = {"user": "strict", "tls": True, "ca_file": authority.ca_file}
    assert tool.check(primary.port, server_name=SERVER_NAME, **options) == UP
    mismatch = down("tls: invalid peer certificate: hostname mismatch")
    assert tool.check(primary.port, server_name="other.test", **options) == mismatch
    assert tool.check(replica.port, user="root", tls=True, tls_verify=False) == down("tls: server does not support TLS")


def test_judges_role_threads_and_lag(tool, servers):
    primary, replica = servers
    assert tool.check(primary.port, user="root", role="primary") == UP
    assert tool.check(primary.port, user="root", role="replica") == down("role is not a replica, want replica")
    assert tool.check(replica.port, user="root", role="primary") == down("role is read-only, want primary")

    def check(**options):
        return tool.check(replica.port, user="root", role="replica", **options)

    source = f"MASTER_HOST='127.0.0.1', MASTER_PORT={primary.port}, MASTER_USER='root'"
    replica.sql(f"CHANGE MASTER TO {source}, MASTER_DELAY=3600")
    assert check() == down("replication: IO thread is No")
    replica.sql("START SLAVE")
    wait_until(lambda: check(max_lag=600) == UP, "replication to start")
    primary.sql("SET timestamp = UNIX_TIMESTAMP() - 1000; CREATE DATABASE late")
    assert wait_until(lambda: check(max_lag=600)[1], "the lag to show").endswith("s behind, max 600s")
    replica.sql("STOP SLAVE SQL_THREAD")
    assert check(max_lag=600) == down("replication: SQL thread is No")


NONCE = bytes(range(1, 21))
OK = b"\0\0\0\2\0\0\0"
END = b"\xfe\0\0\2\0"


class Script:
    """The server's side of one connection."""

    def __init__(self, connection, method=b"mysql_native_password", tls=None):
        self.connection = connection
        self._sequence = 0
        flags = struct.pack("<HBHHB", 0xFFFF, 45, 2, 0x00FF, 21)
        head = b"\x0a8.4.0\0" + bytes(4) + NONCE[:8] + b"\0"
        self.send(head + flags + bytes(10) + NONCE[8:] + b"\0" + method + b"\0")
        if tls:
            self.receive()
            self.connection = tls.wrap_socket(connection, server_side=True)
        after_user = self.receive()[32:].partition(b"\0")[2]
        self.proof = after_user[1 : 1 + after_user[0]]

    def send(self, *payloads):
        for payload in payloads:
            self.connection.sendall(struct.pack("<I", len(payload) | self._sequence << 24) + payload)
            self._sequence += 1

    def receive(self):
        header = read_exactly(self.connection, 4)
        self._sequence = header[3] + 1
        return read_exactly(self.connection, int.from_bytes(header[:3], "little"))

    def answer_queries(self, answers=None):
        answers = {b"SELECT 1": table({b"1": b"1"}), **(answers or {})}
        with contextlib.closing(self.connection):
            while (command := self.receive()) != b"\x01":
                self.send(*answers[command[1:]])


def table(row):
    def text(value):
        return b"\xfb" if value is None else bytes([len(value)]) + value

    columns = [text(b"def") + text(b"") * 3 + text(name) * 2 + b"\x0c" + bytes(12) for name in row]
    return [bytes([len(row)]), *columns, END, b"".join(map(text, row.values())), END]


def xor(data, mask):
    return bytes(byte ^ mask[i % len(mask)] for i, byte in enumerate(data))


def sha256(data):
    return hashlib.sha256(data).digest()


def cached_sha2(connection, _):
    script = Script(connection, b"caching_sha2_password")
    script.send(b"\x01\x03")
    return script, xor(script.proof, sha256(sha256(sha256(b"secret")) + NONCE)) == sha256(b"secret")


def sha2_under_tls(connection, tls):
    script = Script(connection, b"caching_sha2_password", tls)
    script.send(b"\x01\x04")
    return script, script.receive() == b"secret\0"


def sha2_with_rsa_after_a_switch(connection, _):
    key = rsa.generate_private_key(65537, 2048)
    script = Script(connection)
    script.send(b"\xfecaching_sha2_password\0" + NONCE + b"\0")
    script.receive()
    script.send(b"\x01\x04")
    asked_for_key = script.receive() == b"\x02"
    pem = key.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    script.send(b"\x01" + pem)
    plain = key.decrypt(script.receive(), padding.OAEP(padding.MGF1(hashes.SHA1()), hashes.SHA1(), None))
    return script, asked_for_key and xor(plain, NONCE) == b"secret\0"


def parsec(connection, _):
    nonce, salt = bytes(range(31, -1, -1)), b"s" * 18
    script = Script(connection)
    script.send(b"\xfeparsec\0" + nonce)
    script.receive()
    script.send(b"\x01P\x01" + salt)
    proof = script.receive()
    key = ed25519.Ed25519PrivateKey.from_private_bytes(hashlib.pbkdf2_hmac("sha512", b"secret", salt, 2048, 32))
    return script, proof[32:] == key.sign(nonce + proof[:32])


@pytest.mark.parametrize("method", [cached_sha2, sha2_under_tls, sha2_with_rsa_after_a_switch, parsec])
def test_logs_in_by_the_methods_of_other_servers(tool, tcp_server, authority, secret_file, method):
    def answer(connection):
        script, proved = method(connection, authority.server.server_context())
        if proved:
            script.send(OK)
            script.answer_queries()

    tls = {"tls": True, "ca_file": authority.ca_file} if method is sha2_under_tls else {}
    assert tool.check(tcp_server(answer).port, user="probe", password_file=secret_file("secret"), **tls) == UP


@pytest.mark.parametrize(
    "replies, text",
    [
        ([b"\xfe"], "`mysql_old_password` plugin is insecure and disabled by default"),
        ([b"\xfemysql_clear_password\0"], "mysql_clear_password must be enabled on the client side"),
        ([b"\xfedialog\0"], "Unknown authentication plugin `dialog'."),
        ([b"\xfeparsec\0", b"P\x20" + bytes(18)], "Invalid parsec ext-salt packet received from server"),
        ([b"\x01\x03"], "Unexpected packet."),
        ([bytes(2 << 20)], "Packet too large."),
    ],
    ids=by_text,
)
def test_refuses_an_unsafe_or_broken_login(tool, tcp_server, replies, text):
    def answer(connection):
        script = Script(connection)
        for reply in replies:
            script.send(reply)
            script.receive()
        stay_silent(connection)

    assert tool.check(tcp_server(answer).port, user="probe") == down(f"auth: Driver error: `{text}'")


def old_status(**changes):
    row = {"Seconds_Behind_Master": b"5", "Slave_IO_Running": b"Yes", "Slave_SQL_Running": b"Yes"}
    row |= {"Last_IO_Error": b"", "Last_SQL_Error": None, **changes}
    return {
        b"SHOW REPLICA STATUS": [b"\xff" + struct.pack("<H", 1064) + b"#42000syntax"],
        b"SHOW SLAVE STATUS": table({name.encode(): value for name, value in row.items()}),
    }


@pytest.mark.parametrize(
    "answers, reason",
    [
        (old_status(), None),
        (old_status(Seconds_Behind_Master=None), "replication: lag unknown"),
        (old_status(Seconds_Behind_Source=b"-1"), "query: replica status column Seconds_Behind_Master is not a number"),
        (old_status(Slave_IO_Running=b"Connecting", Last_IO_Error=b"why"), "replication: IO thread is Connecting: why"),
        (old_status(Last_SQL_Error=b"\xc0"), "query: replica status column Last_SQL_Error is not text"),
        ({b"SHOW REPLICA STATUS": table({b"x": b""})}, "query: replica status has no Seconds_Behind_Source column"),
        ({b"SELECT 1": table({b"1": b"it's"})}, "query: SELECT 1 answered 'it''s', want an integer"),
        ({b"SELECT 1": [OK]}, "query: SELECT 1 answered no row"),
        ({b"SELECT 1": [b"\xfb/etc/passwd"]}, "query: Driver error: `Unexpected packet.'"),
    ],
    ids=by_text,
)
def test_reads_the_rows_of_old_and_odd_servers(tool, tcp_server, answers, reason):
    def answer(connection):
        script = Script(connection)
        script.send(OK)
        script.answer_queries(answers)

    assert tool.check(tcp_server(answer).port, user="probe", role="replica", max_lag=5)[1] == reason
