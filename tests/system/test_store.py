"""The state store as other programs see it: its files, its keys, and what survives a restart or damage."""

import contextlib
import json
import mmap
import os
import pwd
import signal
import stat
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import lmdb
import pytest

from support.daemon import Daemon, service
from support.programs import GLANTH

DOWN = "127.0.0.1:1"
WEB = service("web", DOWN)
CHANGE = {"at": 1, "from": "unknown", "to": "healthy", "reason": None}

# Where LMDB 0.9 keeps them in its lock file, as 32-bit numbers, on a 64-bit system.
MAGIC, READERS, WRITER_MUTEX, FIRST_SLOT, SLOT_SIZE, SLOT_PID = 0, 56, 64, 128, 64, 8
SLOTS = 1024


def beside(daemon, suffix):
    return Path(f"{daemon.store_path}{suffix}")


def store_table(daemon, keys):
    return f'[store]\npath = "{daemon.store_path}"\n{keys}\n'


def service_keys(daemon):
    return [key for key in daemon.store() if not key.startswith("meta/")]


def write_store(daemon, entries):
    with lmdb.open(str(daemon.store_path), subdir=False) as environment, environment.begin(write=True) as txn:
        for key, value in entries.items():
            txn.put(key, value if isinstance(value, bytes) else json.dumps(value).encode())


def test_keys_and_records_have_their_exact_form(daemon, tcp_server):
    port = tcp_server().port
    up = f"127.0.0.1:{port}"
    daemon.start('site = "ams"\n' + service("web", {"addr": up, "weight": 3, "site": "fra", "drain": True}))
    daemon.wait_until(lambda: [b["checked_state"] for b in daemon.backends("web")] == ["healthy"])

    store = daemon.store()
    backend = json.loads(store["svc/web"])["backends"][0]
    assert store.pop("svc/web") == (
        '{"name":"web","on_all_down":"open","balance":"round-robin","all_down":true,"slow_start_ms":0,'
        f'"backends":[{{"id":"{up}","ip":"127.0.0.1","port":{port},"weight":3,"site":"fra","backup":false,'
        f'"drain":true,"checked_state":"healthy","state":"unhealthy","checked_at":{backend["checked_at"]},'
        f'"reason":"drained","latency_us":{json.dumps(backend["latency_us"])},'
        f'"recovered_at":{json.dumps(backend["recovered_at"])}}}]}}')
    assert list(json.loads(store.pop("hist/web"))["backends"]) == [up]
    heartbeat = int(store.pop("meta/heartbeat"))
    assert heartbeat >= int(store.pop("meta/started_at"))
    assert store == {"meta/schema_version": "2", "meta/site": "ams"}

    daemon.wait_until(lambda: int(daemon.store()["meta/heartbeat"]) > heartbeat, "another heartbeat")
    daemon.stop()
    assert daemon.store()["meta/heartbeat"] == "0"


def test_a_second_daemon_is_refused(daemon, new_daemon):
    daemon.start(WEB)
    second = new_daemon()
    second.launch(store_table(daemon, "") + service("other", DOWN))
    second.wait_for_exit(1)
    assert second.messages("cannot open") == [
        "cannot open state store: store is already in use by another glanth daemon: "
        f"lock file {daemon.store_path}.writer is held"]
    assert "svc/other" not in daemon.store()


def test_a_store_that_cannot_be_opened_is_left_alone(daemon):
    daemon.launch(f'[store]\npath = "{daemon.directory}/missing/state.mdb"\n' + WEB)
    daemon.wait_for_exit(1)
    assert daemon.messages("cannot open") == [
        f"cannot open state store: {daemon.directory}/missing/state.mdb.writer: "
        f"No such file or directory (os error 2); the store's directory {daemon.directory}/missing does not exist"]

    daemon.store_path.mkdir()
    daemon.launch(WEB)
    daemon.wait_for_exit(1)
    assert daemon.messages("cannot open") == ["cannot open state store: lmdb: Is a directory (os error 21)"]
    assert daemon.store_path.is_dir()


def unnamed_uid():
    return next(uid for uid in range(4242, 65534) if uid not in {user.pw_uid for user in pwd.getpwall()})


@pytest.mark.parametrize(
    ("owner", "told"),
    [
        ("daemon", "the user {name}: run the daemon as that user, as with sudo -u {name}"),
        # A shell would take what follows a bare '#' for a comment.
        (unnamed_uid, "the user with uid {uid}: run the daemon as that user, as with sudo -u '#{uid}'"),
    ],
    ids=["named", "unnamed"],
)
def test_a_daemon_run_as_another_user_is_told_whose_store_it_is(owner, told):
    # Outside pytest's folders, which only their owner may enter.
    with tempfile.TemporaryDirectory(prefix="glanth-") as folder:
        daemon = Daemon(Path(folder) / "daemon")
        if os.geteuid() == 0:
            directory = daemon.directory / "owned"
            directory.mkdir()
            os.chown(directory, pwd.getpwnam(owner).pw_uid if isinstance(owner, str) else owner(), 0)
            wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        elif isinstance(owner, str):
            directory, wrapper = Path("/var/lib"), []
        else:
            pytest.skip("only root can give a folder to a user without a name")
        Path(folder).chmod(0o755)
        uid = directory.stat().st_uid
        name = pwd.getpwuid(uid).pw_name if isinstance(owner, str) else None
        daemon.launch(f'[store]\npath = "{directory}/state.mdb"\n' + WEB, wrapper=wrapper)
        daemon.wait_for_exit(1)
        assert daemon.messages("cannot open") == [
            f"cannot open state store: {directory}/state.mdb.writer: Permission denied (os error 13); "
            f"the store belongs to {told.format(name=name, uid=uid)}"]


def test_a_store_in_a_shared_folder_of_roots_names_its_files_owner():
    """Root owns /tmp and /var/lib, and the daemon is not meant to run as root."""
    if os.geteuid() != 0:
        pytest.skip("only root can leave a store of another user's in a folder of root's")
    with tempfile.TemporaryDirectory(prefix="glanth-") as folder:
        shared = Path(folder)
        shared.chmod(0o1777)
        daemon = Daemon(shared)
        daemon.start(WEB, wrapper=["setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups"]).stop()
        daemon.launch(WEB, wrapper=["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"])
        daemon.wait_for_exit(1)
        assert daemon.messages("cannot open") == [
            f"cannot open state store: {shared}/state.mdb.writer: Permission denied (os error 13); the store "
            "belongs to the user daemon: run the daemon as that user, as with sudo -u daemon"]


def test_a_store_left_by_root_in_anothers_directory_is_warned_of_and_told_how_to_give_back():
    if os.geteuid() != 0:
        pytest.skip("only root can leave a store of root's in another user's folder")
    with tempfile.TemporaryDirectory(prefix="glanth-") as folder:
        Path(folder).chmod(0o755)
        directory = Path(folder) / "owned"
        directory.mkdir()
        os.chown(directory, pwd.getpwnam("daemon").pw_uid, pwd.getpwnam("daemon").pw_gid)
        daemon, config = Daemon(directory), WEB
        files = f"{directory}/state.mdb*"
        daemon.start(config).stop()
        assert daemon.messages("the daemon runs as root", level="WARN") == [
            f"the daemon runs as root, but the store's directory {directory} belongs to the user daemon: the "
            "store's files are now root's, and a daemon run as that user cannot open them. Run the daemon as that "
            f"user, as with sudo -u daemon, once the files are given back to it, as with sudo chown daemon:daemon {files}"]

        daemon.launch(config, wrapper=["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"])
        daemon.wait_for_exit(1)
        assert daemon.messages("cannot open")[0].endswith(
            f"as with sudo chown daemon:daemon {files}, and run the daemon as that user, as with sudo -u daemon")

        as_daemon = ["setpriv", "--reuid=daemon", "--regid=daemon", "--clear-groups"]
        daemon.launch(config, wrapper=as_daemon)
        daemon.wait_for_exit(1)
        [refused] = daemon.messages("cannot open")
        assert refused == (
            f"cannot open state store: {directory}/state.mdb.writer: Permission denied (os error 13); the store's "
            f"files belong to the user root but its directory {directory} to the user daemon: give the files to the "
            f"directory's owner, as with sudo chown daemon:daemon {files}")
        # A reader in the directory's group is told the same, and not to join a group that it is in.
        member = ["setpriv", "--reuid=nobody", "--regid=nogroup", f"--groups={directory.stat().st_gid}"]
        for command, prefix in ((["status"], ""), (["lookup", "web"], "UNAVAILABLE: ")):
            result = subprocess.run([*member, GLANTH, "--config", daemon.config_path, *command],
                                    capture_output=True, text=True, check=False)
            assert result.stderr == (
                f"{prefix}cannot open store {directory}/state.mdb: Permission denied (os error 13); the store's "
                f"files belong to the user root but its directory {directory} to the user daemon: give the files "
                f"to the directory's owner, as with sudo chown daemon:daemon {files}, and run the daemon as that "
                "user, as with sudo -u daemon\n")

        # What it says mends it, and root then leaves the files as they are, and warns of nothing.
        subprocess.run(refused.rpartition("as with sudo ")[2], shell=True, check=True)
        daemon.start(config, wrapper=as_daemon).stop()
        daemon.start(config).stop()
        assert daemon.messages("the daemon runs as root", level="WARN") == []
        daemon.start(config, wrapper=as_daemon).stop()


def test_modes_are_set_at_every_start(daemon):
    files = [daemon.store_path, beside(daemon, "-lock"), beside(daemon, ".writer")]
    daemon.start(WEB, umask=0o077).stop()
    assert [stat.S_IMODE(file.stat().st_mode) for file in files] == [0o640, 0o660, 0o600]

    for file in files:
        file.chmod(0o777)
    daemon.start(store_table(daemon, 'file_mode = "0644"\nlock_file_mode = "0664"') + WEB)
    assert [stat.S_IMODE(file.stat().st_mode) for file in files] == [0o644, 0o664, 0o600]


def test_history_survives_a_kill_and_services_of_the_past_do_not(daemon):
    daemon.start(WEB + service("old", DOWN))
    for name in ("web", "old"):
        daemon.wait_for_states(name, "unhealthy")
    [first] = daemon.record("hist/web")["backends"][DOWN]
    daemon.stop(signal.SIGKILL)

    daemon.start(WEB).wait_for_states("web", "unhealthy")
    kept, second = daemon.record("hist/web")["backends"][DOWN]
    assert kept == first
    assert (second["from"], second["to"]) == ("unknown", "unhealthy")
    assert service_keys(daemon) == ["hist/web", "svc/web"]
    assert not daemon.events("state store")


def test_unusable_history_is_reported_and_deleted(daemon):
    write_store(daemon, {
        b"hist/binary": b"\xff",
        b"hist/broken": {"backend": {}},
        b"hist/web": {"backends": {DOWN: [CHANGE, CHANGE | {"to": "draining"}], "10.0.0.1:80": [CHANGE]}},
        b"hist/\xff'": {"backends": {}},
        b"other/key": b"kept",
    })
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    daemon.wait_for_event(event="backend_state_changed")  # The log follows the store, and in order.

    assert daemon.messages(("discarding", "ignoring"), level="WARN") == [
        r"ignoring store key hist/\xff\' that is not UTF-8",
        "discarding hist/binary: not UTF-8",
        "discarding hist/broken: missing field `backends`"]
    assert service_keys(daemon) == ["hist/web", "other/key", "svc/web"]
    history = daemon.record("hist/web")["backends"]
    assert {backend: [entry["to"] for entry in history[backend]] for backend in history} == {
        DOWN: ["healthy", "unhealthy"]}


def zero_a_leaf(sound):
    page = sound.index(b"x" * 100, len(sound) // 2) // mmap.PAGESIZE * mmap.PAGESIZE
    return sound[:page] + bytes(mmap.PAGESIZE) + sound[page + mmap.PAGESIZE:]


@pytest.mark.parametrize(("damage", "finding"), [
    (lambda sound: b"no database" * 1000, "MDB_INVALID: File is not an LMDB file"),
    (lambda sound: sound[:-100], "truncated: {damaged} bytes, LMDB records {sound} bytes"),
    (zero_a_leaf, "a process that read it ended with signal: 6 (SIGABRT)"),
], ids=["foreign", "truncated", "zeroed-page"])
def test_a_damaged_store_is_moved_aside(daemon, damage, finding):
    write_store(daemon, {f"svc/{number:03}".encode(): b"x" * 500 for number in range(200)})
    sound = daemon.store_path.read_bytes()
    damaged = damage(sound)
    daemon.store_path.write_bytes(damaged)
    copy = beside(daemon, ".corrupt")
    copy.write_text("an older copy")

    daemon.launch(WEB)
    daemon.wait_for_event("glanth started")
    daemon.wait_for_states("web", "unhealthy")
    finding = finding.format(damaged=len(damaged), sound=len(sound))
    assert daemon.messages("state store", level="WARN") == [
        f"state store {daemon.store_path} is damaged ({finding}); "
        f"moved it to {copy} and starting with an empty store"]
    assert copy.read_bytes() == damaged
    assert "Assertion" not in daemon.log()


@contextlib.contextmanager
def reader_that_keeps_its_slot(store_path):
    """Another process, since closing an environment drops every lock that the process has on its file."""
    program = ("import lmdb, sys\n"
               f"environment = lmdb.open({str(store_path)!r}, subdir=False, readonly=True)\n"
               "transaction = environment.begin()\nprint(flush=True)\nsys.stdin.read()\n")
    with subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as reader:
        reader.stdout.readline()
        yield
        reader.stdin.close()


def write_numbers(path, numbers):
    """Gives back the numbers that were there."""
    descriptor = os.open(path, os.O_RDWR)
    try:
        before = {offset: struct.unpack("<I", os.pread(descriptor, 4, offset))[0] for offset in numbers}
        for offset, number in numbers.items():
            os.pwrite(descriptor, struct.pack("<I", number), offset)
        return before
    finally:
        os.close(descriptor)


def every_slot_taken():
    return {FIRST_SLOT + slot * SLOT_SIZE + SLOT_PID: 1 for slot in range(SLOTS)}


LYING_COUNT = "the reader table of its lock file claims more readers than it has slots"


@pytest.mark.parametrize(("damage", "reason"), [
    ({MAGIC: 0}, "MDB_INVALID: File is not an LMDB file"),
    ({READERS: 50_000_000}, LYING_COUNT),
], ids=["zeroed-magic", "lying-count"])
def test_a_damaged_lock_file_costs_no_data(daemon, damage, reason):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    history = daemon.record("hist/web")["backends"][DOWN]
    daemon.stop()
    lock = beside(daemon, "-lock")

    with reader_that_keeps_its_slot(daemon.store_path):
        write_numbers(lock, damage)
        daemon.launch(WEB)
        daemon.wait_for_exit(1)
        assert daemon.messages("cannot open") == [
            f"cannot open state store: state store lock file {lock} is damaged ({reason}); a process that reads "
            f"the store has written it. The data is intact: stop every process that has {lock} open "
            f"(fuser -v {lock} lists them), and LMDB makes the table anew when glanth starts"]
    assert not beside(daemon, ".corrupt").exists()

    daemon.start(WEB).wait_for_states("web", "unhealthy")
    assert daemon.record("hist/web")["backends"][DOWN][:len(history)] == history


def header_damaged(daemon):
    return (f"UNAVAILABLE: lock file {daemon.store_path}-lock of store {daemon.store_path} is damaged (MDB_INVALID: "
            "File is not an LMDB file); any process that reads the store can write its header, which the daemon puts "
            "back within a second\n")


def test_a_damaged_header_is_named_to_readers_and_put_back_by_the_daemon(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = daemon.run("lookup", "web").stdout
    lock = beside(daemon, "-lock")
    damaged = header_damaged(daemon)
    with reader_that_keeps_its_slot(daemon.store_path):  # Else the next to open it would make it anew.
        daemon.stop()
        write_numbers(lock, {MAGIC: 0})
        assert daemon.run("lookup", "web").stderr == damaged
        write_numbers(lock, {MAGIC: 0xBEEFC0DE})
        daemon.start(WEB)
        write_numbers(lock, {MAGIC: 0})
        daemon.wait_until(lambda: daemon.run("lookup", "web").stdout == answer, "a lookup that opens the store")
    assert daemon.messages("put back") == [
        f"put back the header of state store lock file {lock}, which a process that reads the store had damaged; "
        "until then, no process could open the store"]
    daemon.stop()


def test_a_lock_file_cut_short_of_its_header_is_named_to_readers_until_the_daemon_gives_its_length_back(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = daemon.run("lookup", "web").stdout
    lock = beside(daemon, "-lock")
    daemon.process.send_signal(signal.SIGSTOP)  # So that it gives the length back only once it has been looked at.
    try:
        os.truncate(lock, 0)
        assert daemon.run("lookup", "web").stderr == header_damaged(daemon)
    finally:
        daemon.process.send_signal(signal.SIGCONT)
    daemon.wait_until(lambda: daemon.run("lookup", "web").stdout == answer, "a lookup that opens the store")
    daemon.stop()


def test_a_lying_reader_table_crashes_neither_the_daemon_nor_a_reader(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = daemon.run("lookup", "web").stdout
    lock = beside(daemon, "-lock")
    with reader_that_keeps_its_slot(daemon.store_path):
        daemon.process.send_signal(signal.SIGSTOP)  # So that the readers meet the lie before the daemon mends it.
        try:
            write_numbers(lock, {READERS: 50_000_000, **every_slot_taken()})
            for command in (["lookup", "web"], ["status"]):
                result = daemon.run(*command)
                assert result.returncode > 0 and LYING_COUNT in result.stderr, result
        finally:
            daemon.process.send_signal(signal.SIGCONT)
        daemon.wait_until(lambda: daemon.run("lookup", "web").stdout == answer, "a lookup that opens the store")
    assert daemon.messages("put back the reader count") == [
        f"put back the reader count of state store lock file {lock}, which a process that reads the store had set "
        "to 50000000, past its 1024 slots; until then, no process could open the store"]
    daemon.stop()


def gone_thread():
    """The id of a thread that has ended, which no other takes for a long while, as ids go round."""
    with subprocess.Popen(["true"]) as ended:
        pass
    return ended.pid


def in_the_daemons_name(daemon):
    """Every slot, as its own readers would hold them, reading the first commit."""
    slots = {READERS: SLOTS}
    for slot in range(SLOTS):
        offset = FIRST_SLOT + slot * SLOT_SIZE
        slots.update({offset: 1, offset + 4: 0, offset + SLOT_PID: daemon.pid})
    return slots


@pytest.mark.parametrize(("lie", "mended"), [
    (lambda daemon: {READERS: 5_000},
     "put back the reader count of state store lock file {lock}, which a process that reads the store had set to "
     "5000, past its 1024 slots; until then, no process could open the store"),
    (in_the_daemons_name,
     "freed 1024 reader slot(s) of state store lock file {lock} that a process that reads the store had written in "
     "this daemon's name; they kept the pages that commits free from use"),
    (lambda daemon: {WRITER_MUTEX: gone_thread()},
     "freed the writer mutex of state store lock file {lock}, which a process that reads the store had written in "
     "the name of thread {thread}; only this daemon writes the store"),
], ids=["count-past-the-table", "slots-in-the-daemons-name", "mutex-of-a-gone-thread"])
def test_one_write_to_the_lock_file_keeps_no_reader_out(daemon, lie, mended):
    """What a member writes once and leaves, the daemon can tell is false, as it alone writes the store."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = daemon.run("lookup", "web").stdout
    lock = beside(daemon, "-lock")
    numbers = lie(daemon)
    write_numbers(lock, numbers)

    daemon.wait_until(lambda: daemon.run("lookup", "web").stdout == answer, "a lookup that opens the store")
    daemon.wait_for_heartbeat()
    assert daemon.messages("", level="WARN") == [mended.format(lock=lock, thread=numbers.get(WRITER_MUTEX))]
    assert not daemon.messages("", level="ERROR")
    daemon.stop()


def test_a_writer_mutex_written_while_the_daemon_was_stopped_holds_up_no_commit(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    daemon.stop()
    lock = beside(daemon, "-lock")
    with reader_that_keeps_its_slot(daemon.store_path):  # Else the daemon would make the lock file anew.
        thread = gone_thread()
        write_numbers(lock, {WRITER_MUTEX: thread})
        daemon.start(WEB).wait_for_heartbeat()
        daemon.wait_for_heartbeat()
    assert daemon.messages("freed the writer mutex") == [
        f"freed the writer mutex of state store lock file {lock}, which a process that reads the store had written in "
        f"the name of thread {thread}; only this daemon writes the store"]
    assert not daemon.messages("state store commit has waited")
    daemon.stop()
