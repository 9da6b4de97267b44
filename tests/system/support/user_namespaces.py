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
    """The command that turns on a setting that is off, or None where none is."""
    def reads_zero(path):
        return path.exists() and path.read_text().strip() == "0"

    if reads_zero(DEBIAN_SWITCH):
        return "sudo sysctl kernel.unprivileged_userns_clone=1"
    if reads_zero(LIMIT):
        return "sudo sysctl user.max_user_namespaces=10000"
    return None


def refusal_sentence(reason):
    if setting := setting_to_change():
        return (f"This test needs unprivileged user namespaces, which are off here ({reason}): "
                f"turn them on with {setting}.")
    # Neither setting is the cause, and nothing from inside tells which of the others is.
    return (f"This test needs unprivileged user namespaces, and none could be made here ({reason}), though "
            "kernel.unprivileged_userns_clone and user.max_user_namespaces allow them. The cause may be a chroot, "
            "in which the kernel makes none (a container entered with pivot_root has them), a seccomp or AppArmor "
            "policy that forbids them, or a limit of an enclosing namespace.")


def require_user_namespaces():
    """Fails the test at once, saying what failed and what to change, where user namespaces cannot be made."""
    if reason := refusal():
        pytest.fail(refusal_sentence(reason), pytrace=False)
