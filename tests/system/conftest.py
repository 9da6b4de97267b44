"""The fixtures that every system test may use."""

import contextlib
import itertools
import os

import pytest

from support.certificates import Authority
from support.daemon import Daemon
from support.scripted import TcpServer, UdpServer
from support.slow_mount import SlowMount
# Hooks, here as pytest takes a list of plugins from the top conftest only.
from support.temporary_folders import (  # noqa: F401
    pytest_runtest_makereport, pytest_runtest_protocol, pytest_sessionfinish, tmp_path)
from support.tool import Tool
from support.written_store import WrittenStore

# The programs refuse files that group or others can write.
os.umask(0o022)


def pytest_addoption(parser):
    parser.addoption("--fault-rounds", type=int, default=4, help="how often test_faults.py repeats its faults")


@pytest.fixture(scope="session")
def authority(tmp_path_factory):
    return Authority(tmp_path_factory.mktemp("authority"))


@pytest.fixture
def cleanup():
    with contextlib.ExitStack() as stack:
        yield stack


@pytest.fixture
def tcp_server(cleanup):
    """Starts a TcpServer that lasts until the test ends."""
    return lambda *args, **options: cleanup.enter_context(TcpServer(*args, **options))


@pytest.fixture
def udp_server(cleanup):
    """Starts a UdpServer that lasts until the test ends."""
    return lambda *args, **options: cleanup.enter_context(UdpServer(*args, **options))


@pytest.fixture
def slow_mount(cleanup, tmp_path):
    """A SlowMount that lasts until the test ends."""
    return cleanup.enter_context(SlowMount(tmp_path / "slow"))


@pytest.fixture
def new_daemon(cleanup, tmp_path):
    """Makes a Daemon, not yet started, that must stop cleanly when the test ends."""
    numbers = itertools.count(1)
    return lambda: cleanup.enter_context(Daemon(tmp_path / f"daemon{next(numbers)}"))


@pytest.fixture
def daemon(new_daemon):
    return new_daemon()


@pytest.fixture
def store(tmp_path):
    return WrittenStore(tmp_path)


@pytest.fixture
def tool(request):
    """glanth-check, serving the PROTOCOL of the test's module."""
    with Tool(request.module.PROTOCOL) as started:
        yield started


@pytest.fixture
def secret_file(tmp_path):
    """Writes text or bytes to a new private file, and gives its path."""
    names = itertools.count()

    def write(contents):
        path = tmp_path / f"secret-{next(names)}"
        path.write_bytes(contents if isinstance(contents, bytes) else contents.encode())
        path.chmod(0o600)
        return path

    return write
