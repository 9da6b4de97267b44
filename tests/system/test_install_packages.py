"""scripts/install-packages says in one line what it installs, and keeps what the package manager says in a log."""

import shutil
import subprocess

import pytest

from support.programs import ROOT
from support.user_namespaces import require_user_namespaces

CHATTER = "debconf: unable to initialize frontend: Dialog\n"
REFUSAL = "E: Unable to locate package two\n"


def program(folder, name, script):
    path = folder / name
    path.write_text(f"#!/bin/sh\n{script}\n")
    path.chmod(0o755)


@pytest.mark.parametrize(
    ("install", "status", "errors"),
    [
        ("true", 0, ""),
        (f"printf '{REFUSAL}'; exit 100", 1,
         "Installing the packages failed. The end of build/packages.log:\n" + CHATTER * 19 + REFUSAL),
    ],
)
def test_the_package_manager_speaks_into_the_log(tmp_path, install, status, errors):
    require_user_namespaces()
    checkout, tools = tmp_path / "checkout", tmp_path / "tools"
    (checkout / "scripts").mkdir(parents=True)
    tools.mkdir()
    shutil.copy(ROOT / "scripts/install-packages", checkout / "scripts")
    (checkout / "scripts/packages").write_text("build one two\ntest three\n")
    program(tools, "dpkg-query", "exit 1")
    # Debian's own scripts would start a server, but for the policy that forbids it.
    program(tools, "apt-get", f"""/usr/sbin/policy-rc.d; [ $? = 101 ] || exit 1
        yes '{CHATTER.strip()}' | head -n 300; [ "$1" = update ] || {{ {install}; }}""")
    # As the root of a namespace of its own, with a /usr/sbin of its own.
    as_root = 'mount -t tmpfs sbin /usr/sbin && exec "$0" build'
    result = subprocess.run(
        ["unshare", "--map-root-user", "--mount", "sh", "-c", as_root, checkout / "scripts/install-packages"],
        env={"PATH": f"{tools}:/usr/bin:/bin"},
        capture_output=True,
        text=True,
        check=False,
    )
    assert (result.returncode, result.stdout, result.stderr) == (status, "Installing one two\n", errors)
    assert (checkout / "build/packages.log").read_text().startswith(CHATTER * 600)
