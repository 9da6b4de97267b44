"""Where this user cannot make a FUSE mount, a test that needs one fails at once and says what to do."""

import shutil
import subprocess
import sys

import pytest

from support.programs import ROOT
from support.user_namespaces import require_user_namespaces

# Makes a slow mount as a user that is not root, with the device at the given path and nothing on PATH.
PROBE = """
import sys
import tempfile
from pathlib import Path
import pytest
from support import slow_mount
slow_mount.DEVICE = Path(sys.argv[1])
try:
    with tempfile.TemporaryDirectory() as folder, slow_mount.SlowMount(Path(folder)):
        print("mounted")
except pytest.fail.Exception as failure:
    print(failure.msg)
"""


@pytest.mark.parametrize(
    ("mode", "missing"),
    [
        (None, "{device} is missing: load the module with sudo modprobe fuse"),
        (0o000, "{device} is closed to this user (mode 0000): open it with sudo chmod 0666 {device}, as udev does"),
        (0o666, "fusermount is missing: install it with sudo apt-get install fuse3, or scripts/install-packages test"),
    ],
)
def test_a_test_that_cannot_mount_stops_with_one_sentence(tmp_path, mode, missing):
    require_user_namespaces()
    device, empty = tmp_path / "fuse", tmp_path / "bin"
    empty.mkdir()
    if mode is not None:
        device.touch(mode)
        device.chmod(mode)
    # Not root in a user namespace of its own, even where the test runs as root.
    result = subprocess.run(
        [shutil.which("unshare"), "--map-user=1000", sys.executable, "-c", PROBE, device],
        env={"PATH": str(empty), "PYTHONPATH": ROOT / "tests/system"},
        capture_output=True,
        text=True,
        check=True,
    )
    assert result.stdout == f"This test needs a FUSE mount, and {missing.format(device=device)}.\n"
