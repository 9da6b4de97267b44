"""Where the programs under test are, and what can be seen of a process from outside."""

import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("GLANTH_BUILD", ROOT / "build")).resolve()
GLANTH = BUILD / "bin" / "glanth"
GLANTH_CHECK = BUILD / "bin" / "glanth-check"


def run_glanth(*arguments, **options):
    """Runs one command to its end."""
    options = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, "text": True, "timeout": 60, **options}
    return subprocess.run([GLANTH, *map(str, arguments)], check=False, **options)


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def is_running(pid):
    """False for a zombie too."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False
