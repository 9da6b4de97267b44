"""The daemon's warnings about the files that a configuration names, which only examining those files gives."""

import signal

from support.daemon import service
from support.plugins import plugin


def test_a_secret_file_that_is_slow_to_examine_holds_up_only_the_reload(daemon, slow_mount, tcp_server):
    password = slow_mount.write("password", "p", mode=0o604)
    options = f'check_options = {{ password_file = "{password}" }}'
    watched = service("watched", "127.0.0.1:1", check="p", settings=options)
    config = plugin() + watched + service("web", tcp_server().address)
    daemon.start(config)
    warning = f"password_file {password} (mode 0604) can be read by every user on this host; used by watched."
    daemon.wait_for_event(warning)

    slow_mount.slow("getattr", "password")
    before = len(daemon.events())
    daemon.process.send_signal(signal.SIGHUP)
    slow_mount.wait_reached("getattr", "password")
    # The control loop goes on committing meanwhile.
    daemon.wait_for_heartbeat()
    slow_mount.release()
    daemon.wait_for_event("config reloaded", after=before)
    assert daemon.messages(warning, after=before)
