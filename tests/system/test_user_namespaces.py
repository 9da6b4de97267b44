"""Where unprivileged user namespaces are off, the tests that need them fail at once and say what to change."""

import subprocess
import sys

import pytest

from support import user_namespaces
from support.programs import ROOT
from support.user_namespaces import require_user_namespaces

# Makes what the tests make, in a namespace whose limit allows no more namespaces under it.
PROBE = """
import tempfile
import pytest
from support.disk import small_disk
from support.network import private_network
for make in private_network, small_disk:
    try:
        with tempfile.TemporaryDirectory() as folder, make(folder):
            print("made")
    except pytest.fail.Exception as failure:
        print(failure.msg)
"""


def probe_lines(*command, path="/usr/bin:/bin"):
    """What the probe prints, run by `command` with the tests' support on its path."""
    environment = {"PATH": path, "PYTHONPATH": ROOT / "tests/system"}
    result = subprocess.run(command, env=environment, capture_output=True, text=True, check=True)
    return result.stdout.splitlines()


def test_a_test_that_needs_them_stops_with_one_sentence():
    require_user_namespaces()
    without = "echo 0 >/proc/sys/user/max_user_namespaces && exec \"$0\" -c \"$1\""
    lines = probe_lines("unshare", "--map-root-user", "sh", "-c", without, sys.executable, PROBE)
    sentence = (
        "This test needs unprivileged user namespaces, which are off here "
        "(unshare: unshare failed: No space left on device): "
        "turn them on with sudo sysctl user.max_user_namespaces=10000."
    )
    assert lines == [sentence, sentence]


def test_in_a_chroot_it_names_the_error_and_claims_no_setting(tmp_path):
    require_user_namespaces()
    # The same files, seen through a chroot, in which the kernel makes no user namespace.
    chrooted = 'mount --rbind / "$0" && exec chroot "$0" "$@"'
    (tmp_path / "root").mkdir()
    lines = probe_lines("unshare", "--map-root-user", "--mount", "sh", "-c", chrooted, tmp_path / "root",
                        sys.executable, "-c", PROBE, path="/usr/sbin:/usr/bin:/bin")
    sentence = (
        "This test needs unprivileged user namespaces, and none could be made here "
        "(unshare: unshare failed: Operation not permitted), though kernel.unprivileged_userns_clone and "
        "user.max_user_namespaces allow them. The cause may be a chroot, in which the kernel makes none (a container "
        "entered with pivot_root has them), a seccomp or AppArmor policy that forbids them, or a limit of an "
        "enclosing namespace."
    )
    assert lines == [sentence, sentence]


@pytest.mark.parametrize(
    ("switch", "limit", "setting"),
    [
        ("0\n", "0\n", "sudo sysctl kernel.unprivileged_userns_clone=1"),
        ("1\n", "0\n", "sudo sysctl user.max_user_namespaces=10000"),
        (None, "0\n", "sudo sysctl user.max_user_namespaces=10000"),
        ("1\n", "100\n", None),
        (None, "100\n", None),
    ],
)
def test_the_sentence_names_the_setting_that_is_off(monkeypatch, tmp_path, switch, limit, setting):
    for name, value in ("DEBIAN_SWITCH", switch), ("LIMIT", limit):
        path = tmp_path / name
        if value is not None:
            path.write_text(value)
        monkeypatch.setattr(user_namespaces, name, path)
    assert user_namespaces.setting_to_change() == setting
