"""Waiting for a condition, which is the only way in which a test waits."""

import time

# Long enough for a sanitized build on a busy machine. Only a failing test waits this long.
PATIENCE = 60


def wait_until(condition, what="the condition", timeout=PATIENCE):
    """Calls `condition` until it gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        assert time.monotonic() < deadline, f"waited {timeout} s in vain for {what}"
        time.sleep(0.02)
    return result
