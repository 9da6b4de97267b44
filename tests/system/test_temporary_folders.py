"""The tests leave nothing behind in /tmp, even those whose probes make their folders in processes of their own."""

import re
import subprocess
import sys

import pytest

from support.programs import ROOT
from support.user_namespaces import require_user_namespaces

PROBING = ["tests/system/test_slow_mount.py", "tests/system/test_user_namespaces.py"]

# With a /tmp of their own, which holds only pytest's folder at the end.
IN_A_TMP_OF_THEIR_OWN = """
mount -t tmpfs tmp /tmp && mkdir /tmp/pytest || exit
"$0" -m pytest -o cache_dir=/tmp/pytest/cache --basetemp=/tmp/pytest/base "$@" >&2
status=$?
ls -A /tmp
exit $status
"""


def test_probing_tests_leave_nothing_in_tmp():
    require_user_namespaces()
    command = ["unshare", "--map-root-user", "--mount", "sh", "-c", IN_A_TMP_OF_THEIR_OWN, sys.executable, *PROBING]
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, check=False)
    assert (result.returncode, result.stdout) == (0, "pytest\n"), result.stderr


WRITING = """
import pytest

@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    return tmp_path_factory.mktemp("shared")

@pytest.fixture
def folder(folder):
    return folder

@pytest.mark.parametrize("passes", [True, False], ids=["passes", "fails"])
def test_writes(tmp_path, passes, shared):
    (tmp_path / "left").write_text("what the test left")
    assert passes

# Through a fixture that overrides one of the same name, and with a name that pytest cuts after a digit.
def test_through_a_fixture_named_1_in_a_conftest(folder, shared):
    (folder / "left").write_text("what the test left")
"""

CONFTEST = """
import pytest

@pytest.fixture
def folder(tmp_path):
    return tmp_path
"""

FAILED = ["shared0", "sharedcurrent", "test_writes_fails_0", "test_writes_fails_0/left", "test_writes_fails_current"]


@pytest.mark.parametrize(("arguments", "left"), [
    ([], FAILED),
    (["-k", "not fails"], []),
    (["-n", "2"], FAILED),
    (["-n", "2", "-k", "not fails"], []),
], ids=["fails", "passes", "fails-in-workers", "passes-in-workers"])
def test_a_run_keeps_the_folders_of_the_tests_that_failed_alone(tmp_path, arguments, left):
    (tmp_path / "test_writing.py").write_text(WRITING)
    (tmp_path / "conftest.py").write_text(CONFTEST)
    command = [sys.executable, "-m", "pytest", "-p", "support.temporary_folders", "-p", "no:cacheprovider",
               f"--basetemp={tmp_path / 'base'}", *arguments, "test_writing.py"]
    result = subprocess.run(command, cwd=tmp_path, env={"PYTHONPATH": str(ROOT / "tests/system")},
                            capture_output=True, text=True, check=False)
    assert result.returncode == (1 if left else 0), result.stdout
    found = [path.relative_to(tmp_path / "base").as_posix() for path in (tmp_path / "base").rglob("*")]
    # Each worker of pytest-xdist has a folder of its own, and keeps what its failing test used.
    workers = re.compile("popen-gw[01]")
    assert sorted(re.sub(f"^{workers.pattern}/", "", path) for path in found if not workers.fullmatch(path)) == left
