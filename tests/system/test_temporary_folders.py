"""The tests leave nothing behind in /tmp, even those whose probes make their folders in processes of their own."""

import subprocess
import sys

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
