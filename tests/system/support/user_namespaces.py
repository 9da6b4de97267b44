"""Whether an ordinary user may make namespaces here, as the tests with a network or a disk of their own need."""

import functools
import subprocess
from pathlib import Path

import pytest

# Debian's kernels have the first; every kernel has the second.
DEBIAN_SWITCH = Path("/proc/sys/kernel/unprivileged_userns_clone")
LIMIT = Path("/proc/sys/user/max_user_namespaces")


@functools.cache
def refusal():
    """What unshare says when it cannot make a user namespace, or None when it can."""
    result = subprocess.run(["unshare", "--map-root-user", "true"], capture_output=True, text=True, check=False)
    if result.returncode == 0:
        return None
    return result.stderr.strip() or f"unshare exited with status {result.returncode}"


def setting_to_change():
    def reads_zero(path):
        return path.exists() and path.read_text().strip() == "0"

    if reads_zero(DEBIAN_SWITCH):
        return "sudo sysctl kernel.unprivileged_userns_clone=1"
    if reads_zero(LIMIT):
        return "sudo sysctl user.max_user_namespaces=10000"
    return "kernel.unprivileged_userns_clone=1 on Debian, and user.max_user_namespaces above 0"


def require_user_namespaces():
    """Fails the test at once, saying what to change, where unprivileged user namespaces are off."""
    if reason := refusal():
        pytest.fail(
            f"This test needs unprivileged user namespaces, which are off here ({reason}): "
            f"turn them on with {setting_to_change()}.",
            pytrace=False,
        )
