"""libglanth as an application meets it: installed, built against, and beside a running daemon."""

import os
import re
import subprocess

import pytest

from support.clock import now_ms
from support.daemon import service
from support.library import (SUPPORT, build_setting, compiler, library_flags, prefix,
                             run, threaded_application)
from support.programs import BUILD, ROOT
from support.waiting import PATIENCE, wait_until
from support.written_store import backend, service_entry

EXAMPLE = ROOT / "examples" / "pick_backend"
STALE = "ALL_DOWN: service api: the store is stale"


def test_only_the_public_calls_are_exported(prefix):
    symbols = run("nm", "--dynamic", "--defined-only", "--demangle", "--just-symbols",
                  next(prefix.rglob("libglanth.so"))).splitlines()
    public = ("glanth::StoreClient::", "glanth::LookupError::to_string", "glanth::to_string(glanth::LookupErrorKind)")
    assert symbols and [name for name in symbols if not name.startswith(public) or "State" in name] == []


def test_building_with_pkg_config(prefix, compiler, tmp_path):
    package = next(prefix.rglob("glanth.pc"))
    flags = run("pkg-config", "--cflags", "--libs", package).split()
    program = tmp_path / "pick_backend"
    run(*compiler, "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror", EXAMPLE / "pick_backend.cpp",
        *flags, "-o", program)
    environment = os.environ | {"LD_LIBRARY_PATH": str(package.parents[1]), "GLANTH_STORE": "/nowhere"}
    assert run(program, input="api\n", env=environment) == (
        "UNAVAILABLE: store /nowhere does not exist; is the glanth daemon running?\n")


def test_the_manual_builds_against_a_prefix_in_the_home_and_runs(tmp_path):
    manual = (ROOT / "docs/client-library.md").read_text()
    commands = re.search(r"^```sh\n(.*?)^```$", manual, re.MULTILINE | re.DOTALL)[1]
    checkout, home, tools = tmp_path / "checkout", tmp_path / "home", tmp_path / "tools"
    for folder in checkout, home, tools:
        folder.mkdir()
    (checkout / "build").symlink_to(BUILD)
    (checkout / "examples").symlink_to(ROOT / "examples")
    # A sanitized library needs its runtime in the program too.
    sanitizers = build_setting("GLANTH_SANITIZE")
    flags = f"-fsanitize={sanitizers}" if sanitizers else ""
    (tools / "clang++-19").write_text(f'#!/bin/sh\nexec /usr/bin/clang++-19 {flags} "$@"\n')
    (tools / "clang++-19").chmod(0o755)
    store = tmp_path / "state.mdb"
    environment = {"HOME": str(home), "PATH": f"{tools}:{os.environ['PATH']}", "GLANTH_STORE": str(store)}
    output = run("bash", "-e", "-c", commands, cwd=checkout, env=environment)
    answer = f"UNAVAILABLE: store {store} does not exist; is the glanth daemon running?\n"
    assert output.count(answer) == 3, output
    # What it builds stays out of git's way.
    assert sorted(path.name for path in checkout.iterdir()) == ["build", "build-pick", "examples"]


def test_an_application_follows_the_daemon(prefix, compiler, tmp_path, daemon, tcp_server, cleanup):
    build = tmp_path / "build"
    run("cmake", "-S", EXAMPLE, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
        env=os.environ | {"CXX": " ".join(compiler)})
    run("cmake", "--build", build)
    application = cleanup.enter_context(subprocess.Popen(
        [build / "pick_backend"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
        env=os.environ | {"GLANTH_STORE": str(daemon.store_path)}))

    def pick():
        application.stdin.write("api\n")
        return application.stdout.readline().strip()

    first, second, third = (tcp_server().address for _ in range(3))
    closed = 'on_all_down = "closed"'
    assert pick().startswith("UNAVAILABLE")

    daemon.start(service("api", first, second, settings=closed))
    daemon.wait_until(lambda: {pick(), pick()} == {first, second}, "both backends in turn")
    daemon.wait_until(lambda: daemon.run("status").returncode == 0, "a healthy status")

    daemon.stop()
    assert pick().startswith("ALL_DOWN: service api: the store is stale")

    daemon.store_path.unlink()
    daemon.start(service("api", third, settings=closed))
    daemon.wait_until(lambda: pick() == third, "the backend in the new store")

    application.stdin.close()
    assert application.wait() == 0


def let_open(pipe):
    os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))


def test_a_handle_that_is_opening_a_store_holds_up_no_other(threaded_application, store, tmp_path):
    store.publish(service_entry("api", backend("192.0.2.1:80")))
    pipe = tmp_path / "pipe.mdb"
    os.mkfifo(pipe)
    with threaded_application() as application:
        application.send(f"open slow {pipe}", "lookup slow api")
        wait_until(application.waits_on_a_pipe, "LMDB to open the pipe")
        application.send(f"open quick {store.path}", "lookup quick api", f"open other {store.path}", "lookup other api")
        assert {application.answer(), application.answer()} == {"quick api: 192.0.2.1:80", "other api: 192.0.2.1:80"}
        assert application.maps(store.path) == 1

        let_open(pipe)
        assert application.answer().startswith("slow api: UNAVAILABLE: cannot open store")


def test_a_handle_that_is_reopening_its_store_goes_on_reading_the_old_one(threaded_application, store):
    store.publish({**service_entry("api", backend("192.0.2.1:80"), on_all_down="closed"), "meta/heartbeat": now_ms() - 7_200_000})
    with threaded_application() as application:
        application.send(f"open reader {store.path}", "lookup reader api")
        assert application.answer().startswith(f"reader api: {STALE}")

        # As the daemon does with a damaged store; but this file LMDB cannot open yet.
        store.path.rename(store.path.with_suffix(".corrupt"))
        store.path.with_name("state.mdb-lock").unlink()
        os.mkfifo(store.path)
        # Each finds the store stale, and one in 100 ms looks for a new file: that one waits on the pipe.
        while True:
            application.send("lookup reader api")
            wait_until(lambda: application.has_answered() or application.waits_on_a_pipe(), "an answer or a wait")
            if not application.has_answered():
                break
            application.answer()
        application.send("lookup reader api", "lookup reader api")
        for _ in range(2):
            assert application.answer().startswith(f"reader api: {STALE}")

        let_open(store.path)
        assert application.answer().startswith(f"reader api: {STALE}")


@pytest.fixture(scope="module")
def bus_error_hosts(prefix, compiler, tmp_path_factory):
    """support/bus_error_host.cpp built with libglanth, and without it, with an environment to run both in."""
    flags, environment = library_flags(prefix)
    directory = tmp_path_factory.mktemp("bus_error_host")
    source = SUPPORT / "bus_error_host.cpp"
    run(*compiler, "-std=c++17", "-pthread", "-DWITH_GLANTH", source, *flags, "-o", directory / "with")
    run(*compiler, "-std=c++17", "-pthread", source, "-o", directory / "without")
    return (directory / "with", directory / "without"), os.environ | environment


# What an application sets for SIGBUS, and how the signal comes: from an access to a page of its own file that
# is cut away, or from kill. Each meets what the kernel alone would give it.
BUS_ERRORS = [("returns-once", "fault"), ("siginfo-default", "fault"), ("reports", "fault"),
              ("reports-nodefer", "fault"), ("reports-onstack", "fault"), ("reports", "sent"), ("ignored", "fault"),
              ("ignored", "sent"), ("default", "fault"), ("default", "sent")]


@pytest.mark.parametrize("disposition, arrival", BUS_ERRORS)
def test_a_bus_error_of_the_application_is_as_it_would_be_without_the_library(bus_error_hosts, store, disposition,
                                                                              arrival):
    if disposition == "siginfo-default" and build_setting("GLANTH_SANITIZE") == "thread":
        pytest.skip("ThreadSanitizer's own handler hangs on a null SA_SIGINFO handler, without the library too")
    store.publish(service_entry("api", backend("192.0.2.1:80")))
    programs, environment = bus_error_hosts
    with_library, without = (subprocess.run([program, disposition, arrival, store.path], capture_output=True,
                                            text=True, env=environment, timeout=PATIENCE) for program in programs)
    assert "192.0.2.1:80" in with_library.stderr
    assert (with_library.returncode, with_library.stdout) == (without.returncode, without.stdout)
