"""glanth-check as a process: its command line, the plugin protocol, and what all its checks share."""

import json
import os
import resource
import select
import shutil
import socket
import subprocess

import pytest

from support.ports import free_port
from support.programs import (GLANTH_CHECK, is_writing_to_a_full_pipe, leave_one_descriptor, one_page_pipe,
                              open_descriptors, outcome)
from support.scripted import read_until, stay_silent
from support.tool import TIMEOUT, UP, Tool, down, error
from support.waiting import PATIENCE, wait_until

PROTOCOL = "redis"
USAGE = b"usage: glanth-check redis|mysql|pgsql|ldap|dns|radius|sip|diameter|smtp|amqp|mongodb|grpc|quic\n"
HELLO = b'{"type":"hello","protocol":1,"name":"redis","version":"0.8.1"}\n'


def serve(requests, arguments=("redis",), stdout=subprocess.PIPE):
    command = [GLANTH_CHECK, *arguments]
    streams = {"input": requests, "stdout": stdout, "stderr": subprocess.PIPE}
    return outcome(subprocess.run(command, timeout=PATIENCE, check=False, **streams))


def check_line(port, ip="127.0.0.1", timeout_ms=200):
    return json.dumps({"type": "check", "id": 7, "target": {"ip": ip, "port": port}, "timeout_ms": timeout_ms}).encode()


def pong(connection):
    read_until(connection, b"PING\r\n")
    connection.sendall(b"+PONG\r\n")


@pytest.mark.parametrize("arguments", [[], ["Redis"], ["redis", "ldap"]])
def test_takes_exactly_one_protocol(arguments):
    assert serve(b"", arguments) == (2, b"", USAGE)


def test_skips_what_it_cannot_use_and_reads_on():
    lines = b' \t\r\n{"type":"check"}\n{} {}\n{"protocol":1,"type":"hello"}\r\n'
    status, answers, messages = serve(lines + check_line(1, "[::1]"))
    refused = b'{"type":"check","id":7,"result":"error","reason":"invalid target ip [::1]"}\n'
    assert (status, answers) == (0, HELLO + refused)
    assert messages.decode().splitlines() == [
        "redis: ignoring request line: missing field `id` at line 1 column 16",
        "redis: ignoring request line: trailing characters at line 1 column 4",
    ]


@pytest.mark.parametrize(
    "last_line, answer, message",
    [
        (b'{"type":"hello","protocol":2}', HELLO, "daemon speaks protocol 2, this plugin speaks 1"),
        (b"ab\xe2\x82x", b"", "i/o error: invalid utf-8 sequence of 2 bytes from index 2"),
        (b"ab\xe2\x82", b"", "i/o error: incomplete utf-8 byte sequence from index 2"),
    ],
)
def test_answers_running_checks_before_it_gives_up(tcp_server, last_line, answer, message):
    status, answers, messages = serve(check_line(tcp_server(stay_silent).port) + b"\n" + last_line + b"\n{}\n")
    assert (status, messages) == (1, f"redis: {message}\n".encode())
    timed_out = b'{"type":"check","id":7,"result":"down","reason":"timeout"}\n'
    assert answers in (answer + timed_out, timed_out + answer)


def test_reports_answers_that_it_could_not_write():
    with open("/dev/full", "wb") as full:
        status, _, messages = serve(b'{"type":"hello","protocol":1}\n', stdout=full)
    assert (status, messages) == (1, b"redis: i/o error: No space left on device (os error 28)\n")


def test_an_unread_standard_error_holds_up_no_request(tcp_server):
    read_end, write_end = one_page_pipe()
    with Tool(PROTOCOL, stderr=write_end) as tool:
        os.close(write_end)

        def report_more():
            tool.send(type="nonsense")
            return is_writing_to_a_full_pipe(tool.process.pid)

        wait_until(report_more, "a report that waits for room")
        for _ in range(100):
            tool.send(type="nonsense")
        request_id = tool.start_check(tcp_server(pong).port)
        assert select.select([tool.process.stdout], [], [], PATIENCE)[0], "no answer"
        assert tool.receive() == {"type": "check", "id": request_id, "result": "up"}
    with os.fdopen(read_end, "rb") as reports:
        assert b"redis: ignoring request line" in reports.read()


def test_fits_a_validate_answer(tool):
    assert [key for key, _ in tool.validate(**{f"k{n:02}": 0 for n in range(20)})] == [f"k{n:02}" for n in range(12)]
    assert tool.validate(**{"é" * 600: 0}) == [("é" * 512 + "…", "unknown key")]


def test_examines_files_when_it_validates_and_only_paths_when_it_checks(tool, tmp_path, secret_file):
    os.mkfifo(tmp_path / "fifo")
    for path, message in [
        ("relative", "not an absolute path"),
        (tmp_path / "missing", "file not found"),
        (tmp_path / "fifo", "not a regular file"),
        ("/etc/passwd\0x", "cannot read: invalid input parameter"),
        (secret_file("x" * 65537), "file is too large (more than 65536 bytes)"),
        (secret_file("\r\n"), "file is empty"),
        (secret_file(b"\xff"), "not valid UTF-8"),
    ]:
        assert tool.validate(password_file=path) == [("password_file", message)]
    refused = error("check_options: password_file: not an absolute path; tls: must be a boolean")
    assert tool.check(1, password_file="relative", tls="yes") == refused


def test_names_the_ways_in_which_a_connection_fails(tool, tcp_server):
    assert tool.check(free_port()) == down("connect: Connection refused (os error 111)")
    unverified = {"tls": True, "tls_verify": False}
    silent = down("tls: no answer to the TLS handshake (does the port speak TLS?)")
    assert tool.check(tcp_server(stay_silent).port, timeout=2, **unverified) == silent
    closed = down("tls: connection closed during the TLS handshake (does the server have a certificate?)")
    assert tool.check(tcp_server().port, **unverified) == closed


def test_a_local_shortage_is_an_error(tool, tcp_server):
    port = tcp_server(pong).port
    assert tool.check(port) == UP
    limits = resource.prlimit(tool.process.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(tool.process.pid, resource.RLIMIT_NOFILE, (3, limits[1]))
    answer = tool.check(port)
    resource.prlimit(tool.process.pid, resource.RLIMIT_NOFILE, limits)
    assert answer == error("connect: Too many open files (os error 24)")


def test_takes_any_time_out(tool, tcp_server):
    port = tcp_server(pong).port
    assert tool.check(port, timeout=0) == TIMEOUT
    tool.send(type="check", id=1, target={"ip": "127.0.0.1", "port": port}, timeout_ms=2**64 - 1)
    assert tool.receive() == {"type": "check", "id": 1, "result": "up"}


def test_stalled_checks_hold_up_no_other(tool, tcp_server):
    with socket.create_server(("127.0.0.1", free_port()), backlog=2000) as never_accepts:
        stalled = {tool.start_check(never_accepts.getsockname()[1]) for _ in range(1000)}
        wait_until(lambda: open_descriptors(tool.process.pid) > len(stalled), "every check to connect")
        assert tool.check(tcp_server(pong).port) == UP
    assert {tool.receive()["id"] for _ in stalled} == stalled
    tool.wait_until_sockets_closed()


def test_a_password_file_that_is_slow_to_open_holds_up_only_its_own_check(tool, tcp_server, slow_mount):
    password = slow_mount.write("password", "p", mode=0o600)
    slow_mount.slow("open", "password")
    port = tcp_server(pong).port
    waiting = tool.start_check(port, timeout=5, password_file=password)
    slow_mount.wait_reached("open", "password")
    assert tool.check(port) == UP
    late = f"password_file: {password}: not read within 5000ms; is its file system hung?"
    assert tool.receive() == {"type": "check", "id": waiting, "result": "error", "reason": late}


def test_loads_the_system_certificates_again_after_a_shortage(tcp_server, authority, tmp_path):
    system = tmp_path / "certificates"
    system.mkdir()
    shutil.copy(authority.ca_file, system / "ca.pem")
    port = tcp_server(pong, tls=authority.server.server_context()).port
    with Tool(PROTOCOL, env=os.environ | {"SSL_CERT_FILE": "/dev/null", "SSL_CERT_DIR": str(system)}) as tool:
        limits = leave_one_descriptor(tool.process.pid)
        answer = tool.check(port, tls=True)
        resource.prlimit(tool.process.pid, resource.RLIMIT_NOFILE, limits)
        assert answer == error("tls: no system CA certificates found; set ca_file")
        wait_until(lambda: tool.check(port, tls=True) == UP, "a check that finds the certificates")


def test_a_ca_file_on_a_slow_mount_holds_up_no_other_check(tool, tcp_server, authority, slow_mount):
    ca_file = slow_mount.write("ca.pem", authority.ca_file.read_bytes())
    port = tcp_server(pong, tls=authority.server.server_context()).port
    slow_mount.slow("open", "ca.pem", PATIENCE)
    waiting = {tool.start_check(port, timeout=5, tls=True, ca_file=ca_file) for _ in range(8)}
    slow_mount.wait_reached("open", "ca.pem")
    refused = {tool.start_check(free_port()) for _ in range(8)}
    assert set(tool.answers(refused).values()) == {down("connect: Connection refused (os error 111)")}
    late = error(f"ca_file: {ca_file}: not read within 5000ms; is its file system hung?")
    assert set(tool.answers(waiting).values()) == {late}
    assert slow_mount.reached("open", "ca.pem") == 1
    slow_mount.release()
    assert tool.check(port, tls=True, ca_file=ca_file) == UP


def test_a_validation_that_waits_on_a_file_holds_up_no_check_and_keeps_its_place(tool, tcp_server, slow_mount):
    password = slow_mount.write("password", "p", mode=0o600)
    slow_mount.slow("open", "password")
    tool.send(type="validate", id=0, options={"password_file": password})
    slow_mount.wait_reached("open", "password")
    request_id = tool.start_check(tcp_server(pong).port)
    assert select.select([tool.process.stdout], [], [], PATIENCE)[0], "no answer while a validation waits"
    assert tool.receive() == {"type": "check", "id": request_id, "result": "up"}
    tool.send(type="validate", id=100, options={"tls": "yes"})
    tool.send(type="hello", protocol=1)
    tool.send(type="check", id=101, target={"ip": "::1]", "port": 1}, timeout_ms=100)
    request_id = tool.start_check(tcp_server(pong).port)
    assert tool.receive() == {"type": "check", "id": request_id, "result": "up"}
    slow_mount.release()
    assert [tool.receive() for _ in range(4)] == [
        {"type": "validate", "id": 0, "errors": []},
        {"type": "validate", "id": 100, "errors": [{"key": "tls", "message": "must be a boolean"}]},
        json.loads(HELLO),
        {"type": "check", "id": 101, "result": "error", "reason": "invalid target ip ::1]"},
    ]


def test_a_validation_looks_at_every_file_past_one_that_hangs(tool, slow_mount, tmp_path):
    password = slow_mount.write("password", "p", mode=0o600)
    slow_mount.slow("open", "password")
    missing = tmp_path / "missing.pem"
    assert tool.validate(password_file=password, tls=True, ca_file=missing) == [("ca_file", "file not found")]
    slow_mount.release()


def test_answers_a_validation_that_outlasts_its_input(slow_mount):
    password = slow_mount.write("password", "p", mode=0o600)
    slow_mount.slow("open", "password")
    read_end, write_end = os.pipe()
    with subprocess.Popen([GLANTH_CHECK, PROTOCOL], stdin=read_end, stdout=subprocess.PIPE) as tool:
        os.close(read_end)
        request = {"type": "validate", "id": 3, "options": {"password_file": str(password)}}
        os.write(write_end, json.dumps(request).encode() + b"\n")
        os.close(write_end)
        slow_mount.wait_reached("open", "password")
        slow_mount.release()
        answers, _ = tool.communicate(timeout=PATIENCE)
    assert (tool.returncode, answers) == (0, b'{"type":"validate","id":3,"errors":[]}\n')
