"""How the daemon starts, consults, restarts and stops plugins, above all bad ones."""

import itertools
import json
import os
import re
import signal
import sys
from pathlib import Path

from support.daemon import service
from support.plugins import OBEDIENT, plugin, plugin_pids
from support.ports import accepts_connections, free_address, free_port
from support.programs import (
    GLANTH_CHECK, ROOT, is_running, is_sanitized, private_memory_kibibytes, threads)
from support.servers import running
from support.stopped_thread import stopped_thread, threads_named
from support.verdicts import HEALTHY, assert_verdicts, checked, toml_table, unhealthy, unknown, wait_for_verdict
from support.waiting import wait_until

HELLO = json.dumps({"type": "hello", "protocol": 1, "name": "sh", "version": "1"})
BACKEND = "192.0.2.1:80"


def shell(name, script):
    return plugin(name, ["/bin/sh", "-c", script])


def problems(daemon, config):
    daemon.configure(config)
    result = daemon.run("check-config")
    assert result.returncode == 2
    return result.stderr.splitlines()


def test_failed_handshakes_refuse_the_configuration(daemon, tmp_path):
    unrunnable = tmp_path / "unrunnable"
    unrunnable.write_text("#!/no/such/interpreter\n")
    unrunnable.chmod(0o755)
    cases = {
        "a": ("exit 3", "exited before the handshake (exit status: 3)"),
        "b": ("exec sleep 600 >&-", "exited before the handshake"),
        "c": (f"sleep 600 & echo $! > {tmp_path}/child; wait", "did not answer the handshake within 5s"),
        "d": ("printf %70000s; cat", "answered the handshake with a line longer than 65536 bytes"),
        "e": (f"echo '{HELLO.replace(': 1', ': 2')}'", "speaks protocol 2, glanth speaks protocol 1"),
        "f": ("""echo '{"type":"check","id":1}'""", r'answered the handshake with "{\"type\":\"check\",\"id\":1}"'),
        "g": (f"echo {'x' * 300}", f'answered the handshake with "{"x" * 200}"'),
        "g2": (r"printf '\315\270\357\277\277\360\235\205\263\342\200\251\n'",
               r'answered the handshake with "\u{378}\u{ffff}\u{1d173}\u{2029}"'),
    }
    config = "".join(shell(name, script) for name, (script, _) in cases.items())
    assert problems(daemon, config + plugin("h", [unrunnable]) + checked("s", "a", BACKEND, bad=1)) == [
        *(f"plugins.{name}.command: plugin {name} {text}" for name, (_, text) in cases.items()),
        f"plugins.h.command: plugin h: cannot run {unrunnable}: No such file or directory (os error 2)",
    ]
    wait_until(lambda: not is_running(int((tmp_path / "child").read_text())), "the plugin's child to be killed")


def test_any_number_of_plugins_start(daemon):
    daemon.configure("".join(shell(f"p{n}", f"echo '{HELLO}'; exec cat >/dev/null") for n in range(300)))
    result = daemon.run("check-config")
    assert (result.returncode, result.stderr) == (0, "")


def test_a_program_that_appears_during_the_load_refuses_the_configuration(daemon, tmp_path):
    late = tmp_path / "late"
    config = shell("early", f"ln -s /bin/cat {late}; echo '{HELLO}'; cat >/dev/null") + plugin("late", [late])
    assert problems(daemon, config + checked("s", "late", BACKEND)) == ["plugins: a program changed during the load"]


def test_the_plugin_validates_options(daemon):
    errors = [{"key": "port", "message": "bad\x1b"}, {"key": "", "message": "all wrong"}]
    scripts = {"a": f"answer(errors={errors})", "b": "answer(type='check')", "c": "pass", "d": "answer(errors=[])"}
    config = plugin() + "".join(checked(name, "p", BACKEND, on_validate=text) for name, text in scripts.items())
    assert problems(daemon, config + plugin("q") + checked("e", "q", BACKEND, on_validate="os._exit(0)")) == [
        r"services.a.check_options.port: bad\u{1b}",
        "services.a.check_options: all wrong",
        "services.b.check_options: invalid plugin response",
        "services.c.check_options: plugin p did not answer validation within 5s",
        "services.d.check_options: plugin p did not answer validation within 5s",
        "services.e.check_options: plugin exited",
    ]


def test_answers_become_outcomes(daemon):
    invalid = unknown("invalid plugin response")
    cases = [
        ("answer(result='up', reason='ignored')", HEALTHY),
        ("answer(result='down', reason='a\\nb')", unhealthy(r"a\nb")),
        ("answer(result='down')", unhealthy("no reason given")),
        ("answer(result='error', reason='local')", unknown("local")),
        ("answer(result='UP')", invalid),
        ("answer()", invalid),
        ("answer(type='validate', errors=[])", invalid),
        (f"say('{HELLO}'); answer(id=10**9, result='down'); answer(result='up'); answer(result='down')", HEALTHY),
    ]
    assert_verdicts(daemon, "p", [(BACKEND, {"on_check": text}, outcome) for text, outcome in cases], plugin())
    assert daemon.events(rf"plugin p started (pid {plugin_pids(daemon)[0]}, obedient 1\u{{1b}})")
    assert daemon.events(plugin="p", level="WARN") == []


def test_what_a_plugin_is_sent(daemon):
    script = "say(json.dumps([os.getcwd(), os.getenv('A'), os.getenv('B'), request]), sys.stderr)"
    config = checked("s", "p", "[fe80::1%1]:53", every=5, on_check=script, z=[1.5, True])
    daemon.start(plugin(env_pass=["A"]) + config.replace("z =", "at = 2026-01-31, nan = nan, z ="),
                 env={"A": "a", "B": "b"})
    assert json.loads(daemon.wait_for_event("plugin p: [")["message"].removeprefix("plugin p: ")) == [
        "/", "a", None,
        {"type": "check", "id": 2, "service": "s", "target": {"ip": "fe80::1", "port": 53}, "timeout_ms": 4900,
         "options": {"at": "2026-01-31", "nan": None, "on_check": script, "z": [1.5, True]}},
    ]


def test_a_plugin_that_fails_is_started_again(daemon):
    scripts = {
        "crashes": "os._exit(7)",
        "rambles": "os.write(1, b'x' * 65537)",
        "hangs": "import time; time.sleep(600)",
    }
    daemon.start("".join(plugin(name) + checked(name, name, BACKEND, every=0.2 if name == "hangs" else 60,
                                                on_check=script) for name, script in scripts.items()))
    killed = " exited (signal: 9 (SIGKILL))"
    expected = {
        "crashes": [" exited (exit status: 7)"],
        "rambles": [" wrote a line longer than 65536 bytes", killed],
        "hangs": [" stopped answering: 3 requests in a row got no answer", killed],
    }
    for name, warnings in expected.items():
        daemon.wait_until(lambda: len(plugin_pids(daemon, name)) > 1, f"a second process of {name}")
        texts = [f"plugin {name}{text}" for text in (*warnings, " restarting in 1s")]
        assert daemon.messages(plugin=name, level="WARN")[:len(texts)] == texts
        assert not Path(f"/proc/{plugin_pids(daemon, name)[0]}").exists()
    wait_for_verdict(daemon, "crashes", unknown("plugin exited"))
    wait_for_verdict(daemon, "rambles", unknown("plugin exited"))
    wait_for_verdict(daemon, "hangs", unknown("plugin did not answer within timeout"))


def test_floods_are_held_back_from_the_log(daemon):
    script = r"""say('{"type":"\u202e"}\n' * 5000); say('\x1b' + 'e' * 70000 + '\nnoise' * 5000, sys.stderr)"""
    assert_verdicts(daemon, "p", [(BACKEND, {"on_check": script + "; answer(result='up')"}, HEALTHY)], plugin())
    daemon.stop()
    invalid = daemon.messages("plugin p: ignoring invalid line")
    assert invalid[0].startswith(
        r'plugin p: ignoring invalid line "{\"type\":\"\u{202e}\"}": unknown variant `\u{202e}`')
    errors = daemon.messages("plugin p: ", level="INFO")
    assert errors[:2] == [r"plugin p: \u{1b}" + "e" * 999, "plugin p: noise"]
    for kind, logged, written in ("invalid stdout", invalid, 5001), ("stderr", errors, 5002):
        pattern = rf"plugin p: suppressed (\d+) {kind} lines \(more than 100 at once or 10 a second\)"
        held_back = sum(map(int, re.findall(pattern, daemon.log())))
        assert 100 <= len(logged) < held_back == written - len(logged)


def test_reloads_touch_only_the_plugins_that_changed(daemon):
    unchanged = plugin("kept") + checked("s", "kept", BACKEND)
    daemon.start(unchanged + plugin("changed", env_pass=["A", "B"]) + plugin("removed"))
    before = {name: plugin_pids(daemon, name)[0] for name in ("kept", "changed", "removed")}

    daemon.reload(unchanged + plugin("changed") + shell("broken", "exit 1"))
    assert daemon.events("reload rejected")
    assert not is_running(plugin_pids(daemon, "changed")[1])
    assert all(map(is_running, before.values()))

    daemon.reload(unchanged + plugin("changed", env_pass=["B", "A"]) + checked("t", "changed", BACKEND))
    assert [name for name, pid in before.items() if is_running(pid)] == ["kept"]
    assert daemon.events("plugin removed: end of input")
    assert len(plugin_pids(daemon, "kept")) == 1
    wait_for_verdict(daemon, "t", HEALTHY)


def test_replacing_a_plugin_leaks_nothing(daemon):
    """Each reload switches the plugin's command, so that every one replaces it with a new process and loop."""
    def config(n):
        return plugin(command=["/bin/sh", "-c", f"echo '{HELLO}'; exec cat >/dev/null", str(n % 2)])

    daemon.start(config(0))
    replacements = itertools.count(1)

    def replace(times):
        for _ in range(times):
            n = next(replacements)
            assert any(event["message"].startswith("config reloaded") for event in daemon.reload(config(n)))
            daemon.wait_until(lambda: len(plugin_pids(daemon)) == n + 1, "the new process")
        daemon.wait_until(lambda: not any(map(is_running, plugin_pids(daemon)[:-1])), "the old processes to end")
        return private_memory_kibibytes(daemon.pid)

    warm = replace(50)
    after = replace(300)
    print(f"private memory after 50 replacements: {warm} KiB, after 350: {after} KiB")
    # A sanitizer holds freed memory back, and reports leaks itself.
    assert is_sanitized() or after < warm + 1024


def test_a_plugin_that_is_down_holds_up_only_new_options(daemon, tmp_path):
    broken = tmp_path / "broken"
    config = plugin(command=["/bin/sh", "-c", f'[ ! -e {broken} ] && exec "$@"', "sh", *OBEDIENT])
    daemon.start(config + checked("s", "p", BACKEND, every=0.3, n=1))
    broken.touch()
    os.kill(plugin_pids(daemon)[0], signal.SIGKILL)
    daemon.wait_for_event("plugin p restarting in 2s")
    assert daemon.events("plugin p exited before the handshake (exit status: 1)")
    wait_for_verdict(daemon, "s", unknown("plugin p unavailable"))

    daemon.reload(config + checked("s", "p", BACKEND, every=0.3, n=1.0))
    assert "services.s.check_options: plugin p unavailable" in daemon.log()
    daemon.reload(config + checked("s", "p", BACKEND, every=0.4, n=1))
    assert daemon.events("config reloaded")
    broken.unlink()
    wait_for_verdict(daemon, "s", HEALTHY)


def test_no_process_outlives_the_daemon(daemon, tmp_path):
    """Neither of a plugin that ignores the end of its input, nor of a reload that a stop cuts short."""
    started = tmp_path / "started"
    started.touch()
    linger = f"sleep 600 & echo $$ $! >> {started}; wait"
    deaf = shell("deaf", f"echo '{HELLO}'; {linger}")
    daemon.start(deaf)
    daemon.configure(deaf + shell("quick", f"echo '{HELLO}'; {linger}") + shell("slow", linger))
    daemon.process.send_signal(signal.SIGHUP)
    daemon.wait_until(lambda: len(started.read_text().split()) == 6, "all three plugins")
    daemon.stop()
    wait_until(lambda: not any(map(is_running, started.read_text().split())), "every process to end")


def test_checks_through_glanth_check(daemon, tcp_server):
    server = tcp_server(lambda connection: connection.recv(100) and connection.sendall(b"+PONG\r\n"))
    assert_verdicts(daemon, "redis", [
        (server.address, {}, HEALTHY),
        (free_address(), {}, unhealthy("connect: Connection refused (os error 111)")),
    ], plugin("redis", [GLANTH_CHECK, "redis"]))


def test_a_hung_password_file_refuses_no_reload(daemon, slow_mount, secret_file, cleanup, tmp_path):
    port = free_port()
    command = ["redis-server", "--bind", "127.0.0.1", "--port", port, "--save", "", "--dir", tmp_path]
    cleanup.enter_context(running([*command, "--requirepass", "shared"], lambda: accepts_connections(port)))
    hung, local = slow_mount.write("password", "shared\n", 0o600), secret_file("shared\n")

    def config(*added):
        backend = f"127.0.0.1:{port}"
        services = [checked(name, "redis", backend, every=0.3, password_file=local) for name in ("fast", *added)]
        slow = checked("slow", "redis", backend, every=0.3, password_file=hung)
        return plugin("redis", [GLANTH_CHECK, "redis"]) + slow + "".join(services)

    daemon.start(config())
    wait_for_verdict(daemon, "slow", HEALTHY)
    slow_mount.slow("open", "password")
    late = re.compile(rf"password_file: {re.escape(str(hung))}: not read within \d+ms; is its file system hung\?")
    wait_for_verdict(daemon, "slow", unknown(late))
    (tool,) = plugin_pids(daemon, "redis")
    before = threads(tool)
    for count in range(1, 4):
        added = [f"added{n}" for n in range(count)]
        assert [event for event in daemon.reload(config(*added)) if event["message"].startswith("config reloaded")]
        wait_for_verdict(daemon, added[-1], HEALTHY)
    assert threads(tool) <= before + 1
    assert slow_mount.reached("open", "password") == 1
    wait_for_verdict(daemon, "fast", HEALTHY)
    wait_for_verdict(daemon, "slow", unknown(late))


def test_checks_through_the_example_plugin(daemon, tcp_server):
    example = plugin("greeting", [sys.executable, ROOT / "examples" / "plugin.py"])
    refused = problems(daemon, example + checked("s", "greeting", BACKEND, greeting=5))
    assert refused == ["services.s.check_options.greeting: must be a string"]

    ready = tcp_server(lambda connection: connection.sendall(b"READY\n")).address
    assert_verdicts(daemon, "greeting", [
        (ready, {"greeting": "READY"}, HEALTHY),
        (ready, {"greeting": "HELLO"}, unhealthy("heard b'READY'")),
        (free_address(), {"greeting": "READY"}, unhealthy(re.compile(".*Connect call failed.*"))),
    ], example)


def test_a_plugin_that_sleeps_through_its_kill_holds_up_neither_its_restart_nor_the_stop(slow_mount, daemon):
    stuck = slow_mount.write("stuck", "x")
    slow_mount.slow("read", "stuck")
    daemon.start(plugin() + checked("s", "p", BACKEND, every=0.2, on_check=f"open({str(stuck)!r}).read()"))
    daemon.wait_for_event("plugin p has not ended 1s after SIGKILL; it is reaped when it does", plugin="p")
    daemon.wait_until(lambda: len(plugin_pids(daemon)) > 1, "a second process")
    slow_mount.wait_reached("read", "stuck", count=2)
    daemon.stop()
    assert all(is_running(pid) for pid in plugin_pids(daemon))


def test_a_removed_plugin_that_sleeps_through_its_kill_is_reaped_when_it_wakes(slow_mount, daemon, tcp_server):
    stuck = slow_mount.write("stuck", "x")
    slow_mount.slow("read", "stuck")
    web = service("web", tcp_server().address)
    daemon.start(web + plugin() + checked("s", "p", BACKEND, every=0.2, on_check=f"open({str(stuck)!r}).read()"))
    daemon.wait_for_event("plugin p has not ended 1s after SIGKILL; it is reaped when it does", plugin="p")
    assert any(event["message"].startswith("config reloaded") for event in daemon.reload(web))
    slow_mount.release()
    pids = plugin_pids(daemon)
    wait_until(lambda: not any(Path(f"/proc/{pid}").exists() for pid in pids), "the plugin's processes to be reaped")


def test_a_plugin_on_a_hung_file_system_holds_up_nothing_but_its_reload(slow_mount, daemon, tcp_server):
    program = slow_mount.write("plugin", "#!/bin/sh\nexit 0\n", mode=0o755)
    slow_mount.slow("open", "plugin")
    config = service("web", tcp_server().address)
    daemon.start(config)
    daemon.configure(config + plugin(command=[program]) + checked("s", "p", BACKEND))
    daemon.process.send_signal(signal.SIGHUP)
    slow_mount.wait_reached("open", "plugin")
    daemon.wait_for_heartbeat()
    daemon.wait_for_event("reload rejected")
    assert daemon.messages(f"plugins.p.command: plugin p: cannot run {program}: not started within 5s; "
                           "is its file system hung?")


def test_the_validations_of_a_load_are_asked_together(daemon, slow_mount):
    """Each waits 2 s for a hung password file; one after another, a hundred would outlast the load's minute."""
    hung = slow_mount.write("password", "shared\n", 0o600)
    tool = plugin("redis", [GLANTH_CHECK, "redis"])
    daemon.start(tool)
    slow_mount.slow("open", "password")
    services = "".join(checked(f"s{n}", "redis", "127.0.0.1:1", password_file=hung) for n in range(100))
    events = daemon.reload(tool + services)
    assert [event for event in events if event["message"].startswith("config reloaded: 100 services")]


def test_validations_that_a_load_abandons_are_not_held_against_the_plugin(daemon):
    """The first of ten validations that take 6 s times out, the load ends, and the other nine are abandoned."""
    answer_late = ("import threading\n"
                   "line = json.dumps({'type': 'validate', 'id': request['id'], 'errors': []}) + '\\n'\n"
                   "threading.Timer(6, os.write, [1, line.encode()]).start()")
    config = plugin() + checked("s", "p", BACKEND, every=0.2)
    daemon.start(config)
    wait_for_verdict(daemon, "s", HEALTHY)
    before = len(daemon.events())
    slow = "".join(checked(f"slow{n}", "p", BACKEND, on_validate=answer_late) for n in range(10))

    assert [e for e in daemon.reload(config + slow) if e["message"].startswith("reload rejected")]
    timed_out = [m for m in daemon.messages("services.slow") if m.endswith(": plugin p did not answer validation within 5s")]
    assert len(timed_out) == 10
    rejected = daemon.backends("s")[0]["checked_at"]
    daemon.wait_until(lambda: daemon.backends("s")[0]["checked_at"] > rejected + 2000, "checks past the late answers")
    assert not daemon.messages("plugin p stopped answering")
    assert len(plugin_pids(daemon)) == 1
    assert not daemon.events(after=before, event="backend_state_changed", service="s")


def test_a_stopped_control_loop_holds_up_no_plugin_check(daemon, tmp_path):
    answered = tmp_path / "answered"
    answered.touch()
    daemon.start(plugin() + checked("s", "p", BACKEND, every=0.2,
                                    on_check=f"open({str(answered)!r}, 'a').write('x'); answer(result='up')"))
    wait_for_verdict(daemon, "s", HEALTHY)
    with stopped_thread(daemon.pid):
        size = answered.stat().st_size
        wait_until(lambda: answered.stat().st_size > size + 10, "checks while the control loop stands still")
    daemon.wait_for_heartbeat()
    assert not daemon.messages("plugin p stopped answering")
    wait_for_verdict(daemon, "s", HEALTHY)


def test_a_stopped_plugin_loop_is_not_held_against_the_plugin(daemon):
    daemon.start(plugin() + checked("s", "p", BACKEND, every=0.2))
    wait_for_verdict(daemon, "s", HEALTHY)
    (loop,) = threads_named(daemon.pid, "glanth-plugin")
    with stopped_thread(loop):
        wait_for_verdict(daemon, "s", unknown("plugin did not answer within timeout"))
        since = daemon.backends("s")[0]["checked_at"]
        daemon.wait_until(lambda: daemon.backends("s")[0]["checked_at"] > since + 1000, "five more checks")
    wait_for_verdict(daemon, "s", HEALTHY)
    assert not daemon.messages("plugin p stopped answering")
    assert len(plugin_pids(daemon)) == 1
    assert daemon.wait_for_event("plugin p: the daemon fell behind")


def test_a_burst_of_checks_waits_for_a_plugin_that_pauses(daemon):
    """The first checks of 3,000 backends, more than a plugin's queue of 1024 and a pipe of the usual size hold,
    come within 200 ms, while the plugin takes a second over the first of them."""
    pause = "if request['id'] == 2: __import__('time').sleep(1)\nanswer(result='down', reason='x')"
    backends = [f"127.3.{n // 250}.{n % 250 + 1}:80" for n in range(3000)]
    options = toml_table({"on_check": pause})
    settings = f'interval = "60s"\ntimeout = "30s"\nrise = 1\nfall = 1\ncheck_options = {options}'
    daemon.start(plugin() + service("s", *backends, check="p", settings=settings))
    daemon.wait_until(lambda: all(backend.get("checked_at") for backend in daemon.backends("s")), "every first check")
    assert {backend["reason"] for backend in daemon.backends("s")} == {"x"}
