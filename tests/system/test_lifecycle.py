"""How the daemon starts and ends: its events, its exit statuses, and what it leaves behind."""

import json
import os
import resource
import signal
import subprocess

import pytest

from support.daemon import service
from support.programs import GLANTH, is_running
from support.verdicts import checked
from support.waiting import PATIENCE, wait_until

PATIENT = 'interval = "1h"\ntimeout = "1h"\n'


def script_service(script):
    command = json.dumps(["/bin/sh", "-c", script])
    return service("script", "127.0.0.1:1", check="exec", settings=f"{PATIENT}check_options.command = {command}")


def written_line(daemon, path):
    return daemon.wait_until(lambda: path.exists() and path.read_text().endswith("\n") and path.read_text())


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT])
def test_an_orderly_life(daemon, stop_signal):
    daemon.start("")
    assert daemon.store().keys() == {"meta/heartbeat", "meta/schema_version", "meta/started_at"}
    daemon.stop(stop_signal)

    assert [(event["level"], event["target"], event["message"]) for event in daemon.events()] == [
        ("INFO", "glanth_daemon::cli", f"config file read: {daemon.config_path}"),
        ("INFO", "glanth_daemon::cli", f"glanth started: 0 services, 0 backends, store {daemon.store_path}"),
        ("INFO", "glanth_daemon::cli", "shutting down"),
    ]
    assert daemon.store()["meta/heartbeat"] == "0"


def test_the_configured_format_comes_before_the_files_read_and_the_level_after_them(daemon):
    daemon.launch('[log]\nformat = "json"\nlevel = "warn"\n')
    daemon.wait_until(lambda: "meta/heartbeat" in daemon.store())
    daemon.stop()
    assert json.loads(daemon.log())["file"] == str(daemon.config_path)


def test_an_invalid_configuration_gives_status_2(daemon):
    daemon.launch("colour = 1\nshape = 2\n")
    daemon.wait_for_exit(2)
    assert daemon.messages(level="ERROR") == [
        f"invalid config {daemon.config_path}: 2 error(s)", "colour: unknown key", "shape: unknown key"]
    assert not daemon.store_path.exists()


def test_a_start_up_whose_file_hangs_gives_status_75(daemon, slow_mount):
    included = slow_mount.write("conf.d/web.toml", checked("web", "tcp", "127.0.0.1:1"))
    slow_mount.slow("open", "conf.d/web.toml")
    daemon.launch(f'include_dir = "{included.parent}"\n')
    unfinished = (f"config {daemon.config_path} not loaded: read not done after 60s; "
                  "is a file on a file system that hangs?")
    daemon.wait_until(lambda: daemon.messages(level="ERROR"), "the load to be given up", timeout=2 * PATIENCE)
    assert daemon.messages(level="ERROR") == [unfinished]
    # The thread in the hung call holds the process until the file system answers.
    slow_mount.release()
    daemon.wait_for_exit(75)
    assert not daemon.store_path.exists()


def test_a_store_that_cannot_be_opened_gives_status_1(daemon):
    daemon.store_path.mkdir()
    daemon.launch("")
    daemon.wait_for_exit(1)
    assert daemon.events()[-1] == daemon.wait_for_event("cannot open state store: ", level="ERROR")


def test_an_open_store_is_warned_of_at_the_start_only(daemon):
    store = f'[store]\npath = "{daemon.store_path}"\nfile_mode = "0666"\n'
    daemon.start(store)
    assert [text.partition(" lets")[0] for text in daemon.messages(level="WARN")] == ['[store] file_mode = "0666"']
    assert not [event for event in daemon.reload() if event["level"] == "WARN"]


def held_plugin(folder):
    """It holds up the load that starts it until a file named `go` appears, and then fails it."""
    script = f"echo $$ >{folder}/pid; until test -e {folder}/go; do sleep 0.02; done"
    return f"[plugins.held]\ncommand = {json.dumps(['/bin/sh', '-c', script])}\n"


def test_a_stop_during_the_first_load_gives_status_0_and_a_hangup_does_not_end_it(daemon, tmp_path):
    daemon.launch(held_plugin(tmp_path))
    plugin = int(written_line(daemon, tmp_path / "pid"))
    daemon.process.send_signal(signal.SIGHUP)
    daemon.stop()

    assert daemon.messages() == ["stop requested while starting; exiting"]
    assert not daemon.store_path.exists()
    wait_until(lambda: not is_running(plugin), "the end of the plugin")


def test_a_stop_abandons_a_reload(daemon, tmp_path):
    daemon.start("")
    daemon.configure(held_plugin(tmp_path))
    daemon.process.send_signal(signal.SIGHUP)
    plugin = int(written_line(daemon, tmp_path / "pid"))
    daemon.stop(signal.SIGINT)

    assert daemon.messages()[-2:] == ["stop requested while reloading; the reload is abandoned", "shutting down"]
    assert daemon.store()["meta/heartbeat"] == "0"
    wait_until(lambda: not is_running(plugin), "the end of the plugin")


def test_hangups_during_a_reload_count_as_one_more(daemon, tmp_path):
    daemon.start("")
    daemon.configure(held_plugin(tmp_path))
    daemon.process.send_signal(signal.SIGHUP)
    written_line(daemon, tmp_path / "pid")

    daemon.configure("")
    for _ in range(5):
        daemon.process.send_signal(signal.SIGHUP)
    daemon.wait_for_heartbeat()
    (tmp_path / "go").touch()
    daemon.wait_for_event("config reloaded")
    daemon.wait_for_heartbeat()
    assert daemon.messages(("reload rejected", "config reloaded")) == [
        "reload rejected; keeping the previous config", "config reloaded: 0 services, 0 backends"]


def test_a_stop_does_not_wait_for_a_running_check_and_leaves_no_child(daemon, tmp_path):
    daemon.start(script_service(f"echo $$ >{tmp_path}/pid; exec sleep 3600"))
    child = int(written_line(daemon, tmp_path / "pid"))
    daemon.stop()
    wait_until(lambda: not is_running(child), "the end of the command")


def test_a_child_inherits_no_descriptor_and_no_signal_setting(daemon, tmp_path):
    with open(os.devnull) as stray:
        daemon.start(script_service(f"echo $$ >{tmp_path}/pid; exec sleep 3600"), pass_fds=[stray.fileno()])
    child = int(written_line(daemon, tmp_path / "pid"))

    # The shell and the dynamic linker open files of their own at first.
    daemon.wait_until(lambda: sorted(os.listdir(f"/proc/{child}/fd")) == ["0", "1", "2"])
    with open(f"/proc/{child}/status") as status:
        masks = dict(line.split() for line in status if line.startswith(("SigBlk", "SigIgn")))
    standard_signals = (1 << 31) - 1
    assert [int(mask, 16) & standard_signals for mask in masks.values()] == [0, 0]


def test_a_shortage_of_descriptors_stops_no_commit_and_passes(daemon, tcp_server):
    daemon.start(service("web", tcp_server().address))
    daemon.wait_for_states("web", "healthy")

    soft, hard = resource.prlimit(daemon.pid, resource.RLIMIT_NOFILE)
    resource.prlimit(daemon.pid, resource.RLIMIT_NOFILE, (0, hard))
    daemon.wait_for_states("web", "unknown")
    assert daemon.reload()[-1]["message"].startswith("reload rejected")

    resource.prlimit(daemon.pid, resource.RLIMIT_NOFILE, (soft, hard))
    daemon.wait_for_states("web", "healthy")


def test_the_daemon_works_without_standard_streams(daemon, tcp_server):
    daemon.launch(service("web", tcp_server().address), wrapper=["/bin/sh", "-c", 'exec "$@" <&- >&- 2>&-', "sh"])
    daemon.wait_for_states("web", "healthy")
    assert [os.readlink(f"/proc/{daemon.pid}/fd/{fd}") for fd in range(3)] == [os.devnull] * 3


def test_the_daemon_outlives_the_reader_of_its_log(daemon, tcp_server):
    daemon.configure(service("web", tcp_server().address))
    daemon.log_path.touch()
    daemon.process = subprocess.Popen([GLANTH, "--config", daemon.config_path, "server"], stderr=subprocess.PIPE)
    daemon.process.stderr.close()
    daemon.wait_for_states("web", "healthy")
