"""Where the programs under test are, and what can be seen of a process from outside."""

import contextlib
import fcntl
import itertools
import os
import re
import resource
import subprocess
from pathlib import Path

from support.waiting import PATIENCE

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("GLANTH_BUILD", ROOT / "build")).resolve()
GLANTH = BUILD / "bin" / "glanth"
GLANTH_CHECK = BUILD / "bin" / "glanth-check"


def is_sanitized():
    return "GLANTH_SANITIZE:STRING=\n" not in (BUILD / "CMakeCache.txt").read_text()


def run_glanth(*arguments, **options):
    """Runs one command to its end."""
    options = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, "text": True, "timeout": PATIENCE, **options}
    return subprocess.run([GLANTH, *map(str, arguments)], check=False, **options)


def outcome(result):
    return result.returncode, result.stdout, result.stderr


def broken_pipe():
    """An output whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return open(write_end, "wb")


def one_page_pipe():
    """(read end, write end) of a pipe that a few lines fill."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, os.sysconf("SC_PAGE_SIZE"))
    return read_end, write_end


def kernel_waits(pid):
    """Where each thread of the process waits in the kernel; a thread that ends meanwhile is left out."""
    places = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        # Its files go first, or only its reads fail, as it ends.
        with contextlib.suppress(FileNotFoundError, ProcessLookupError):
            places.append((task / "wchan").read_text())
    return places


def is_writing_to_a_full_pipe(pid):
    """Whether a thread of the process waits in the kernel for room in a pipe."""
    return any(place.endswith("pipe_write") for place in kernel_waits(pid))


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def leave_one_descriptor(pid):
    """Lowers the process's limit so that it can open one descriptor more, and gives the limits to restore."""
    used = {int(number) for number in os.listdir(f"/proc/{pid}/fd")}
    free = (number for number in itertools.count() if number not in used)
    next(free)
    limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (next(free), limits[1]))
    return limits


def children(pid):
    """Zombies too."""
    listed = subprocess.run(["pgrep", "--parent", str(pid)], stdout=subprocess.PIPE, check=False)
    return [int(child) for child in listed.stdout.split()]


def threads(pid):
    return int(re.search(r"Threads:\s*(\d+)", Path(f"/proc/{pid}/status").read_text())[1])


def private_kibibytes(pid):
    """Resident memory, without mapped files."""
    return int(re.search(r"RssAnon:\s*(\d+)", Path(f"/proc/{pid}/status").read_text())[1])


def private_memory_kibibytes(pid):
    """What the process alone holds, whether resident or swapped, mapped files included."""
    rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
    return sum(int(n) for n in re.findall(r"^(?:Private_Clean|Private_Dirty|Swap):\s*(\d+)", rollup, re.M))


def _stat_after_name(pid):
    return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()


def processor_seconds(pid):
    user, system = _stat_after_name(pid)[11:13]
    return (int(user) + int(system)) / os.sysconf("SC_CLK_TCK")


def is_running(pid):
    """False for a zombie too."""
    try:
        return _stat_after_name(pid)[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False
