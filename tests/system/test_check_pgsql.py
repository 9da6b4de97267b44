"""The pgsql check, against a real primary and standby, and against scripted servers that lie."""

import base64
import contextlib
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.plugins import plugin
from support.ports import free_port
from support.programs import GLANTH_CHECK
from support.scripted import read_exactly, stay_silent
from support.servers import folder_of, running
from support.tool import TIMEOUT, UP, down, error
from support.verdicts import HEALTHY, checked, wait_for_verdict
from support.waiting import wait_until

PROTOCOL = "pgsql"
TRUSTED = {"user": "admin", "database": "postgres"}

ACCESS = """
host replication admin 127.0.0.0/8 trust
host all admin 127.0.0.0/8 trust
host all clear 127.0.0.0/8 password
host all hashed 127.0.0.0/8 md5
host all salted 127.0.0.0/8 scram-sha-256
"""


class Cluster:
    def __init__(self, folder, as_owner):
        self.data = folder / "data"
        self.port = free_port()
        self._as_owner = as_owner
        self._programs = max(Path("/usr/lib/postgresql").glob("*/bin"))

    def run(self, program, *arguments, check=True):
        command = [self._programs / program, *map(str, arguments)]
        return subprocess.run(command, check=check, capture_output=True, text=True, **self._as_owner)

    def sql(self, statement, check=True):
        target = f"host=127.0.0.1 port={self.port} user=admin dbname=postgres"
        return self.run("psql", "-XAtc", statement, target, check=check).stdout.strip()

    @contextlib.contextmanager
    def running(self, *settings):
        settings = (f"port={self.port}", "listen_addresses=127.0.0.1,127.0.0.2", "unix_socket_directories=", *settings)
        command = [self._programs / "postgres", "-F", "-D", self.data, *(f"--{setting}" for setting in settings)]
        with running(command, lambda: self.sql("SELECT 1", check=False), **self._as_owner):
            try:
                yield
            finally:
                self.run("pg_ctl", "stop", "-D", self.data, "-m", "fast")


@pytest.fixture(scope="module")
def primary(authority):
    with folder_of("postgres") as (folder, as_owner):
        cluster = Cluster(folder, as_owner)
        cluster.run("initdb", "--no-sync", "--locale=C", "-U", "admin", cluster.data)
        (cluster.data / "pg_hba.conf").write_text(ACCESS)
        for source, name in zip(authority.server, ("server.crt", "server.key")):
            copy = Path(shutil.copy(source, cluster.data / name))
            shutil.chown(copy, cluster.data.owner())
            copy.chmod(0o600)
        with cluster.running("ssl=on"):
            cluster.sql("CREATE USER clear PASSWORD 'päss'; CREATE USER salted PASSWORD 'päss'")
            cluster.sql("SET password_encryption = md5; CREATE USER hashed PASSWORD 'päss'")
            yield cluster


@pytest.mark.parametrize("user", ["clear", "hashed", "salted"])
def test_logs_in_by_each_method(tool, primary, secret_file, user):
    login = {"user": user, "database": "postgres"}
    assert tool.check(primary.port, password_file=secret_file("päss\n"), **login) == UP
    refused = down(f'auth: 28P01: password authentication failed for user "{user}"')
    assert tool.check(primary.port, password_file=secret_file("other"), **login) == refused
    assert tool.check(primary.port, **login) == down("auth: invalid configuration: password missing")


def test_validations_that_wait_on_files_hold_up_no_login(daemon, primary, slow_mount, secret_file):
    """Each of 500 validations waits 2 s for a password file of its own, while a SCRAM login every second,
    through the same plugin, must keep within its second."""
    login = {"user": "salted", "database": "postgres"}
    backend = f"127.0.0.1:{primary.port}"
    tool = plugin("pgsql", [GLANTH_CHECK, "pgsql"])
    probe = checked("db.probe", "pgsql", backend, every=1, password_file=secret_file("päss\n"), **login)
    daemon.start(tool + probe)
    wait_for_verdict(daemon, "db.probe", HEALTHY)
    hung = []
    for n in range(500):
        hung.append(slow_mount.write(f"password-{n}", "päss\n", 0o600))
        slow_mount.slow("open", f"password-{n}")
    services = (checked(f"s{n}", "pgsql", backend, password_file=path, **login) for n, path in enumerate(hung))
    before = len(daemon.events())

    assert [e for e in daemon.reload(tool + probe + "".join(services)) if e["message"].startswith("config reloaded")]
    reloaded = daemon.backends("db.probe")[0]["checked_at"]
    daemon.wait_until(lambda: daemon.backends("db.probe")[0]["checked_at"] > reloaded + 2000, "two more checks")
    assert not daemon.events(after=before, event="backend_state_changed", service="db.probe")


def test_names_what_keeps_it_out(tool, primary, secret_file):
    missing = down('auth: 3D000: database "gone" does not exist')
    assert tool.check(primary.port, user="admin", database="gone") == missing
    holds_nul = error("password_file: password must not contain NUL")
    assert tool.check(primary.port, password_file=secret_file("a\0b"), **TRUSTED) == holds_nul


def test_verifies_the_server_under_tls(tool, primary, authority):
    options = {"ip": "127.0.0.2", "tls": True, "ca_file": authority.ca_file, **TRUSTED}
    assert tool.check(primary.port, server_name=SERVER_NAME, **options) == UP
    assert tool.check(primary.port, **options) == down("tls: invalid peer certificate: IP address mismatch")


def test_judges_role_and_lag(tool, primary, cleanup):
    assert tool.check(primary.port, role="primary", **TRUSTED) == UP
    assert tool.check(primary.port, role="replica", **TRUSTED) == down("role is primary, want replica")

    standby = Cluster(*cleanup.enter_context(folder_of("postgres")))
    source = f"host=127.0.0.1 port={primary.port} user=admin"
    standby.run("pg_basebackup", "-R", "-N", "-c", "fast", "-D", standby.data, "-d", source)

    def check(**options):
        return tool.check(standby.port, **{"role": "replica", **TRUSTED, **options})

    with standby.running():
        wait_until(lambda: check() == UP, "the standby to stream")
        assert check(role="primary") == down("role is standby, want primary")
        assert check(tls=True, tls_verify=False) == down("tls: server does not support TLS")
        primary.sql("CREATE TABLE replayed ()")
        wait_until(lambda: standby.sql("SELECT to_regclass('replayed')"), "the first table")
        standby.sql("SELECT pg_wal_replay_pause()")
        primary.sql("CREATE TABLE held_back ()")
        assert wait_until(lambda: check(max_lag=1)[1], "the lag to grow").endswith("s behind, max 1s")
        assert check(max_lag=3600) == UP

    def check_after_a_restart():
        """Gives nothing if the primary wrote meanwhile, which moves the received position up to the replayed."""
        with standby.running():
            wait_until(lambda: check() == UP, "the standby to stream again")
            verdict = check(max_lag=1)
            return standby.sql("SELECT pg_last_wal_receive_lsn() < pg_last_wal_replay_lsn()") == "t" and verdict

    # A restarted standby that has replayed everything is not behind, however long its primary has been idle.
    assert wait_until(check_after_a_restart, "a restart beside an idle primary") == UP

    with standby.running("primary_conninfo="):
        assert check() == down("replication: no WAL receiver")


def message(kind, body=b""):
    return kind + struct.pack("!I", len(body) + 4) + body


def request(step, data=b""):
    return message(b"R", struct.pack("!I", step) + data)


def read_body(connection, header_size=5):
    return read_exactly(connection, struct.unpack("!I", read_exactly(connection, header_size)[-4:])[0] - 4)


def result(type_oid, *values):
    column = b"c\0" + struct.pack("!IHIhiH", 0, 0, type_oid, 4, -1, 0)
    rows = b"".join(message(b"D", struct.pack("!HII", 1, 4, value)) for value in values)
    return message(b"T", struct.pack("!H", 1) + column) + rows + message(b"Z", b"I")


READY = request(0) + message(b"Z", b"I")


@pytest.mark.parametrize(
    "replies, reason",
    [
        (b"HTTP/1.1 400", "auth: error parsing response from server: invalid message length"),
        (request(7), "auth: authentication error: unsupported authentication method"),
        (READY + result(23), "query: query returned an unexpected number of rows"),
        (READY + result(23, 1, 1), "query: query returned an unexpected number of rows"),
        (READY + message(b"N", b"\0") + result(23, 2), "query: SELECT 1 answered 2"),
        (READY + result(25, 1), "query: error deserializing column 0: not of type int4"),
        (READY + message(b"G"), "query: unexpected message from server"),
    ],
    ids=by_text,
)
def test_names_a_bad_reply(tool, tcp_server, replies, reason):
    def answer(connection):
        connection.sendall(replies)
        stay_silent(connection)

    assert tool.check(tcp_server(answer).port, **TRUSTED) == down(reason)


@pytest.mark.parametrize("ending", [b"", request(12, b"v=" + base64.b64encode(bytes(32)))], ids=["none", "wrong"])
def test_refuses_a_server_that_does_not_know_the_password(tool, tcp_server, secret_file, ending):
    def answer(connection):
        read_body(connection, header_size=4)
        connection.sendall(request(10, b"SCRAM-SHA-256\0\0"))
        nonce = read_body(connection).rpartition(b"r=")[2]
        connection.sendall(request(11, b"r=" + nonce + b"more,s=c2FsdA==,i=1"))
        read_body(connection)
        connection.sendall(ending + READY + result(23, 1))
        stay_silent(connection)

    verdict, reason = tool.check(tcp_server(answer).port, password_file=secret_file("secret"), **TRUSTED)
    assert verdict == "down" and reason.startswith("auth: ")


def test_takes_its_leave_even_after_a_time_out(tool, tcp_server):
    heard = bytearray()

    def answer(connection):
        connection.sendall(READY)
        while chunk := connection.recv(4096):
            heard.extend(chunk)

    assert tool.check(tcp_server(answer).port, timeout=3, **TRUSTED) == TIMEOUT
    wait_until(lambda: heard.endswith(message(b"X")), "the Terminate message")
    tool.wait_until_sockets_closed()
