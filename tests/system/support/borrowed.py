"""The sockets of another process, as our own descriptors, so that a test can break them from outside."""

import ctypes
import os
import socket
from pathlib import Path

from support.ports import free_port


def borrow_sockets(pid, cleanup):
    """Our own descriptors for the sockets of another process."""
    pidfd_getfd = 438
    process = os.pidfd_open(pid)
    cleanup.callback(os.close, process)
    for link in Path(f"/proc/{pid}/fd").iterdir():
        if link.is_socket():
            copy = ctypes.CDLL(None).syscall(pidfd_getfd, process, int(link.name), 0)
            yield cleanup.enter_context(socket.socket(fileno=copy))


def break_udp_listener(pid, cleanup):
    """The refusal of a datagram that it sends becomes the error of the process's next receive."""
    listener = next(s for s in borrow_sockets(pid, cleanup) if s.type == socket.SOCK_DGRAM)
    listener.connect(("127.0.0.1", free_port()))
    listener.send(b"?")

