"""`glanth check-config` and the command line: what goes to which stream, and the exit statuses."""

import os
import subprocess
import tomllib

import pytest

from support.peer import SECRET, member_addresses, member_config
from support.plugins import plugin
from support.programs import BUILD, GLANTH, GLANTH_CHECK, ROOT, broken_pipe, is_running, outcome, run_glanth
from support.user_namespaces import require_user_namespaces
from support.verdicts import checked
from support.waiting import PATIENCE, wait_until

WEB = '[services.web]\ncheck = "tcp"\nbackends = ["10.0.0.1:80", "10.0.0.2:80"]\n'


@pytest.fixture
def main_file(tmp_path):
    (tmp_path / "conf.d").mkdir()
    return tmp_path / "glanth.toml"


@pytest.fixture
def check(main_file):
    """Writes the main file and checks it, from its directory."""

    def run(text, *arguments, **options):
        main_file.write_text(text)
        return run_glanth("check-config", "--config", main_file.name, *arguments, cwd=main_file.parent, **options)

    return run


def test_verdict_goes_to_stdout_and_nothing_is_logged(check):
    result = check(WEB, env={"GLANTH_LOG": "trace"})
    assert outcome(result) == (0, "config ok: 1 services, 2 backends\n", "")


def test_problems_and_warnings_go_to_stderr(check):
    problems = "x: unknown key\nservices.web.rise: rise must be at least 1\n"
    assert outcome(check("x = 1\n" + WEB + "rise = 0", "--show")) == (2, "", problems)

    warned = check('store.file_mode = "0666"')
    assert (warned.returncode, warned.stdout) == (0, "config ok: 0 services, 0 backends\n")
    assert warned.stderr.startswith('[store] file_mode = "0666" lets every user')


def test_show_keeps_stdout_for_the_merged_toml(check, tmp_path):
    (tmp_path / "conf.d/web.toml").write_text('services.web.check = "http"')
    main = 'include_dir = "conf.d"\n' + WEB
    verdict = "config ok: 1 services, 2 backends\nread glanth.toml\nread conf.d/web.toml\n"
    merged = (
        '# include_dir = "conf.d" (its files are merged below)\n\n'
        "[services.web]\n"
        'backends = ["10.0.0.1:80", "10.0.0.2:80"] # glanth.toml\n'
        'check = "http" # conf.d/web.toml\n'
    )
    assert outcome(check(main)) == (0, verdict, "")
    assert outcome(check(main, "--show")) == (0, merged, verdict)


def test_only_a_broken_pipe_is_no_write_error(check):
    with broken_pipe() as broken, open("/dev/full", "w") as full:
        assert outcome(check(WEB, stdout=broken)) == (0, None, "")
        message = "cannot write the output: No space left on device (os error 28)\n"
        assert outcome(check(WEB, stdout=full)) == (1, None, message)


def test_main_file_may_be_a_pipe_but_not_a_directory(tmp_path):
    piped = run_glanth("check-config", "--config", "/dev/stdin", input=WEB)
    assert outcome(piped) == (0, "config ok: 1 services, 2 backends\n", "")
    directory = run_glanth("check-config", "--config", tmp_path)
    assert outcome(directory) == (2, "", f"cannot read {tmp_path}: Is a directory (os error 21)\n")


def _replace_by_pipe(path):
    os.mkfifo(path.with_name("fifo"))
    os.replace(path.with_name("fifo"), path)


# What was a regular file when it was examined is judged again as it is opened, and a pipe does not hang the load.
@pytest.mark.parametrize("change, reason", [
    (_replace_by_pipe, "not a regular file"),
    (os.remove, "No such file or directory (os error 2)"),
])
def test_an_include_file_that_changes_before_it_is_opened_is_refused(slow_mount, change, reason):
    main = slow_mount.write("glanth.toml", "include_dir = 'conf.d'\n" + WEB)
    for name in ("a.toml", "b.toml"):
        slow_mount.write(f"conf.d/{name}", "")
    slow_mount.slow("open", "conf.d/a.toml")
    checking = subprocess.Popen([GLANTH, "check-config", "--config", main], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    # Both were found regular before the first is opened; the second changes meanwhile.
    slow_mount.wait_reached("open", "conf.d/a.toml")
    change(slow_mount.backing / "conf.d/b.toml")
    slow_mount.release()
    stdout, stderr = checking.communicate(timeout=PATIENCE)
    path = slow_mount / "conf.d/b.toml"
    assert (checking.returncode, stdout, stderr) == (2, "", f"cannot read {path}: {reason}\n")


def test_file_of_another_user_is_refused(main_file):
    require_user_namespaces()
    # A user namespace maps only ourselves, and shows every other owner as nobody.
    foreign = "/etc/passwd"
    if os.geteuid() == 0:
        main_file.touch()
        os.chown(main_file, 1, 1)
        foreign = main_file
    command = ["unshare", "--map-user=1000", GLANTH, "check-config", "--config", foreign]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    message = (
        f"{foreign}: owned by uid 65534, not root or the user running glanth (uid 1000); refusing to load it; uid "
        "65534 is how this user namespace shows an owner that it does not map: root outside it, or any other user\n"
    )
    assert outcome(result) == (2, "", message)


def test_a_program_that_others_could_change_is_run_but_warned_of(main_file, tmp_path):
    script = tmp_path / "probe"
    script.write_text("#!/bin/sh\n")
    script.chmod(0o777)
    main_file.write_text("".join(
        f'[services.{name}]\ncheck = "exec"\ncheck_options = {{ command = ["{program}"] }}\n'
        'backends = ["10.0.0.1:80"]\n'
        for name, program in (("probe", script), ("web", "/bin/true"))))
    writable = (f"command {script}: writable by group or others (mode 0777); used by probe; to fix it: "
                f"chmod g-w,o-w {script}\n")
    assert outcome(run_glanth("check-config", "--config", main_file)) == (
        0, "config ok: 2 services, 2 backends\n", writable)

    # A user namespace maps only ourselves, and shows every other owner as nobody: root, or anyone else. No
    # chown there can mend that, so none is offered.
    script.chmod(0o755)
    foreign = "/bin/true"
    if os.geteuid() == 0:
        os.chown(script, 1, 1)
        foreign = script
    command = ["unshare", "--map-user=1000", GLANTH, "check-config", "--config", main_file]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    owned = (f"command {foreign}: owned by uid 65534, not root or the user running glanth (uid 1000); used by "
             f"{'probe' if foreign == script else 'web'}; uid 65534 is how this user namespace shows an owner that "
             "it does not map: root outside it, or any other user\n")
    assert outcome(result) == (0, "config ok: 2 services, 2 backends\n", owned)


def test_a_directory_on_a_program_s_path_that_others_could_change_is_warned_of(main_file, tmp_path):
    """Whoever can write a directory that leads to the program can put another in its place, symbolic links
    followed; in a sticky directory only the owner of an entry can."""
    for name, mode in (("open", 0o777), ("sticky", 0o1777), ("closed", 0o755)):
        (tmp_path / name).mkdir()
        (tmp_path / name).chmod(mode)
    for folder in ("open", "sticky"):
        (tmp_path / folder / "probe").write_text("#!/bin/sh\n")
        (tmp_path / folder / "probe").chmod(0o755)
    (tmp_path / "closed/probe").symlink_to("../open/probe")
    (tmp_path / "sticky/true").symlink_to("/bin/true")
    programs = {"direct": "open/probe", "linked": "closed/probe", "sticky": "sticky/probe", "swappable": "sticky/true"}
    is_root = os.geteuid() == 0
    if is_root:
        # Entries of another user in a sticky directory: links, one met twice, and a directory that `..` leaves.
        (tmp_path / "sticky/sub").mkdir()
        (tmp_path / "sticky/up").symlink_to(".")
        for entry in ("true", "sub", "up"):
            os.lchown(tmp_path / "sticky" / entry, 1, 1)
        programs |= {"climbing": "sticky/sub/../true", "twice": "sticky/up/up/true"}
    main_file.write_text("".join(
        f'[services.{name}]\ncheck = "exec"\ncheck_options = {{ command = ["{tmp_path / program}"] }}\n'
        'backends = ["10.0.0.1:80"]\n'
        for name, program in programs.items()))

    open_folder = tmp_path / "open"
    warnings = [
        f"command {tmp_path / program}: directory {open_folder} on its path is writable by group or others "
        f"(mode 0777); used by {name}; to fix it: chmod g-w,o-w {open_folder}\n"
        for name, program in (("linked", "closed/probe"), ("direct", "open/probe"))
    ]
    if is_root:
        def foreign(name, program, kind, entry):
            fix = "chown -h root" if kind == "symbolic link" else "chown root"
            return (f"command {tmp_path / program}: {kind} {tmp_path / entry} on its path is owned by uid 1, not root "
                    f"or the user running glanth (uid 0); used by {name}; to fix it: {fix} {tmp_path / entry}\n")

        warnings += [
            foreign("climbing", "sticky/sub/../true", "directory", "sticky/sub"),
            foreign("climbing", "sticky/sub/../true", "symbolic link", "sticky/true"),
            foreign("swappable", "sticky/true", "symbolic link", "sticky/true"),
            foreign("twice", "sticky/up/up/true", "symbolic link", "sticky/up"),
            foreign("twice", "sticky/up/up/true", "symbolic link", "sticky/true"),
        ]
    assert outcome(run_glanth("check-config", "--config", main_file)) == (
        0, f"config ok: {len(programs)} services, {len(programs)} backends\n", "".join(warnings))


def test_large_configuration(check):
    services = (f'[services.s{n}]\ncheck = "tcp"\nbackends = ["10.0.0.1:80"]\n' for n in range(10_000))
    backends = ", ".join(f'"10.0.0.1:{port}"' for port in range(1, 10_001))
    result = check("".join(services) + f'[services.wide]\ncheck = "tcp"\nbackends = [{backends}]')
    assert outcome(result) == (0, "config ok: 10001 services, 20000 backends\n", "")


def test_example_is_valid_and_its_printout_reads_back(check, tmp_path):
    (tmp_path / "peers.secret").write_text("s" * 32)
    (tmp_path / "peers.secret").chmod(0o600)
    example = (ROOT / "examples/glanth.toml").read_text()
    example = example.replace("/usr/local/etc/glanth", str(tmp_path)).replace("/usr/local/bin", str(BUILD / "bin"))

    result = check(example, "--show")
    assert (result.returncode, result.stderr) == (0, "config ok: 4 services, 9 backends\nread glanth.toml\n")
    assert tomllib.loads(result.stdout) | {"include_dir": "conf.d"} == tomllib.loads(example)


def test_help_and_version_succeed_and_misuse_does_not():
    assert outcome(run_glanth("--version")) == (0, "glanth 0.8.1\n", "")
    usage = run_glanth("-h")
    assert (usage.returncode, usage.stderr) == (0, "")
    assert outcome(run_glanth()) == (2, "", usage.stdout)


@pytest.mark.parametrize("command", [["status"], ["lookup", "web"]])
def test_store_readers_refuse_bad_store_settings(main_file, command):
    main_file.write_text('x = 1\nstore.path = ""')
    assert outcome(run_glanth("--config", main_file, *command)) == (2, "", "store.path: must not be empty\n")


def test_every_command_ends_while_a_file_of_its_configuration_hangs(slow_mount, authority, tmp_path):
    def unfinished(path, reason):
        return f"config {path} not loaded: {reason}"

    def waited(seconds):
        return f"read not done after {seconds}s; is a file on a file system that hangs?"

    def late(option, path):
        return f"{option}: {path}: not read within 2000ms; is its file system hung?"

    # Each in a folder of its own, as a call that hangs in a folder can hold up the lookups of the others there.
    hung_main = slow_mount.write("main/glanth.toml", WEB)
    included = slow_mount.write("conf.d/web.toml", WEB)
    including = tmp_path / "including.toml"
    including.write_text(f'include_dir = "{included.parent}"\n')
    secret = slow_mount.write("secret/secret", SECRET, 0o600)
    peers = tmp_path / "peers.toml"
    members = member_addresses(2)
    peers.write_text(member_config(members[0], members, secret))
    files = {name: slow_mount.write(f"{name}/{name}", contents, mode) for name, contents, mode in (
        ("password", "shared\n", 0o600), ("ca.pem", authority.ca_file.read_bytes(), 0o644),
        ("probe", "#!/bin/sh\nexit 0\n", 0o755))}
    options = tmp_path / "options.toml"
    options.write_text(plugin("redis", [GLANTH_CHECK, "redis"])
                       + checked("db", "redis", "127.0.0.1:1", password_file=files["password"])
                       + checked("web", "tcp", "127.0.0.1:1", tls=True, ca_file=files["ca.pem"])
                       + checked("probe", "exec", "127.0.0.1:1", command=[str(files["probe"])]))
    for name in ("main/glanth.toml", "conf.d/web.toml"):
        slow_mount.slow("read", name)
    for name in ("secret", *files):
        slow_mount.slow("getattr", f"{name}/{name}")
    unread = f"cannot read {hung_main}: not read within 10000ms; is its file system hung?"
    # The configuration's own files keep it from loading; those that it names are warned of.
    cases = [
        (hung_main, ["check-config"], 75, [unfinished(hung_main, waited(60))]),
        (including, ["check-config"], 75, [unfinished(including, waited(60))]),
        (peers, ["check-config"], 75, [unfinished(peers, late("peers.secret_file", secret))]),
        (options, ["check-config"], 0, [late("password_file", files["password"]) + "; used by db",
                                        late("command", files["probe"]) + "; used by probe",
                                        late("ca_file", files["ca.pem"]) + "; used by web"]),
        (hung_main, ["status"], 2, [unread]),
        (hung_main, ["lookup", "web"], 2, [unread]),
    ]
    runs = []
    for number, (config, command, _, _) in enumerate(cases):
        errors = tmp_path / f"stderr{number}"
        with errors.open("w") as stream:
            runs.append((subprocess.Popen([GLANTH, "--config", config, *command], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=stream), errors))
    # Each has ended, and its status is read, while the files still hang: a call that the file system has taken
    # holds a child of the command's own, never the process that its caller waits for.
    assert [process.wait(2 * PATIENCE) for process, _ in runs] == [status for _, _, status, _ in cases]
    for (_, errors), (_, _, _, lines) in zip(runs, cases):
        assert set(lines) <= set(errors.read_text().splitlines()), lines
    assert slow_mount.reached("read", "main/glanth.toml")
    slow_mount.release()


def test_the_verdict_waits_for_no_plugin_to_end(main_file, tmp_path):
    """A plugin may take seconds to end, as one held by a file system that hangs does; check-config's caller
    has its status first, and the plugin is ended all the same."""
    pid_file = tmp_path / "plugin.pid"
    busy = f"open({str(pid_file)!r}, 'w').write(str(os.getpid())); answer(errors=[]); __import__('time').sleep(600)"
    main_file.write_text(plugin() + checked("db", "p", "127.0.0.1:1", on_validate=busy))
    done = run_glanth("check-config", "--config", main_file)
    assert (done.returncode, done.stdout) == (0, "config ok: 1 services, 1 backends\n"), done.stderr
    pid = int(pid_file.read_text())
    assert is_running(pid)
    wait_until(lambda: not is_running(pid))
