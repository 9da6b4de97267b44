"""The redis check, against real servers and against scripted ones for what Redis would never say."""

import contextlib
from pathlib import Path

import pytest

from support.cases import by_text
from support.certificates import SERVER_NAME
from support.ports import accepts_connections, free_port
from support.programs import is_sanitized, threads
from support.scripted import read_until, stay_silent
from support.servers import running
from support.tool import UP, down, error
from support.waiting import wait_until

PROTOCOL = "redis"


@pytest.fixture(scope="module")
def redis(tmp_path_factory):
    """Starts a server with further arguments, and gives its port."""
    with contextlib.ExitStack() as servers:

        def start(*arguments):
            port = free_port()
            command = ["redis-server", "--bind", "127.0.0.1", "127.0.0.2", "--port", port, "--save", ""]
            command += ["--dir", tmp_path_factory.mktemp("redis"), "--repl-diskless-sync-delay", 0, *arguments]
            servers.enter_context(running(command, lambda: accepts_connections(port)))
            return port

        yield start


def test_logs_in_with_or_without_a_user(tool, redis, secret_file):
    port = redis("--requirepass", "shared", "--user", "probe", "on", ">own", "+ping")
    assert tool.check(port, password_file=secret_file("shared\r\n")) == UP
    assert tool.check(port, user="probe", password_file=secret_file("own\n")) == UP
    assert tool.check(port) == down("query: NOAUTH Authentication required.")
    assert tool.check(port, password_file=secret_file("other"))[1].startswith("auth: WRONGPASS")
    assert tool.check(port, password_file=secret_file("\n")) == error("password_file: file is empty")
    assert tool.check(port, password_file="/no/such/file") == error("password_file: entity not found")


def test_judges_role_link_and_lag(tool, redis):
    master = redis("--repl-ping-replica-period", 3600)
    replica = redis("--replicaof", "127.0.0.1", master)
    orphan = redis("--replicaof", "127.0.0.1", free_port())
    wait_until(lambda: tool.check(replica, role="replica", max_lag=3600) == UP, "the replica to connect")

    assert tool.check(master, role="master") == UP
    assert tool.check(master, role="replica") == down("role is master, want replica")
    assert tool.check(replica, role="master") == down("role is replica, want master")
    assert tool.check(orphan, role="replica")[1].startswith("replication: link to master is ")
    reason = wait_until(lambda: tool.check(replica, role="replica", max_lag=1)[1], "the link to fall idle")
    assert reason.startswith("replication: ") and reason.endswith("s behind, max 1s")


def test_verifies_the_server_under_tls(tool, redis, authority):
    port = free_port()
    cert, key = authority.server
    redis("--tls-port", port, "--tls-cert-file", cert, "--tls-key-file", key, "--tls-auth-clients", "no")
    trusting = {"tls": True, "ca_file": authority.ca_file}
    assert tool.check(port, **trusting) == UP
    assert tool.check(port, ip="127.0.0.2", server_name=SERVER_NAME, **trusting) == UP
    assert tool.check(port, ip="127.0.0.2", **trusting) == down("tls: invalid peer certificate: IP address mismatch")
    assert tool.check(port, tls=True)[1].startswith("tls: invalid peer certificate: ")
    assert tool.check(port, tls=True, tls_verify=False) == UP


def test_a_hung_password_file_holds_up_only_the_checks_that_read_it(tool, redis, slow_mount, secret_file):
    port = redis("--requirepass", "shared")
    hung = slow_mount.write("password", "shared\n", 0o600)
    local = secret_file("shared\n")
    slow_mount.slow("open", "password")
    late = error(f"password_file: {hung}: not read within 300ms; is its file system hung?")
    first = tool.start_check(port, timeout=0.3, password_file=hung)
    slow_mount.wait_reached("open", "password")
    assert tool.answers([first]) == {first: late}
    before = threads(tool.process.pid)
    for _ in range(4):
        waiting = {tool.start_check(port, timeout=0.3, password_file=hung) for _ in range(30)}
        others = {tool.start_check(port, password_file=local) for _ in range(5)}
        others.add(tool.start_check(port))
        answers = tool.answers(waiting | others)
        assert {answers[i] for i in waiting} == {late}
        assert {answers[i] for i in others} == {UP, down("query: NOAUTH Authentication required.")}
        assert tool.validate(password_file=local) == []
    assert threads(tool.process.pid) <= before + 2
    assert slow_mount.reached("open", "password") == 1
    slow_mount.release()
    assert tool.check(port, password_file=hung) == UP


PASSWORD_FILES = 300


def password_files(slow_mount):
    return [slow_mount.write(f"password{number}", "shared\n", 0o600) for number in range(PASSWORD_FILES)]


def check_each(tool, port, files, **options):
    """The answers of checks of every file at once."""
    return list(tool.answers({tool.start_check(port, password_file=path, **options) for path in files}).values())


def test_reads_from_a_mount_that_answers_share_a_few_threads(tool, redis, slow_mount):
    port = redis("--requirepass", "shared")
    files = password_files(slow_mount)
    before = threads(tool.process.pid)
    for _ in range(3):
        assert set(check_each(tool, port, files)) == {UP}
    assert threads(tool.process.pid) <= before + 8


def test_threads_of_reads_that_hung_leave_once_idle_while_other_reads_go_on(tool, redis, slow_mount):
    port = redis("--requirepass", "shared")
    files = password_files(slow_mount)
    before = threads(tool.process.pid)
    for path in files:
        slow_mount.slow("open", path.name)
    late = {error(f"password_file: {path}: not read within 300ms; is its file system hung?") for path in files}
    assert set(check_each(tool, port, files, timeout=0.3)) == late
    wait_until(lambda: all(slow_mount.reached("open", path.name) for path in files), "every read to hang")
    assert threads(tool.process.pid) >= before + PASSWORD_FILES
    slow_mount.release()

    def settled():
        assert set(check_each(tool, port, files[:3])) == {UP}
        return threads(tool.process.pid) <= before + 8

    wait_until(settled, "the threads of the reads that hung to leave")


OK, PONG = b"+OK\r\n", b"+PONG\r\n"
REPLICA = b"*4\r\n$5\r\nslave\r\n:1\r\n:2\r\n$9\r\nconnected\r\n"


@pytest.mark.parametrize(
    "replies, reason",
    [
        (b"", "auth: connection closed"),
        (b"-no hunter2hunter2\r\n", "auth: no ******"),
        (b"$2\r\nOK\r\n", "auth: unexpected reply a bulk string of 2 bytes"),
        (OK + b"-not hunter2\r\n", "query: not ***"),
        (OK + b"+hunter2\r\n", "query: PING answered +***"),
        (OK + b"_\r\n", "query: invalid reply: unknown reply type"),
        (OK + b"*2\r\n*1\r\n:1\r\n:2\r\n", "query: PING answered an array of 2 items"),
        (OK + b"+" + b"x" * (2 << 20), "query: invalid reply: reply too long"),
        (OK + PONG + b"*-1\r\n", "query: ROLE answered a null array"),
        (OK + PONG + b"*0\r\n", "query: ROLE answered an unexpected reply"),
        (OK + PONG + b"*1\r\n$7\r\nhunter2\r\n", "role is ***, want replica"),
        (OK + PONG + b"*1\r\n$5\r\nslave\r\n", "query: ROLE answered a replica without a link state"),
        (OK + PONG + REPLICA + b":+07\r\n", "query: INFO answered :7"),
        (OK + PONG + REPLICA + b"$29\r\nmaster_last_io_seconds_ago:-1\r\n", "replication: lag unknown"),
    ],
    ids=by_text,
)
def test_names_a_bad_reply_without_showing_the_password(tool, tcp_server, secret_file, replies, reason):
    def answer(connection):
        read_until(connection, b"hunter2\r\n")
        if replies:
            connection.sendall(replies)
            stay_silent(connection)

    options = {"password_file": secret_file("hunter2"), "role": "replica", "max_lag": 5}
    assert tool.check(tcp_server(answer).port, **options) == down(reason)


def test_an_endless_reply_holds_up_no_other_check(tool, tcp_server):
    """An array without end is read only as far as the cap on a reply, and while it streams, the checks that
    share its loop answer within their time-outs."""
    nested = b"*4096\r\n" + b":1\r\n" * 4096

    def stream(connection):
        read_until(connection, b"PING\r\n")
        connection.sendall(b"*4096\r\n")
        while True:
            connection.sendall(nested)

    def answer(connection):
        read_until(connection, b"PING\r\n")
        connection.sendall(PONG)
        stay_silent(connection)

    # The tool deals checks to its loops in turn, so that each loop has an endless one and then another.
    endless = [tool.start_check(tcp_server(stream).port) for _ in range(4)]
    others = [tool.start_check(tcp_server(answer).port, timeout=5) for _ in range(4)]
    verdicts = {}
    for _ in endless + others:
        received = tool.receive()
        verdicts[received["id"]] = (received["result"], received.get("reason"))
    assert [verdicts[request] for request in others] == [UP] * 4
    assert [verdicts[request] for request in endless] == [down("query: invalid reply: reply too long")] * 4


def test_a_deeply_nested_reply_costs_a_small_multiple_of_the_cap(tool, tcp_server):
    """Arrays nested as deep as a reply may go, each of the most elements that it may have, up to the cap on a
    reply's bytes: the elements that a reply holds must cost little more than their bytes."""
    checks = 32
    innermost = b"*4096\r\n" + b":1\r\n" * 4096

    def stream(connection):
        read_until(connection, b"PING\r\n")
        connection.sendall(b"*4096\r\n" * 7)
        while True:
            connection.sendall(innermost)

    # All of them stream at once, each holding its part of the reply until the cap ends it.
    requests = [tool.start_check(tcp_server(stream).port) for _ in range(checks)]
    assert set(tool.answers(requests).values()) == {down("query: invalid reply: reply too long")}
    status = Path(f"/proc/{tool.process.pid}/status").read_text()
    peak_mib = int(status.split("VmHWM:")[1].split()[0]) / 1024
    print(f"peak resident size of {checks} such checks: {peak_mib:.1f} MiB")
    assert is_sanitized() or peak_mib < 128
