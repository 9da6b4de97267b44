"""scripts/install-packages says in one line what it installs, keeps what the package manager says in a log, leaves
what it installed off at boot, and removes it again."""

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


def checkout_and_tools(tmp_path):
    checkout, tools = tmp_path / "checkout", tmp_path / "tools"
    (checkout / "scripts").mkdir(parents=True)
    tools.mkdir()
    shutil.copy(ROOT / "scripts/install-packages", checkout / "scripts")
    (checkout / "scripts/packages").write_text("build one two\ntest three\n")
    program(tools, "dpkg-query", "exit 1")
    return checkout, tools


def install_as_root(checkout, tools, *arguments, mounts=""):
    """As the root of a namespace of its own, with a /usr/sbin of its own."""
    as_root = f'{mounts} mount -t tmpfs sbin /usr/sbin && exec "$0" "$@"'
    command = ["unshare", "--map-root-user", "--mount", "sh", "-c", as_root, checkout / "scripts/install-packages"]
    return subprocess.run(
        [*command, *arguments],
        env={"PATH": f"{tools}:/usr/bin:/bin"},
        capture_output=True,
        text=True,
        check=False,
    )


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
    checkout, tools = checkout_and_tools(tmp_path)
    # Debian's own scripts would start a server, but for the policy that forbids it.
    program(tools, "apt-get", f"""/usr/sbin/policy-rc.d; [ $? = 101 ] || exit 1
        yes '{CHATTER.strip()}' | head -n 300; [ "$1" = update ] || {{ {install}; }}""")
    result = install_as_root(checkout, tools, "build")
    assert (result.returncode, result.stdout, result.stderr) == (status, "Installing one two\n", errors)
    assert (checkout / "build/packages.log").read_text().startswith(CHATTER * 600)


def test_what_it_installed_stays_off_at_boot_until_it_is_removed(tmp_path):
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    etc, calls = tmp_path / "etc", tmp_path / "calls"
    wants, runlevel = etc / "systemd/system/multi-user.target.wants", etc / "rc2.d"
    wants.mkdir(parents=True)
    runlevel.mkdir()
    # What the user had enabled, and what Debian enables as it installs.
    (wants / "mine.service").symlink_to("/lib/systemd/system/mine.service")
    (runlevel / "S01mine").symlink_to("../init.d/mine")
    enable = f"ln -s /lib/systemd/system/new.service {wants}/new.service && ln -s ../init.d/new {runlevel}/S01new"
    # The packages asked for bring one more with them.
    program(tools, "apt-get", f"""echo "apt-get $*" >>{calls}
        case "$1 $2" in
          "install --yes") printf 'one\\ntwo\\nlibone\\n' >>{tmp_path / "installed"}; {enable} ;;
          "purge --simulate") printf 'Purg libone\\nPurg one\\nPurg two\\n' ;;
        esac""")
    program(tools, "dpkg-query", f'[ $# = 3 ] && sed "s/^/installed /" {tmp_path / "installed"} 2>/dev/null')
    # As Debian's, which does nothing for a caller that does not say whose maintainer script it serves.
    program(tools, "deb-systemd-helper", f"""[ -n "$DPKG_MAINTSCRIPT_PACKAGE" ] || exit 1
        echo "deb-systemd-helper $* of $DPKG_MAINTSCRIPT_PACKAGE" >>{calls}""")
    program(tools, "update-rc.d", f'echo "update-rc.d $*" >>{calls}')

    installing = install_as_root(checkout, tools, "build", mounts=f"mount --bind {etc} /etc &&")
    assert (installing.returncode, installing.stdout, installing.stderr) == (
        0, "Installing one two\nLeaving off at boot new\n", "")
    assert (checkout / "build/packages.installed").read_text() == "build libone\nbuild one\nbuild two\n"
    removing = install_as_root(checkout, tools, "--remove", "build")
    assert (removing.returncode, removing.stdout, removing.stderr) == (0, "Removing 3 packages\n", "")
    assert calls.read_text().splitlines() == [
        "apt-get update",
        "apt-get install --yes --no-install-recommends one two",
        "deb-systemd-helper disable new.service of new.service",
        "update-rc.d new disable",
        "apt-get purge --simulate libone one two",
        "apt-get purge --yes libone one two",
    ]
    assert (checkout / "build/packages.installed").read_text() == ""
