"""The built-in exec checker."""

import os
import signal
from pathlib import Path

from support.daemon import service
from support.plugins import plugin, plugin_pids
from support.programs import is_running, open_descriptors
from support.verdicts import HEALTHY, assert_verdicts, checked, unhealthy, unknown, wait_for_verdict
from support.waiting import wait_until

BACKEND = "[::ffff:192.0.2.1]:8080"


def shell(script, **options):
    return {"command": ["/bin/sh", "-c", script], **options}


def test_exit_status_and_first_line(daemon):
    cases = [
        ("head -c 1000000 /dev/zero", HEALTHY),
        ("exit 1", unhealthy("exit code 1")),
        (r"printf '  too slow  \r\nsecond line'; exit 2", unhealthy("too slow")),
        (r"printf '\nsecond line'; echo error >&2; exit 2", unhealthy("exit code 2")),
        (f"echo {'é' * 250}; exit 1", unhealthy("é" * 200)),
        (r"printf 'a\033b\377'; exit 1", unhealthy("a\\u{1b}b\ufffd")),
        (f"printf '{chr(1) * 200}'; exit 1", unhealthy((r"\u{1}" * 200)[:511] + "…")),
        ("printf '%4095sé'; exit 1", unhealthy("\ufffd")),
        ("echo broken; exit 3", unknown("exit code 3: broken")),
        ("exit 255", unknown("exit code 255")),
        ("kill -PIPE $$", unknown("killed by signal 13")),
    ]
    assert_verdicts(daemon, "exec", [(BACKEND, shell(script), expected) for script, expected in cases])


def test_a_command_inherits_only_what_it_is_meant_to(daemon, tmp_path):
    script = f"cat /proc/$$/environ > {tmp_path}/environ; echo $(pwd) $(ls /proc/self/fd); cat; exit 1"
    given = {"LANG": "C", "TZ": "UTC", "LC_ANY": "1", "PASSED": "a=b", "PATH": os.environ["PATH"]}
    cases = [(BACKEND, shell(script, env_pass=["PASSED", "ABSENT"]), unhealthy("/ 0 1 2 3"))]
    assert_verdicts(daemon, "exec", cases, env={**given, "SECRET": "x", "GLANTH_IP": "x"})
    locale = {name: value for name, value in os.environ.items() if name.startswith("LC_")}
    own = {"GLANTH_IP": "::ffff:192.0.2.1", "GLANTH_PORT": "8080", "GLANTH_SERVICE": "s0"}
    found = (tmp_path / "environ").read_text().split("\0")[:-1]
    assert sorted(found) == sorted(f"{name}={value}" for name, value in (locale | given | own).items())


def test_nothing_survives_a_check(daemon, tmp_path):
    pids = tmp_path / "pids"
    pids.touch()
    background = f"sleep 600 & echo $$ $! >> {pids}"
    assert_verdicts(daemon, "exec", [
        (BACKEND, shell(background), HEALTHY),
        (BACKEND, shell(f"{background}; wait", every=0.3), unhealthy("timeout")),
    ])
    descriptors = open_descriptors(daemon.pid)
    daemon.wait_until(lambda: pids.read_text().count("\n") >= 6, "several checks")
    started = [line.split() for line in pids.read_text().splitlines()]
    daemon.wait_until(lambda: not any(Path(f"/proc/{leader}").exists() or is_running(child)
                                      for leader, child in started), "the commands to be reaped")
    daemon.wait_until(lambda: open_descriptors(daemon.pid) <= descriptors, "their pipes to be closed")
    daemon.stop()
    wait_until(lambda: not any(map(is_running, pids.read_text().split())), "the last command to end")


def test_a_process_that_left_the_group_does_not_hold_up_the_verdict(daemon, tmp_path):
    pid = tmp_path / "pid"
    script = f"setsid sh -c 'echo $$ > {pid}; exec sleep 600' & until [ -s {pid} ]; do :; done; echo gone; exit 1"
    assert_verdicts(daemon, "exec", [(BACKEND, shell(script), unhealthy("gone"))])
    os.kill(int(pid.read_text()), signal.SIGKILL)


def test_a_program_that_vanishes_is_an_error(daemon, tmp_path):
    program = tmp_path / "probe"
    program.symlink_to("/bin/true")
    daemon.start(checked("s", "exec", BACKEND, every=0.3, command=[program]))
    program.unlink()
    wait_for_verdict(daemon, "s", unknown(f"cannot run {program}: No such file or directory (os error 2)"))


def test_a_program_on_a_hung_file_system_holds_up_no_other_check(daemon, tcp_server, slow_mount):
    program = slow_mount.write("probe", "#!/bin/sh\nexit 0\n", mode=0o755)
    slow_mount.slow("open", "probe")
    servers = [tcp_server() for _ in range(40)]
    daemon.start(checked("hung", "exec", BACKEND, every=0.2, command=[program])
                 + service("web", *(server.address for server in servers)))
    slow_mount.wait_reached("open", "probe")
    wait_for_verdict(daemon, "hung", unhealthy("timeout"))

    accepted = [server.accepted for server in servers]
    daemon.wait_until(lambda: all(server.accepted > count for server, count in zip(servers, accepted)),
                      "every backend checked again")
    slow_mount.release()
    wait_for_verdict(daemon, "hung", HEALTHY)


def test_a_start_that_hangs_holds_up_only_the_starts_of_its_own_program(daemon, tmp_path, slow_mount):
    program = slow_mount.write("probe", "#!/bin/sh\nexit 0\n", mode=0o755)
    slow_mount.slow("open", "probe")
    runs = tmp_path / "runs"
    hung = "".join(checked(f"hung{n}", "exec", BACKEND, every=0.2, command=[program]) for n in range(8))
    fine = checked("fine", "exec", BACKEND, every=0.2, **shell(f"echo >> {runs}"))
    daemon.start(plugin() + checked("p", "p", BACKEND, on_check="answer(result='up')") + hung + fine)
    for n in range(8):
        wait_for_verdict(daemon, f"hung{n}", unhealthy("timeout"))
    os.kill(plugin_pids(daemon)[0], signal.SIGKILL)
    daemon.wait_until(lambda: len(plugin_pids(daemon)) == 2, "the plugin to start again")
    done = runs.stat().st_size if runs.exists() else 0
    daemon.wait_until(lambda: runs.stat().st_size > done + 5, "more checks of another program")
    wait_for_verdict(daemon, "fine", HEALTHY)

    event = daemon.wait_for_event(f"the start of {program} has not returned after", program=str(program))
    assert event["message"] == f"the start of {program} has not returned after 1s; is its file system hung?"
    assert slow_mount.reached("open", "probe") == 1
    slow_mount.release()
    for n in range(8):
        wait_for_verdict(daemon, f"hung{n}", HEALTHY)
