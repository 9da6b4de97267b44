"""Groups of real daemons."""

from support.daemon import service
from support.metrics import scrape
from support.network import private_network
from support.peer import (
    SECRET, assigned_checkers, member_addresses, member_config, wait_for_live_members, wait_for_whole_group)
from support.ports import free_port


def test_four_share_the_checking_agree_on_a_failure_and_outlast_a_member(new_daemon, secret_file, tcp_server):
    members, secret, server = member_addresses(4), secret_file(SECRET), tcp_server()
    ports = {member: free_port() for member in members}
    web = service("web", server.address, settings='interval = "300ms"\ntimeout = "300ms"')
    daemons = {
        member: new_daemon().start(
            f'{member_config(member, members, secret)}[metrics]\nlisten = ["127.0.0.1:{ports[member]}"]\n{web}')
        for member in members
    }
    wait_for_whole_group(daemons.values())
    checkers = assigned_checkers(daemons[members[0]])
    (bystander_address,) = set(members) - set(checkers)
    bystander = daemons[bystander_address]
    bystander.wait_until(lambda: scrape(ports[bystander_address])["glanth_peer_checks_skipped_total"] > 0)
    bystander.wait_until(lambda: "peers: 3/3 live, checks 0/1 backends here\n" in bystander.run("status").stdout)

    server.stop()
    for daemon in daemons.values():
        daemon.wait_for_states("web", "unhealthy")
        daemon.wait_until(lambda: daemon.backends("web")[0]["reason"].startswith("peers 3/3: "))

    daemons[checkers[0]].stop()
    bystander.wait_for_event(f"peer {checkers[0]} is not live")
    bystander.wait_until(lambda: assigned_checkers(bystander) == [*checkers[1:], bystander_address])
    tcp_server(port=server.port)
    bystander.wait_for_states("web", "healthy")

    daemons[checkers[0]].start()
    wait_for_whole_group(daemons.values())
    assert assigned_checkers(bystander) == checkers


def test_a_rotation_with_a_restart_in_it_drops_no_message(new_daemon, secret_file):
    members = member_addresses(3)
    previous = f'previous_secret_file = "{secret_file(SECRET)}"'
    paths = [secret_file(SECRET) for _ in members]
    daemons = [new_daemon().start(member_config(m, members, path, previous)) for m, path in zip(members, paths)]
    wait_for_whole_group(daemons)
    new_secret = b"the secret that takes the place of the first"

    secret_file(new_secret).replace(paths[0])
    daemons[0].wait_for_event("peer secret changed;")
    daemons[1].stop()
    secret_file(new_secret).replace(paths[1])
    daemons[1].start().wait_for_event("peer secret changed ")
    daemons[0].stop()
    daemons[0].start().wait_for_event("peer secret changed ")

    wait_for_whole_group(daemons)
    for daemon in daemons:
        assert not daemon.events("dropped peer message", reason="auth")


def test_a_member_that_is_cut_off_decides_alone_until_it_is_back(new_daemon, secret_file, cleanup, tmp_path):
    network = cleanup.enter_context(private_network(tmp_path))
    members, secret = member_addresses(3), secret_file(SECRET)
    options = """interval = "500ms"\ntimeout = "500ms"
        check_options = { command = ["/bin/sh", "-c", "exit $SEEN"], env_pass = ["SEEN"] }"""
    web = service("web", "192.0.2.9:80", check="exec", settings=options)
    daemons = [
        new_daemon().start(member_config(member, members, secret) + web, wrapper=network.enter, env={"SEEN": seen})
        for member, seen in zip(members, "110")
    ]
    dissenter = daemons[2]

    dissenter.wait_for_states("web", "unhealthy")
    dissenter.wait_until(lambda: "local-up" in dissenter.run("status").stdout)

    network.firewall("""table ip cut {
        chain input { type filter hook input priority 0; ip saddr 127.0.0.3 drop; ip daddr 127.0.0.3 drop; }
    }""")
    wait_for_live_members(dissenter, False, False)
    wait_for_live_members(daemons[0], True, False)
    dissenter.wait_for_states("web", "healthy")
    assert daemons[0].states("web") == ["unhealthy"]

    network.firewall("delete table ip cut")
    wait_for_whole_group(daemons)
    dissenter.wait_for_states("web", "unhealthy")
