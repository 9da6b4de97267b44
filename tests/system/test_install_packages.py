"""scripts/install-packages says in one line what it installs, keeps what the package manager says in a log, leaves
what it installed off at boot, and removes it again; scripts/build and scripts/test need no more packages than
they say."""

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


def checkout_and_tools(tmp_path, packages="build one two\ntest three\n"):
    checkout, tools = tmp_path / "checkout", tmp_path / "tools"
    (checkout / "scripts").mkdir(parents=True)
    tools.mkdir()
    (tmp_path / "var-lib").mkdir()
    shutil.copy(ROOT / "scripts/install-packages", checkout / "scripts")
    (checkout / "scripts/packages").write_text(packages)
    program(tools, "dpkg-query", "exit 1")
    program(tools, "apt-cache", "echo 'E: No packages found' >&2; exit 100")
    return checkout, tools


def record(checkout):
    """The list of what the scripts installed, which outlives the checkout's build/."""
    return checkout.parent / "var-lib/glanth-scripts/packages.installed"


def install_as_root(checkout, tools, *arguments, mounts=""):
    """As the root of a namespace of its own, with a /usr/sbin and a /var of its own, the test's /var/lib in it,
    and the host's /etc read-only, as the script removes the folders that a purge left empty there."""
    var_lib = checkout.parent / "var-lib"
    as_root = (f"mount --bind /etc /etc && mount -o remount,bind,ro /etc && {mounts} mount -t tmpfs var /var && "
               f'mkdir /var/lib && mount --bind {var_lib} /var/lib && mount -t tmpfs sbin /usr/sbin && exec "$0" "$@"')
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
    assert record(checkout).read_text() == "build libone\nbuild one\nbuild two\n"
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
    assert record(checkout).read_text() == ""


def install_as_user(checkout, tools, *arguments):
    """As an ordinary user, whatever user runs the tests: unshare without a map leaves none of root's powers."""
    command = ["unshare", "--user", "sh", "-c", f'[ "$(id -u)" != 0 ] && cd {checkout} && exec "$0" "$@"',
               "scripts/install-packages", *arguments]
    return subprocess.run(command, env={"PATH": f"{tools}:/usr/bin:/bin", "HOME": str(checkout.parent)},
                          capture_output=True, text=True, check=False)


def package_manager(tmp_path, tools, install_fails=False):
    """apt-get and dpkg-query over a list of installed packages, of which apt-get logs every call. An install
    brings libjq1 with what it is asked for, and one that fails leaves what it was asked for half-configured."""
    installed, calls = tmp_path / "installed", tmp_path / "calls"
    state = "half-configured" if install_fails else "installed"
    program(tools, "apt-get", f"""echo "apt-get $*" >>{calls}
        case "$1 $2" in
          "install --yes") shift 3; grep -q libjq1 {installed} || echo "installed libjq1" >>{installed}
            for p; do echo "{state} $p" >>{installed}; done; [ {int(install_fails)} = 0 ] ;;
          "purge --simulate") shift 2; for p; do echo "Purg $p"; done ;;
        esac""")
    program(tools, "dpkg-query", f"""[ $# = 3 ] && exec cat {installed}
        grep "^installed $4$" {installed} >/dev/null && printf installed""")
    return installed, calls


def test_a_failed_install_lists_what_it_left_so_that_removing_finds_it(tmp_path):
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    installed, calls = package_manager(tmp_path, tools, install_fails=True)
    installing = install_as_root(checkout, tools, "build")
    assert (installing.returncode, installing.stdout) == (1, "Installing one two\n")
    assert record(checkout).read_text() == "build libjq1\nbuild one\nbuild two\n"
    removing = install_as_root(checkout, tools, "--remove", "build")
    assert (removing.returncode, removing.stdout, removing.stderr) == (0, "Removing 3 packages\n", "")
    assert calls.read_text().splitlines()[-1] == "apt-get purge --yes libjq1 one two"


def test_an_interrupted_install_lists_what_it_left_and_leaves_it_off_at_boot(tmp_path):
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    installed, calls = package_manager(tmp_path, tools)
    etc = tmp_path / "etc"
    wants = etc / "systemd/system/multi-user.target.wants"
    wants.mkdir(parents=True)
    # As Ctrl-C would, while apt configures what it has unpacked, which enables a server at boot.
    program(tools, "apt-get", f"""echo "apt-get $*" >>{calls}; [ "$1" = install ] || exit 0; shift 3
        echo "installed libjq1" >>{installed}; for p; do echo "half-configured $p" >>{installed}; done
        ln -s /lib/systemd/system/new.service {wants}/new.service; kill -TERM $PPID""")
    program(tools, "deb-systemd-helper", f'echo "deb-systemd-helper $*" >>{calls}; rm {wants}/$2')
    installing = install_as_root(checkout, tools, "build", mounts=f"mount --bind {etc} /etc &&")
    assert (installing.returncode, installing.stdout) == (-15, "Installing one two\nLeaving off at boot new\n")
    assert record(checkout).read_text() == "build libjq1\nbuild one\nbuild two\n"
    assert calls.read_text().splitlines()[-1] == "deb-systemd-helper disable new.service"


@pytest.mark.parametrize(
    ("arguments", "said"),
    [(["build"], ""), (["--remove", "test"], "Nothing that these scripts installed for test is left to remove\n")],
    ids=["install", "remove"],
)
def test_a_list_kept_in_build_moves_out_of_it_when_there_is_nothing_else_to_do(tmp_path, arguments, said):
    """A checkout that kept the list in its build/ loses it with rm -rf build, unless a run moves it first."""
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    installed, calls = package_manager(tmp_path, tools)
    installed.write_text("installed one\ninstalled two\n")
    (checkout / "build").mkdir()
    (checkout / "build/packages.installed").write_text("build one\nbuild two\n")
    # Moving it needs root, which an ordinary user asks sudo for, and says why.
    program(tools, "sudo", f'echo "sudo $*" >>{calls}')
    as_user = install_as_user(checkout, tools, *arguments)
    assert (as_user.returncode, as_user.stdout, as_user.stderr) == (
        0, "Moving the list of what these scripts installed from build/packages.installed to "
           "/var/lib/glanth-scripts/packages.installed\n", "")
    assert calls.read_text().splitlines() == [f"sudo scripts/install-packages {' '.join(arguments)}"]

    as_root = install_as_root(checkout, tools, *arguments)
    assert (as_root.returncode, as_root.stdout, as_root.stderr) == (0, said, "")
    assert not (checkout / "build/packages.installed").exists()
    assert record(checkout).read_text() == "build one\nbuild two\n"


def test_removing_takes_the_folders_that_the_packages_left_empty(tmp_path):
    """As the folders for a server's data and logs that its own scripts made, and their parents, but not one that a
    package that stays owns, nor one that was empty before."""
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    installed, calls = package_manager(tmp_path, tools)
    var_lib = tmp_path / "var-lib"
    for made in ("caddy/data/site", "caddy/logs/access.log", "owned/state", "glanth-scripts/packages.installed"):
        (var_lib / made).parent.mkdir(parents=True, exist_ok=True)
        (var_lib / made).write_text("test caddy\n" if made.startswith("glanth") else "")
    (var_lib / "empty").mkdir()
    program(tools, "apt-get", f"""echo "apt-get $*" >>{calls}
        [ "$1 $2" = "purge --simulate" ] && echo "Purg caddy"
        [ "$1 $2" != "purge --yes" ] || (cd /var/lib && rm caddy/data/site caddy/logs/access.log owned/state)""")
    program(tools, "dpkg-query", '[ "$1 $2" = "--search /var/lib/owned" ] && echo "other: /var/lib/owned"')
    removing = install_as_root(checkout, tools, "--remove", "test")
    assert (removing.returncode, removing.stdout, removing.stderr) == (0, "Removing 1 packages\n", "")
    assert sorted(path.name for path in var_lib.iterdir()) == ["empty", "glanth-scripts", "owned"]
    assert record(checkout).read_text() == ""


@pytest.mark.parametrize("as_root", [False, True], ids=["user", "root"])
def test_removing_needs_no_build_folder(tmp_path, as_root):
    """The record outlives build/, and so a removal after rm -rf build still runs, and logs."""
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    installed, calls = package_manager(tmp_path, tools)
    installed.write_text("installed one\n")
    record(checkout).parent.mkdir()
    record(checkout).write_text("build one\n")
    program(tools, "sudo", f'echo "sudo $*" >>{calls}')
    if as_root:
        result = install_as_root(checkout, tools, "--remove", "build")
    else:
        result = install_as_user(checkout, tools, "--remove", "build")
        record(checkout).write_text("")
    assert (result.returncode, result.stderr) == (0, "")
    assert (checkout / "build/packages.log").exists()
    assert calls.read_text().splitlines()[-1] == (
        "apt-get purge --yes one" if as_root else "sudo scripts/install-packages --remove build")
    assert record(checkout).read_text() == ""


def test_what_the_programs_need_to_run_stays_when_the_build_goes(tmp_path):
    require_user_namespaces()
    # The tests name a package that the build needs too, and which must stay with the build.
    checkout, tools = checkout_and_tools(tmp_path, "run librun\nbuild-needs run\nbuild one\ntest one\n")
    installed, calls = package_manager(tmp_path, tools)
    # Installed before there was a group for it, by a checkout that kept the list in its build/.
    installed.write_text("installed librun\ninstalled one\n")
    (checkout / "build").mkdir()
    (checkout / "build/packages.installed").write_text("build librun\nbuild one\n")
    assert install_as_root(checkout, tools, "build", "test").returncode == 0
    assert not (checkout / "build/packages.installed").exists()
    assert record(checkout).read_text() == "build one\nrun librun\n"

    # And on a new host, the packages that the programs need come first, in their own group.
    installed.write_text("")
    record(checkout).unlink()
    installing = install_as_root(checkout, tools, "build")
    assert (installing.returncode, installing.stdout, installing.stderr) == (0, "Installing librun one\n", "")
    assert record(checkout).read_text() == "run libjq1\nrun librun\nbuild one\n"
    removing = install_as_root(checkout, tools, "--remove", "build")
    assert (removing.returncode, removing.stdout) == (0, "Removing 1 packages\n")
    assert calls.read_text().splitlines()[-3:] == [
        "apt-get install --yes --no-install-recommends one",
        "apt-get purge --simulate one",
        "apt-get purge --yes one",
    ]


def test_removing_the_build_keeps_what_the_programs_need_to_run(tmp_path):
    """On a host installed before the run group was, the build's list holds what the programs run on, and what
    that needs: purging openssl would take ca-certificates with it."""
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path, "run libsodium23 ca-certificates\nbuild-needs run\nbuild one\n")
    installed, calls = package_manager(tmp_path, tools)
    installed.write_text("installed ca-certificates\ninstalled libsodium23\ninstalled one\ninstalled openssl\n")
    program(tools, "apt-get", f"""echo "apt-get $*" >>{calls}
        [ "$1 $2" = "purge --simulate" ] || exit 0; shift 2
        for p; do echo "Purg $p"; [ $p != openssl ] || echo "Purg ca-certificates"; done""")
    program(tools, "apt-cache", f"""echo "apt-cache $*" >>{calls}
        printf 'libsodium23\n  Depends: libc6\nca-certificates\n  Depends: openssl\n  Depends: <debconf-2.0>\n'
        printf 'openssl\n<debconf-2.0>\n'""")
    (checkout / "build").mkdir()
    (checkout / "build/packages.installed").write_text("build libsodium23\nbuild one\nbuild openssl\n")
    removing = install_as_root(checkout, tools, "--remove", "build")
    assert (removing.returncode, removing.stdout, removing.stderr) == (0, "Removing 1 packages\n", "")
    assert calls.read_text().splitlines() == [
        "apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks "
        "--no-replaces --no-enhances libsodium23 ca-certificates",
        "apt-get purge --simulate one",
        "apt-get purge --yes one",
    ]
    assert record(checkout).read_text() == "run libsodium23\nrun openssl\n"


def test_removing_what_the_programs_run_on_waits_for_the_build_that_needs_it(tmp_path):
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path, "run libsodium23\nbuild-needs run\nbuild libsodium-dev\n")
    installed, calls = package_manager(tmp_path, tools)
    record(checkout).parent.mkdir()
    record(checkout).write_text("run libsodium23\nbuild libsodium-dev\n")
    program(tools, "apt-get", f"""echo "apt-get $*" >>{calls}
        [ "$1 $2" = "purge --simulate" ] && printf 'Purg libsodium-dev\nPurg libsodium23\n'""")
    removing = install_as_root(checkout, tools, "--remove", "run")
    assert (removing.returncode, removing.stdout, removing.stderr) == (1, "", (
        "Removing what these scripts installed for run would remove libsodium-dev too, which they did not install "
        "for run\n"))
    assert calls.read_text().splitlines() == ["apt-get purge --simulate libsodium23"]
    assert record(checkout).read_text() == "run libsodium23\nbuild libsodium-dev\n"


@pytest.mark.parametrize(
    ("arguments", "status", "calls", "errors"),
    [
        (["--lf"], 0, ["cmake --preset release", "cmake --build build",
                       "pytest --numprocesses N -o cache_dir=build/pytest-cache --lf"], ""),
        (["debug", "-x", "tests"], 0, [
            "cmake --preset debug", "cmake --build build-debug", "ctest --test-dir build-debug",
            "pytest --numprocesses N -o cache_dir=build-debug/pytest-cache -x tests"], ""),
        (["relase"], 2, [], "scripts/test: relase is neither a preset (release, debug, asan or tsan) nor a test's file\n"),
    ],
    ids=["options-first", "preset-first", "misspelt"],
)
def test_the_tests_take_a_preset_or_pytest_arguments_first(tmp_path, arguments, status, calls, errors):
    require_user_namespaces()
    checkout, tools = checkout_and_tools(tmp_path)
    shutil.copy(ROOT / "scripts/test", checkout / "scripts")
    (checkout / "tests").mkdir()
    log = tmp_path / "calls"
    program(checkout / "scripts", "install-packages", "")
    for name in ("cmake", "ctest"):
        program(tools, name, f'echo "{name} $1 $2" >>{log}')
    # pytest, which scripts/test runs through Debian's own Python. With --lf and nothing failed, it runs none.
    program(tools, "python3", f'''shift 4; echo "pytest --numprocesses N $*" >>{log}
        [ "$3" != --lf ] || exit 5''')
    as_root = f'mount --bind {tools}/python3 /usr/bin/python3 && exec "$0" "$@"'
    result = subprocess.run(
        ["unshare", "--map-root-user", "--mount", "sh", "-c", as_root, checkout / "scripts/test", *arguments],
        cwd=checkout, env={"PATH": f"{tools}:/usr/bin:/bin"}, capture_output=True, text=True, check=False)
    assert (result.returncode, result.stderr) == (status, errors)
    assert (log.read_text().splitlines() if log.exists() else []) == calls


@pytest.mark.parametrize(
    ("cache", "said"),
    [
        (None, ""),
        ("GLANTH_BENCH:BOOL=OFF\nGLANTH_TESTS:BOOL=OFF\n", ""),
        ("GLANTH_BENCH:BOOL=OFF\nGLANTH_TESTS:BOOL=ON\n", "Building build/ without its unit tests, which scripts/test "
                                                          "builds again\n"),
        ("GLANTH_BENCH:BOOL=ON\nGLANTH_TESTS:BOOL=OFF\n", "Building build/ without its benchmarks, which scripts/bench "
                                                          "builds again\n"),
        ("GLANTH_BENCH:BOOL=ON\nGLANTH_TESTS:BOOL=ON\n", "Building build/ without its unit tests and benchmarks, "
                                                         "which scripts/test and scripts/bench build again\n"),
    ],
    ids=["new", "without", "tests", "benchmarks", "both"],
)
def test_the_build_turns_off_the_tests_that_an_earlier_run_left_on_and_says_so(tmp_path, cache, said):
    """Else CMake looks for GoogleTest, which --remove test may have taken away since."""
    checkout, tools = checkout_and_tools(tmp_path)
    shutil.copy(ROOT / "scripts/build", checkout / "scripts")
    program(checkout / "scripts", "install-packages", "")
    if cache is not None:
        (checkout / "build").mkdir()
        (checkout / "build/CMakeCache.txt").write_text(f"CMAKE_BUILD_TYPE:STRING=Release\n{cache}")
    log = tmp_path / "calls"
    program(tools, "cmake", f'echo "cmake $*" >>{log}')
    result = subprocess.run([checkout / "scripts/build"], env={"PATH": f"{tools}:/usr/bin:/bin"},
                            capture_output=True, text=True, check=False)
    assert (result.returncode, result.stdout, result.stderr) == (0, said, "")
    assert log.read_text().splitlines() == [
        "cmake --preset release --log-level=WARNING -DGLANTH_TESTS=OFF -DGLANTH_BENCH=OFF", "cmake --build build"]
