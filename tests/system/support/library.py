"""libglanth installed into a prefix, and programs built against it as an application builds them."""

import os
import queue
import shutil
import subprocess
import threading
from pathlib import Path

import pytest

from support.programs import BUILD, kernel_waits
from support.waiting import PATIENCE

SUPPORT = Path(__file__).parent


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


def library_flags(prefix):
    """What the compiler needs to build against the library, and the environment to run the program in."""
    package = next(prefix.rglob("glanth.pc"))
    return run("pkg-config", "--cflags", "--libs", package).split(), {"LD_LIBRARY_PATH": str(package.parents[1])}


@pytest.fixture(scope="module")
def threaded_application(prefix, compiler, tmp_path_factory):
    """Starts the application of support/threaded_application.cpp, which the lines that it prints feed."""
    flags, environment = library_flags(prefix)
    program = tmp_path_factory.mktemp("threaded") / "threaded_application"
    run(*compiler, "-std=c++17", "-pthread", SUPPORT / "threaded_application.cpp", *flags, "-o", program)
    environment |= {"GLANTH_MAX_STALENESS": "3600s"}

    def start(folder=None):
        """Runs a copy of the program in `folder`, where one is given."""
        return ThreadedApplication(shutil.copy(program, folder) if folder else program, environment)

    return start


class ThreadedApplication:
    def __init__(self, program, environment):
        self._process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                         bufsize=1, env=os.environ | environment)
        self._lines = queue.Queue()
        threading.Thread(target=lambda: [self._lines.put(line.strip()) for line in self._process.stdout],
                         daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        self._process.stdin.close()
        if failure:
            self._process.kill()
        status = self._process.wait(timeout=PATIENCE)
        assert failure or status == 0

    @property
    def pid(self):
        return self._process.pid

    def is_running(self):
        return self._process.poll() is None

    def send(self, *commands):
        for command in commands:
            self._process.stdin.write(f"{command}\n")

    def answer(self):
        try:
            return self._lines.get(timeout=PATIENCE)
        except queue.Empty:
            pytest.fail(f"no lookup ended within {PATIENCE} s")

    def has_answered(self):
        return not self._lines.empty()

    def waits_on_a_pipe(self):
        """A store that is a pipe stops LMDB in its open, until the pipe has a writer."""
        return "wait_for_partner" in kernel_waits(self._process.pid)

    def maps(self, path):
        """How many times the file is mapped, which is once for each LMDB environment."""
        lines = Path(f"/proc/{self._process.pid}/maps").read_text().splitlines()
        return sum(line.endswith(f" {path}") for line in lines)
