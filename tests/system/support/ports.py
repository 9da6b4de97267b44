"""Loopback ports that no other test, in this run or another, is given."""

import contextlib
import random
import socket

# Below the range from which the kernel picks the local ports of connections.
CANDIDATES = range(10000, 32000)

_claims = []


def free_port():
    """A port that is free for TCP and UDP, and stays claimed until this process ends."""
    while True:
        port = random.SystemRandom().choice(CANDIDATES)
        claim = socket.socket(socket.AF_UNIX)
        try:
            claim.bind(f"\0glanth-test-port-{port}")
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                with socket.socket(socket.AF_INET, kind) as probe:
                    probe.bind(("0.0.0.0", port))
        except OSError:
            claim.close()
            continue
        _claims.append(claim)
        return port


def free_address():
    """Nothing listens there, so it refuses connections until a test binds it."""
    return f"127.0.0.1:{free_port()}"


def accepts_connections(port, host="127.0.0.1"):
    with contextlib.suppress(OSError), socket.create_connection((host, port), timeout=1):
        return True
    return False
