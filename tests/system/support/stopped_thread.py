"""One thread of the daemon held still from outside, which SIGSTOP cannot do: it would stop every thread."""

import ctypes
import os
from pathlib import Path

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
WAIT_FOR_ANY_THREAD = 0x40000000  # __WALL, which the os module lacks.


def threads_named(pid, name):
    """The ids of the process's threads that bear that name, as `top` shows it."""
    tasks = Path(f"/proc/{pid}/task")
    return [int(task.name) for task in tasks.iterdir() if (task / "comm").read_text().strip() == name]


class StoppedThread:
    def __init__(self, tid):
        self.tid = tid

    def __enter__(self):
        assert libc.ptrace(PTRACE_SEIZE, self.tid, None, None) == 0, os.strerror(ctypes.get_errno())
        assert libc.ptrace(PTRACE_INTERRUPT, self.tid, None, None) == 0, os.strerror(ctypes.get_errno())
        os.waitpid(self.tid, WAIT_FOR_ANY_THREAD)
        return self

    def __exit__(self, *_):
        assert libc.ptrace(PTRACE_DETACH, self.tid, None, None) == 0, os.strerror(ctypes.get_errno())
