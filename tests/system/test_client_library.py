"""libglanth as an application meets it: installed, built against, and beside a running daemon."""

import os
import re
import subprocess

import pytest

from support.daemon import service
from support.programs import BUILD, ROOT

EXAMPLE = ROOT / "examples" / "pick_backend"


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, **options).stdout


def build_setting(name):
    lines = (BUILD / "CMakeCache.txt").read_text().splitlines()
    return next(line.partition("=")[2] for line in lines if line.startswith(f"{name}:"))


@pytest.fixture(scope="module")
def compiler():
    """The system's own, except that a sanitized library needs the runtime of the one that built it."""
    sanitizers = build_setting("GLANTH_SANITIZE")
    return [build_setting("CMAKE_CXX_COMPILER"), f"-fsanitize={sanitizers}"] if sanitizers else ["g++"]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    directory = tmp_path_factory.mktemp("prefix")
    run("cmake", "--install", BUILD, "--component", "library", "--prefix", directory)
    return directory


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
