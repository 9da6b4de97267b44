"""The daemon's warnings about the files that a configuration names, which only examining those files gives."""

import signal

from support.daemon import service
from support.plugins import plugin
from support.ports import free_address
from support.programs import run_glanth
from support.verdicts import checked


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


def test_files_that_answer_slowly_are_waited_for_once_by_the_validation_and_the_warnings_together(
        slow_mount, authority, tmp_path):
    """The validation stats the programs and reads the CA file; the warnings look up the programs' paths and stat
    the secret files. Each look begins before the load waits for any, so that a file that answers slowly is waited
    for once, beside the others, and the warnings are those of files that answer at once."""
    files = {name: slow_mount.write(f"{name}/file", content, mode) for name, content, mode in (
        ("probe", "#!/bin/sh\n", 0o775),
        ("other", "#!/bin/sh\n", 0o775),
        ("ca", authority.ca_file.read_bytes(), 0o644),
        ("password", "p", 0o604),
        ("secret", "s", 0o660),
    )}
    config = (plugin() + checked("probe", "exec", free_address(), command=[str(files["probe"])])
              + checked("other", "exec", free_address(), command=[str(files["other"])])
              + checked("web", "tcp", free_address(), tls=True, ca_file=files["ca"])
              + checked("db", "p", free_address(), password_file=files["password"])
              + checked("mq", "p", free_address(), secret_file=files["secret"]))
    (tmp_path / "glanth.toml").write_text(config)
    for name, path in files.items():
        # Looked up once, so that the kernel asks the mount for each look, rather than holding a second lookup of
        # the name behind the first.
        path.stat()
        # A look makes two such calls in turn, which take 1.2 s, within its bound of 2 s.
        slow_mount.slow("getattr", f"{name}/file", 0.6)

    checked_config = run_glanth("check-config", "--config", tmp_path / "glanth.toml")
    assert checked_config.returncode == 0, checked_config.stderr
    limit = "Limit it to its owner and the daemon's group, for example chmod 0640"
    assert checked_config.stderr.splitlines() == [
        f"password_file {files['password']} (mode 0604) can be read by every user on this host; used by db. {limit}",
        f"secret_file {files['secret']} (mode 0660) can be changed by users other than its owner; used by mq. {limit}",
        *(f"command {files[name]}: writable by group or others (mode 0775); used by {name}; to fix it: chmod g-w,o-w "
          f"{files[name]}" for name in ("other", "probe")),
    ]
    # A program's path is looked up beside its status, which serves the validation and the warnings alike.
    expected = [f"getattr {name}/file" for name in ("probe", "probe", "other", "other", "ca", "password", "secret")]
    assert sorted(slow_mount.reached_before_any_let_go()) == sorted(expected), slow_mount.calls()
