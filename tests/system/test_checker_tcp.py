"""The built-in tcp checker."""

import re
import shutil
import socket

from support.certificates import SERVER_NAME, Authority
from support.ports import free_address
from support.scripted import read_exactly, reset_on_close, stay_silent
from support.verdicts import HEALTHY, assert_verdicts, checked, unhealthy, unknown, verdict, wait_for_verdict


def says(*pieces):
    def handle(connection):
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for piece in pieces:
            connection.sendall(piece)

    return handle


def answers_ping(connection):
    connection.sendall(b"PONG" if read_exactly(connection, 4) == b"PING" else b"what?")


def resets(connection):
    connection.recv(1)
    reset_on_close(connection)


def test_connects_sends_and_expects(daemon, tcp_server):
    def at(handle, **options):
        return tcp_server(handle, **options).address

    ready = {"expect": "ready"}
    ping = {"send": "PING", "expect": "PONG"}
    assert_verdicts(daemon, "tcp", [
        (at(stay_silent), {}, HEALTHY),
        (at(stay_silent, host="::1"), {}, HEALTHY),
        (free_address(), {}, unhealthy("Connection refused (os error 111)")),
        (at(answers_ping), ping, HEALTHY),
        (at(resets), ping, unhealthy("expect: Connection reset by peer (os error 104)")),
        (at(says(b"x" * 16379, b"rea", b"dy")), ready, HEALTHY),
        # A server that speaks first must not wait for the client's first segment to learn of the connection.
        (at(says(b"ready")), {**ready, "every": 0.15}, HEALTHY),
        (at(says(b"x" * 16380, b"ready")), ready, unhealthy(f'expect: got "{"x" * 64}"')),
        (at(says()), ready, unhealthy('expect: got ""')),
        (at(says(b"\0\xffok'\n")), ready, unhealthy(r'''expect: got "\x00\xffok\'\n"''')),
        (at(stay_silent), {**ready, "every": 0.5}, unhealthy("timeout")),
    ])


def test_tls(daemon, tcp_server, authority):
    def at(handle=stay_silent, certificate=authority.server, **options):
        return tcp_server(handle, tls=certificate.server_context(), **options).address

    def refused(why):
        return unhealthy(re.compile(f"tls: invalid peer certificate: .*{why}.*"))

    trusting = {"tls": True, "ca_file": authority.ca_file}
    expired = authority.issue(days_left=-1)
    silent = tcp_server(stay_silent).address
    assert_verdicts(daemon, "tcp", [
        (at(), trusting, HEALTHY),
        (at(answers_ping), {**trusting, "send": "PING", "expect": "PONG"}, HEALTHY),
        (at(says(b"no")), {**trusting, "expect": "yes"}, unhealthy('expect: got "no"')),
        (at(host="127.0.0.2"), {**trusting, "server_name": SERVER_NAME}, HEALTHY),
        (at(host="127.0.0.2"), trusting, refused("mismatch")),
        (at(), {**trusting, "server_name": "other.test"}, refused("mismatch")),
        (at(certificate=expired), trusting, refused("expired")),
        (at(certificate=expired), {"tls": True, "tls_verify": False}, HEALTHY),
        (at(), {"tls": True}, unknown("tls: no system CA certificates found; set ca_file")),
        (tcp_server().address, trusting,
         unhealthy("tls: connection closed during the TLS handshake (does the server have a certificate?)")),
        (silent, {**trusting, "every": 3},
         unhealthy("tls: no answer to the TLS handshake (does the port speak TLS?)")),
        (silent, {**trusting, "every": 0.11}, unhealthy("timeout")),
    ], env={"SSL_CERT_FILE": "/dev/null", "SSL_CERT_DIR": ""})


def test_follows_its_ca_file_without_a_reload(daemon, tcp_server, authority, tmp_path):
    ca_file = tmp_path / "ca.pem"
    shutil.copy(Authority(tmp_path).ca_file, ca_file)
    server = tcp_server(stay_silent, tls=authority.server.server_context())
    closed = checked("closed", "tcp", free_address(), every=0.5, tls=True, ca_file=ca_file)
    daemon.start(checked("s", "tcp", server.address, every=0.5, tls=True, ca_file=ca_file) + closed)
    wait_for_verdict(daemon, "s", unhealthy(re.compile("tls: invalid peer certificate: .*")))
    shutil.copy(authority.ca_file, ca_file)
    wait_for_verdict(daemon, "s", HEALTHY)
    ca_file.unlink()
    wait_for_verdict(daemon, "s", unknown("ca_file: entity not found"))
    # The connection comes before the TLS set-up, which needs the file.
    checked_at = daemon.backends("closed")[0]["checked_at"]
    daemon.wait_until(lambda: daemon.backends("closed")[0]["checked_at"] > checked_at + 1500, "later checks")
    assert verdict(daemon, "closed") == unhealthy("Connection refused (os error 111)")


def test_hung_ca_files_hold_up_only_the_checks_that_read_them(daemon, tcp_server, authority, slow_mount, tmp_path):
    # More than the daemon has threads for jobs of other kinds, each checked no more often than the scripted
    # server can take their handshakes on a busy machine.
    every = 2.0
    hung = [slow_mount.write(f"ca{number}.pem", authority.ca_file.read_bytes()) for number in range(70)]
    local = shutil.copy(authority.ca_file, tmp_path / "ca.pem")
    server = tcp_server(stay_silent, tls=authority.server.server_context()).address
    services = [checked(f"hung{number}", "tcp", server, every=every, tls=True, ca_file=path)
                for number, path in enumerate(hung)]
    daemon.start("".join(services) + checked("local", "tcp", server, every=every, tls=True, ca_file=local))
    for number in range(len(hung)):
        wait_for_verdict(daemon, f"hung{number}", HEALTHY)
    for path in hung:
        slow_mount.slow("open", path.name)
    daemon.wait_until(lambda: sum(slow_mount.reached("open", path.name) for path in hung) >= 64, "hung reads")
    checked_at = daemon.backends("local")[0]["checked_at"]
    daemon.wait_until(lambda: daemon.backends("local")[0]["checked_at"] > checked_at + 4000 * every, "later checks of local")
    assert verdict(daemon, "local") == HEALTHY
    for number, path in enumerate(hung):
        wait_for_verdict(daemon, f"hung{number}", unknown(f"ca_file: {path}: not read within {int(every * 1000)}ms; is its file system hung?"))
    falls = daemon.events(event="backend_state_changed", to="unhealthy")
    assert [(event["service"], event["reason"]) for event in falls] == []
    assert all(slow_mount.reached("open", path.name) == 1 for path in hung)
    slow_mount.release()
    wait_for_verdict(daemon, "hung0", HEALTHY)


def test_a_slow_ca_file_is_never_the_backend_down(daemon, tcp_server, authority, slow_mount):
    every = 1.0
    # Of the time-out, for each look at the file; a read looks more than once.
    delays = (0.3, 0.5, 0.9, 1.05, 1.2, 1.3, 1.6)
    paths = [slow_mount.write(f"ca{number}.pem", authority.ca_file.read_bytes()) for number in range(len(delays))]
    server = tcp_server(stay_silent, tls=authority.server.server_context()).address
    daemon.start("".join(checked(f"slow{number}", "tcp", server, every=every, tls=True, ca_file=path)
                         for number, path in enumerate(paths)))
    for number in range(len(paths)):
        wait_for_verdict(daemon, f"slow{number}", HEALTHY)
    for delay, path in zip(delays, paths):
        slow_mount.slow("getattr", path.name, delay * every)
    for path in paths:
        slow_mount.wait_reached("getattr", path.name, count=12)
    late = re.compile(r"ca_file: .*: not read within 1000ms; is its file system hung\?")
    changes = daemon.events(event="backend_state_changed")
    assert [(change["service"], change["reason"]) for change in changes
            if change["to"] != "healthy" and not late.fullmatch(change["reason"])] == []
    wait_for_verdict(daemon, f"slow{len(paths) - 1}", unknown(late))
