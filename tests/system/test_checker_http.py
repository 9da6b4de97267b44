"""The built-in http checker."""

import re
import resource
import shutil

from support.certificates import SERVER_NAME, Authority
from support.daemon import service
from support.ports import free_address
from support.programs import is_sanitized, leave_one_descriptor
from support.scripted import read_until, stay_silent
from support.verdicts import HEALTHY, assert_verdicts, checked, unhealthy, unknown, verdict, wait_for_verdict


def response(status=200, body=b"", length=None):
    return b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n\r\n%s" % (status, length or len(body), body)


class Site:
    """Answers every request alike. After `most` answers on a connection, it calls `then` and closes."""

    def __init__(self, answer=response(), most=10**6, then=lambda connection: None):
        self.requests = []
        self._answer, self._most, self._then = answer, most, then

    def __call__(self, connection):
        for _ in range(self._most):
            self.requests.append(read_until(connection, b"\r\n\r\n").decode())
            connection.sendall(self._answer)
        self._then(connection)


def test_judges_status_and_body(daemon, tcp_server):
    def at(answer, **options):
        return tcp_server(Site(answer, most=1, **options)).address

    def got(text):
        return unhealthy(f'expect_body: got "{text}"')

    ok = {"expect_body": "ok"}
    redirect = b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n"
    chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    assert_verdicts(daemon, "http", [
        (at(redirect), {}, HEALTHY),
        (at(redirect), {"expect_status": ["200-299"]}, unhealthy("unexpected status 302")),
        (at(response(401)), {"expect_status": ["200-204", 401]}, HEALTHY),
        (at(response(400, b"ok")), ok, unhealthy("unexpected status 400")),
        (at(response(length=9), then=stay_silent), {}, HEALTHY),
        (at(chunked + b"junk\r\n"), {}, HEALTHY),
        (at(chunked + b"1\r\no\r\n1\r\nk\r\n", then=stay_silent), ok, HEALTHY),
        (at(response(body=b"x" * 65534 + b"ok")), ok, HEALTHY),
        (at(response(body=b"x" * 65535 + b"ok")), ok, got("x" * 64)),
        (at(response()), ok, got("")),
        (at(b'HTTP/1.0 200 OK\r\n\r\n"\t\xff'), ok, got(r"\"\t\xff")),
        (at(response(length=9)), ok, unhealthy("body: connection closed before the response was complete")),
        (at(b""), {}, unhealthy("connection closed before the response was complete")),
        (at(b"220 mail\r\n", then=stay_silent), {}, unhealthy("invalid HTTP response: bad version")),
        (free_address(), {}, unhealthy("Connection refused (os error 111)")),
        (tcp_server(stay_silent).address, {"every": 0.5}, unhealthy("timeout")),
    ], env={"http_proxy": "http://127.0.0.1:1"})


def test_request(daemon, tcp_server):
    plain, named, v4 = Site(), Site(), Site()
    server = tcp_server(plain, host="::1")
    v4_server = tcp_server(v4)
    assert_verdicts(daemon, "http", [
        (f"[::1%1]:{server.port}", {}, HEALTHY),
        (tcp_server(named).address, {"path": "/a b?é", "host_header": "App.test:8443"}, HEALTHY),
        (v4_server.address, {}, HEALTHY),
    ])
    assert plain.requests[0] == f"GET / HTTP/1.1\r\nHost: [::1]:{server.port}\r\nAccept: */*\r\n\r\n"
    assert v4.requests[0] == f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{v4_server.port}\r\nAccept: */*\r\n\r\n"
    assert named.requests[0] == "GET /a%20b?%C3%A9 HTTP/1.1\r\nHost: App.test:8443\r\nAccept: */*\r\n\r\n"


def test_https(daemon, tcp_server, authority):
    def at(certificate=authority.server, **options):
        return tcp_server(Site(), tls=certificate.server_context(), **options).address

    def refused(why):
        return unhealthy(re.compile(f"TLS handshake failed: .*{why}.*"))

    trusting = {"scheme": "https", "ca_file": authority.ca_file}
    expired = authority.issue(days_left=-1)
    assert_verdicts(daemon, "http", [
        (at(), {**trusting, "host_header": "192.0.2.1"}, HEALTHY),
        (at(host="127.0.0.2"), {**trusting, "host_header": f"{SERVER_NAME.upper()}:1"}, HEALTHY),
        (at(), {**trusting, "host_header": "other.test"}, refused("mismatch")),
        (at(), {**trusting, "host_header": ".test"}, refused("not a valid server name")),
        (at(expired), trusting, refused("expired")),
        (at(expired), {"scheme": "https", "tls_verify": False}, HEALTHY),
        (at(), {"scheme": "https"}, unknown(
            "cannot build http client: tls: no system CA certificates found; set ca_file; "
            "https checks need the system CA certificates, or a ca_file, unless tls_verify = false")),
    ], env={"SSL_CERT_FILE": "/dev/null", "SSL_CERT_DIR": ""})


def test_reuses_only_sound_connections(daemon, tcp_server):
    sites = {
        "kept": Site(),
        "unread": Site(response(length=9)),
        "closed": Site(most=1),
        "dropped": Site(most=1, then=lambda connection: connection.recv(1)),
        "farewell": Site(most=1, then=lambda connection: connection.sendall(response(408))),
    }
    servers = {name: tcp_server(site) for name, site in sites.items()}
    daemon.start("".join(checked(name, "http", server.address, every=3) for name, server in servers.items()))
    daemon.wait_until(lambda: all(len(site.requests) >= 3 for site in sites.values()), "three checks")
    assert daemon.events(to="unhealthy") == []
    assert servers["kept"].accepted == 1
    assert servers["unread"].accepted >= 3


def test_closes_the_connection_of_a_removed_backend(daemon, tcp_server):
    ended = []

    def serve(connection):
        try:
            Site()(connection)
        finally:
            ended.append(True)

    stays, goes = tcp_server(Site()), tcp_server(serve)
    config = checked("s", "http", stays.address)
    daemon.start(config.replace(f'"{stays.address}"', f'"{stays.address}", "{goes.address}"'))
    daemon.wait_for_states("s", "healthy", "healthy")
    assert not ended
    daemon.reload(config)
    daemon.wait_until(lambda: ended, "the connection to be closed")


def test_keeps_no_connection_while_descriptors_are_short(daemon, tcp_server):
    site = Site()
    server = tcp_server(site)
    daemon.start(checked("s", "http", server.address, every=0.1))
    daemon.wait_until(lambda: len(site.requests) >= 3, "three checks")
    assert server.accepted == 1
    limits = leave_one_descriptor(daemon.pid)
    daemon.wait_until(lambda: server.accepted >= 4, "three checks on connections of their own")
    resource.prlimit(daemon.pid, resource.RLIMIT_NOFILE, limits)
    assert daemon.events(to="unhealthy") == []


def test_a_kept_connection_does_not_outlast_its_ca_file(daemon, tcp_server, authority, tmp_path):
    ca_file = tmp_path / "ca.pem"
    shutil.copy(authority.ca_file, ca_file)
    server = tcp_server(Site(), tls=authority.server.server_context())
    daemon.start(checked("s", "http", server.address, every=1, scheme="https", ca_file=ca_file))
    wait_for_verdict(daemon, "s", HEALTHY)
    shutil.copy(Authority(tmp_path).ca_file, ca_file)
    wait_for_verdict(daemon, "s", unhealthy(re.compile("TLS handshake failed: invalid peer certificate: .*")))
    ca_file.unlink()
    expected = "cannot build http client: ca_file: entity not found"
    daemon.wait_until(lambda: verdict(daemon, "s")[1] == expected, "the missing file to be named")


def test_a_ca_file_on_a_slow_mount_holds_up_no_other_check(daemon, tcp_server, authority, slow_mount):
    ca_file = slow_mount.write("ca.pem", authority.ca_file.read_bytes())
    secure = [tcp_server(Site(), tls=authority.server.server_context()).address for _ in range(8)]
    plain = [Site() for _ in range(8)]
    config = service("secure", *secure, check="http", settings=f"""rise = 1\nfall = 1\ninterval = "1s"\ntimeout = "1s"
check_options = {{scheme = "https", ca_file = "{ca_file}"}}""")
    config += service("plain", *(tcp_server(site).address for site in plain), check="http")
    daemon.start(config)
    daemon.wait_for_states("secure", *["healthy"] * 8)

    slow_mount.slow("open", "ca.pem")
    slow_mount.wait_reached("open", "ca.pem")
    before = [len(site.requests) for site in plain]
    late = f"cannot build http client: ca_file: {ca_file}: not read within 1000ms; is its file system hung?"
    daemon.wait_until(lambda: all(verdict == ("unknown", late) for verdict in reasons(daemon, "secure")),
                      "every secure backend to fail for its file")
    assert slow_mount.reached("open", "ca.pem") == 1
    daemon.wait_until(lambda: all(len(site.requests) >= count + 10 for site, count in zip(plain, before)),
                      "ten more checks of each plain backend")
    slow_mount.release()
    daemon.wait_for_states("secure", *["healthy"] * 8)


def test_parsing_a_changed_ca_file_does_not_count_against_the_time_out(daemon, tcp_server, authority, tmp_path):
    # Some 6 MB of certificates, which take longer to parse than the time-out allows a check, in a sanitized
    # build too.
    every = 2.0 if is_sanitized() else 0.5
    ca_file = tmp_path / "ca.pem"
    ca_file.write_bytes(authority.ca_file.read_bytes() + authority.server.cert.read_bytes() * 12000)
    server = tcp_server(Site(), tls=authority.server.server_context())
    daemon.start(checked("s", "http", server.address, every=every, scheme="https", ca_file=ca_file))
    wait_for_verdict(daemon, "s", HEALTHY)
    for _ in range(2):
        ca_file.touch()
        checked_at = daemon.backends("s")[0]["checked_at"]
        daemon.wait_until(lambda: daemon.backends("s")[0]["checked_at"] > checked_at + 2000 * every, "checks after the change")
    assert verdict(daemon, "s") == HEALTHY
    assert daemon.events(event="backend_state_changed", to="unhealthy") == []


def reasons(daemon, name):
    return [(backend["state"], backend.get("reason")) for backend in daemon.backends(name)]


def test_loads_the_system_certificates_again_after_a_shortage(daemon, tcp_server, authority, tmp_path):
    system = tmp_path / "certificates"
    system.mkdir()
    shutil.copy(authority.ca_file, system / "ca.pem")
    server = tcp_server(Site(), tls=authority.server.server_context())
    daemon.start("", env={"SSL_CERT_FILE": "/dev/null", "SSL_CERT_DIR": str(system)})
    limits = leave_one_descriptor(daemon.pid)
    daemon.reload(checked("s", "http", server.address, every=0.2, scheme="https"))
    wait_for_verdict(daemon, "s", unknown(
        "cannot build http client: tls: no system CA certificates found; set ca_file; "
        "https checks need the system CA certificates, or a ca_file, unless tls_verify = false"))
    resource.prlimit(daemon.pid, resource.RLIMIT_NOFILE, limits)
    wait_for_verdict(daemon, "s", HEALTHY)
