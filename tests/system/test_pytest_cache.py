"""pytest keeps what failed under build/, so that `scripts/test release --lf` runs only that again, and nothing once
nothing failed."""

import shutil
import subprocess
import sys

from support.programs import ROOT

TESTS = """
def test_passes():
    pass

def test_fails():
    assert False
"""


def test_a_second_run_with_lf_runs_only_what_failed_and_then_nothing(tmp_path):
    shutil.copy(ROOT / "pytest.ini", tmp_path)
    (tmp_path / "tests/system").mkdir(parents=True)
    (tmp_path / "tests/system/test_two.py").write_text(TESTS)

    def run(*arguments):
        result = subprocess.run([sys.executable, "-m", "pytest", *arguments], cwd=tmp_path,
                                capture_output=True, text=True, check=False)
        return result.stdout.splitlines()[-1].partition(" in ")[0]

    assert run() == "1 failed, 1 passed"
    assert run("--lf") == "1 failed"
    assert (tmp_path / "build/pytest-cache").is_dir()
    (tmp_path / "tests/system/test_two.py").write_text(TESTS.replace("assert False", "pass"))
    assert run("--lf") == "1 passed"
    assert run("--lf") == "2 deselected"
