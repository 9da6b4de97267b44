"""One daemon, among members that share no code with it."""

import hashlib
import json
import socket
import time
import types

import pytest

from support.daemon import service
from support.metrics import scrape
from support.peer import SECRET, SITE, Peer, member_addresses, member_config, unseal, wait_for_live_members
from support.ports import free_address, free_port
from support.waiting import wait_until


@pytest.fixture
def group(daemon, secret_file, cleanup):
    """The daemon's address, two peers, and `config(...)`, which makes the daemon a member beside them."""
    members = member_addresses(3)
    metrics_port = free_port()
    path = secret_file(SECRET + b"\n")

    def config(settings="", services="", members=members, secret=path):
        metrics = f'[metrics]\nlisten = ["127.0.0.1:{metrics_port}"]\n'
        return member_config(members[0], members, secret, settings) + metrics + services

    peers = [cleanup.enter_context(Peer(address, members[0])) for address in members[1:]]
    return types.SimpleNamespace(
        members=members, peers=peers, config=config, secret_path=path, metrics=lambda: scrape(metrics_port))


@pytest.mark.parametrize("magic, settings", [
    (b"GQP1", "encrypt = false"),
    (b"GQP2", ""),
    (b"GQP3", ""),
    (b"GQP4", 'cipher = "aes-256-gcm"'),
])
def test_each_frame_is_understood_both_ways(daemon, group, magic, settings):
    private = service("db", free_address(), settings="peers = false")
    daemon.start(group.config(settings, private))
    daemon.wait_for_event(f"peer group on {group.members[0]} with 2 other members")
    peer = group.peers[0]
    tag = hashlib.sha256(b"db").hexdigest()[:8]
    peer.keep_sending(magic=magic, size=1200, off=[tag])

    frame = wait_until(lambda: [f for f in peer.frames if f.startswith(magic)], "such a frame")[0]
    message = json.loads(unseal(frame, SECRET))
    assert abs(message.pop("ts") - time.time() * 1000) < 60_000
    boot, seq = message.pop("boot"), message.pop("seq")
    offer = {"gqp3": True} if magic == b"GQP2" else {}
    assert message == {"from": group.members[0], "site": SITE, "kind": "heartbeat", "off": [tag]} | offer
    assert peer.messages()[0]["seq"] == 1
    if magic == b"GQP4":
        assert frame[4:20] == bytes.fromhex(boot) + seq.to_bytes(8, "big")

    wait_for_live_members(daemon, True, False)
    assert daemon.record("meta/peers")["members"][0]["services_off"] == ["db"]


def test_bad_datagrams_are_counted_and_make_nobody_live(daemon, group):
    daemon.start(group.config())
    honest, hostile = group.peers
    replayed = honest.frame()
    honest.send(replayed)
    honest.send(replayed)
    bad = {
        "malformed": [b"", b"GQP9" + bytes(100), hostile.frame(size=1201), hostile.frame(size=9000),
                      hostile.frame(seq=-1), hostile.frame(b"GQP4", boot="0" * 16)],
        "auth": [hostile.frame(magic, secret=bytes(32)) for magic in (b"GQP2", b"GQP3", b"GQP4")],
        "sender": [honest.frame()],
        "site": [hostile.frame(site="elsewhere")],
        "stale": [hostile.frame(ts=0), hostile.frame(ts=2**64 - 1)],
        "plaintext": [hostile.frame(b"GQP1")],
    }
    for datagram in sum(bad.values(), []):
        hostile.send(datagram)

    expected = {reason: len(datagrams) for reason, datagrams in bad.items()} | {"replay": 1}
    series = 'glanth_peer_messages_rejected_total{{reason="{}"}}'.format
    daemon.wait_until(lambda: group.metrics()[series("plaintext")], "the last datagram")
    assert {reason: group.metrics()[series(reason)] for reason in expected} == expected
    assert sorted(event["reason"] for event in daemon.events("dropped peer message")) == sorted(expected)
    assert not daemon.events("peer ", peer=hostile.address)


def test_votes_overrule_a_passing_check_until_they_turn(daemon, group, tcp_server):
    backend = tcp_server().address
    daemon.start(group.config(services=service("web", backend)))
    daemon.wait_for_states("web", "healthy")
    for peer in group.peers:
        peer.keep_sending()
    result = group.peers[0].wait_for_message(kind="result", outcome="up", backend=backend, interval_ms=100)
    vote = {"kind": "result", "service": "web", "digest": result["digest"], "backend": backend,
            "interval_ms": 60_000}

    for peer in group.peers:
        peer.keep_sending(**vote, outcome="down", reason="no \x1b route")
    daemon.wait_for_event(f"backend {backend} of web changed", to="unhealthy")
    daemon.wait_until(lambda: daemon.backends("web")[0].get("reason") == "peers 2/3: no \\u{1b} route")
    daemon.wait_until(lambda: daemon.record("meta/peers")["disagreements"] == [
        {"service": "web", "backend": backend, "down": 2, "fresh": 3}])
    group.peers[1].wait_for_message(kind="down", service="web", digest=result["digest"], backend=backend)

    group.peers[0].keep_sending(**vote, outcome="up")
    daemon.wait_for_states("web", "healthy")
    daemon.wait_until(lambda: group.metrics()["glanth_peer_disagreements"] == 0)


def test_a_down_notice_has_the_backend_checked_at_once(daemon, group, tcp_server):
    server = tcp_server()
    for peer in group.peers:
        peer.keep_sending()
    daemon.start(group.config(services=service("web", server.address)), env={"GLANTH_LOG": "debug"})
    digest = group.peers[0].wait_for_message(kind="result", outcome="up")["digest"]
    daemon.wait_for_states("web", "healthy")
    daemon.reload(group.config(services=service("web", server.address, settings='interval = "1h"')))

    server.stop()
    peer = group.peers[0]
    notice = {"kind": "down", "service": "web", "digest": digest, "backend": server.address}
    peer.send(peer.frame(**notice, reason="\u0301it's\n\"gone\"\u00a0"))
    daemon.wait_for_states("web", "unhealthy")
    peer.send(peer.frame(**notice, reason=""))
    report = f"peer {peer.address} reports backend {server.address} of web down"
    daemon.wait_for_event(f"{report}; not rechecking now (state unhealthy, fast run recently ended)")
    assert daemon.messages(report)[0] == report + r""" (\u{301}it\'s\n\"gone\"\u{a0}); checking now"""


def test_a_reload_changes_the_members_and_the_cipher(daemon, group):
    daemon.start(group.config(members=group.members[:2]))
    daemon.reload(group.config('cipher = "aes-256-gcm"', members=group.members[::2]))
    added = group.peers[1]
    added.keep_sending()
    wait_for_live_members(daemon, True)
    added.wait_for_message(kind="heartbeat")
    assert added.frames[0][:4] == b"GQP4" and added.frames[0][12:20] == (1).to_bytes(8, "big")
    assert [series for series in group.metrics() if series.startswith("glanth_peer_up")] == [
        f'glanth_peer_up{{peer="{added.address}"}}']


def test_the_secret_file_is_followed_however_it_changes(daemon, group, secret_file, tmp_path):
    folder = tmp_path / "secrets"
    folder.mkdir()
    path = group.secret_path.rename(folder / "peer")
    daemon.start(group.config(secret=path))
    record = daemon.directory / "state.mdb-peers"
    secrets = [SECRET]

    def change(how):
        secrets.append(b"secret number %d of at least 32 bytes" % len(secrets))
        how(secrets[-1])
        expected = "current={}\nreplaced={}\n".format(*(hashlib.sha256(s).hexdigest() for s in secrets[:-3:-1]))
        # Sooner than the read that is made every 30 s in any case.
        wait_until(lambda: record.read_text().startswith(expected), "the rotation", timeout=20)

    def replace(secret):
        secret_file(secret).replace(path)

    def overwrite(secret):
        # A file that was seen empty would use up the one warning of this minute.
        with path.open("r+b") as file:
            file.write(secret)

    change(replace)
    change(overwrite)
    path.unlink()
    daemon.wait_for_event(f"peers.secret_file: cannot read {path}", level="WARN")
    change(replace)
    folder.rename(tmp_path / "moved")
    daemon.wait_for_event(f"peers.secret_file: the watch of {path} stopped working: the watched directory is gone")
    folder.mkdir()
    change(replace)
    change(lambda secret: daemon.reload(group.config(secret=secret_file(secret))))

    assert record.stat().st_mode & 0o777 == 0o600
    assert len(daemon.events("peer secret changed", change="peers_secret_rotated")) == len(secrets) - 1
    peer = group.peers[0]
    assert peer.messages(secret=SECRET)
    peer.keep_sending(secret=secrets[2])
    wait_for_live_members(daemon, True, False)


def test_an_address_in_use_stops_the_start(daemon, group):
    host, port = group.members[0].split(":")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind((host, int(port)))
        daemon.launch(group.config())
        daemon.wait_for_exit(1)
    assert daemon.events(f"cannot start peer group: cannot bind peer address {group.members[0]}: Address already")
