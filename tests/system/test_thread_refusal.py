"""Threads that the system refuses, as at pids.max, played by a preloaded pthread_create that fails with EAGAIN
while a flag file exists."""

import signal
import subprocess
from pathlib import Path

import pytest

from support.daemon import service
from support.verdicts import HEALTHY, checked, unknown, wait_for_verdict
from support.waiting import PATIENCE

SUPPORT = Path(__file__).parent / "support"
BACKEND = "[::ffff:192.0.2.1]:8080"
REFUSED = "the system refuses new threads"


@pytest.fixture(scope="module")
def refusal(tmp_path_factory):
    """The library to preload, built from support/thread_refusal.c."""
    library = tmp_path_factory.mktemp("refusal") / "thread_refusal.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", SUPPORT / "thread_refusal.c", "-o", library, "-ldl"],
                   check=True)
    return library


def probes(folder, count):
    made = []
    for number in range(count):
        program = folder / f"probe{number}"
        program.write_text("#!/bin/sh\nexit 0\n")
        program.chmod(0o755)
        made.append(program)
    return made


def name(program):
    return f"{program.parent.name}-{program.name}"


def exec_services(programs):
    return "".join(checked(name(program), "exec", BACKEND, every=0.2, command=[program]) for program in programs)


def hung_tls_services(slow_mount, address, count):
    """Services whose CA files hang, each of which keeps a file thread, so that the pool grows for them."""
    services = ""
    for number in range(count):
        authority = slow_mount.write(f"authority{number}.pem", "hangs before it is read\n")
        slow_mount.slow("open", authority.name)
        services += checked(f"hung{number}", "tcp", address, every=0.5, tls=True, ca_file=str(authority))
    return services


def test_refused_threads_cost_only_the_work_that_needs_them(daemon, tcp_server, refusal, slow_mount, tmp_path):
    flag = tmp_path / "refuse"
    (tmp_path / "first").mkdir()
    (tmp_path / "later").mkdir()
    first, later = probes(tmp_path / "first", 2), probes(tmp_path / "later", 2)
    web = service("web", *(tcp_server().address for _ in range(20)))
    daemon.start(web + exec_services(first), env={"LD_PRELOAD": str(refusal), "GLANTH_TEST_REFUSE_THREADS": str(flag)})
    for program in first:
        wait_for_verdict(daemon, name(program), HEALTHY)

    flag.touch()
    daemon.reload(web + exec_services(first + later) + hung_tls_services(slow_mount, tcp_server().address, 8))
    for program in later:
        wait_for_verdict(daemon, name(program), unknown(f"cannot run {program}: Resource temporarily unavailable (os error 11)"))
    # What needs no new thread goes on.
    daemon.wait_for_heartbeat()
    for program in first:
        wait_for_verdict(daemon, name(program), HEALTHY)
    refusals = daemon.messages(REFUSED)
    assert len(refusals) == 1
    assert "Resource temporarily unavailable (os error 11)" in refusals[0]

    flag.unlink()
    for program in later:
        wait_for_verdict(daemon, name(program), HEALTHY)
    daemon.wait_for_event("the system gives new threads again")
    assert len(daemon.messages(REFUSED)) == 1

    # A process whose thread waits in a hung file system's call ends only once that call does.
    slow_mount.release()
    flag.touch()
    daemon.stop(signal.SIGTERM)


@pytest.mark.parametrize("ending", ["threads given", "SIGTERM", "refused past the bound"])
def test_a_daemon_started_while_threads_are_refused_starts_once_they_are_given(daemon, refusal, tmp_path, ending):
    """Refused from its start, the daemon has no thread that would ask again for the load's: it asks itself."""
    flag = tmp_path / "refuse"
    flag.touch()
    daemon.launch(service("web", BACKEND), env={"LD_PRELOAD": str(refusal), "GLANTH_TEST_REFUSE_THREADS": str(flag)})
    daemon.wait_for_event(REFUSED)
    if ending == "threads given":
        flag.unlink()
        daemon.wait_for_event("glanth started")
        assert len(daemon.messages(REFUSED)) == 1
        daemon.stop()
    elif ending == "SIGTERM":
        daemon.stop()
        assert daemon.messages("stop requested while starting")
    else:
        unfinished = (f"config {daemon.config_path} not loaded: read not begun after 60s, as the system refuses "
                      "new threads: Resource temporarily unavailable (os error 11)")
        daemon.wait_until(lambda: daemon.messages(level="ERROR"), "the load to be given up", timeout=2 * PATIENCE)
        assert daemon.messages(level="ERROR") == [unfinished]
        daemon.wait_for_exit(75)
