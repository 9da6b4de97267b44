"""What a member of the store's group, who must write its lock file, can do to the daemon and to other readers."""

import contextlib
import errno
import grp
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import lmdb
import pytest

from support.daemon import service
from support.disk import small_disk
from support.library import compiler, prefix, threaded_application
from support.metrics import scrape
from support.ports import free_port
from support.programs import GLANTH, is_sanitized, outcome, processor_seconds
from support.scripted import TcpServer
from support.slow_mount import SlowMount
from support.waiting import PATIENCE
from support.written_store import WrittenStore

DOWN = "127.0.0.1:1"
WEB = service("web", DOWN)

# Where LMDB 0.9 keeps them in its lock file, on a 64-bit system, and the size of a slot.
READERS_MUTEX, COMMIT, READERS, WRITER_MUTEX, SLOTS, SLOT = 0x08, 0x30, 0x38, 0x40, 0x80, 0x40


@contextlib.contextmanager
def meddler(daemon, loop, first="pass", last="pass"):
    """Another process that runs `first`, then `loop` on the lock file, mapped as `lock`, until the block ends, and
    then `last`.

    A whole turn of the loop at a time, so that the count is true again when it stops. `lock_mutex(offset)` and
    `unlock_mutex(offset)` take and give back a mutex of the file as LMDB does.
    """
    program = (f"import ctypes, fcntl, mmap, os, signal, struct, time\n"
               f"file = os.open({str(daemon.store_path)!r} + '-lock', os.O_RDWR)\n"
               "lock = mmap.mmap(file, 4096)\nstopped = []\n"
               "signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))\n"
               "def mutex(offset):\n"
               "    return ctypes.c_void_p(ctypes.addressof(ctypes.c_char.from_buffer(lock, offset)))\n"
               "def lock_mutex(offset):\n"
               "    assert ctypes.CDLL(None).pthread_mutex_lock(mutex(offset)) == 0\n"
               "def unlock_mutex(offset):\n"
               "    assert ctypes.CDLL(None).pthread_mutex_unlock(mutex(offset)) == 0\n"
               f"{first}\nprint(flush=True)\n"
               f"while not stopped:\n    {loop}\n{last}\n")
    with subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE) as process:
        assert process.stdout.readline() == b"\n", "the meddler did not start"
        try:
            yield process
        finally:
            process.terminate()


def one_more_reader(pid, commit):
    """Lists a reader after the last in the table, as the process `pid` reading that commit."""
    return (f"count = struct.unpack('<I', lock[{READERS}:{READERS + 4}])[0]; slot = {SLOTS} + {SLOT} * count\n"
            f"lock[slot:slot + 12] = struct.pack('<QI', {commit}, {pid})\n"
            f"lock[{READERS}:{READERS + 4}] = struct.pack('<I', count + 1)")


def heartbeat(daemon):
    """Read without the lock file, which a test's reader must survive too."""
    with (lmdb.open(str(daemon.store_path), subdir=False, readonly=True, lock=False) as environment,
          environment.begin() as transaction):
        return transaction.get(b"meta/heartbeat")


def lookups_until_commits(daemon, commits):
    """Runs lookups until the daemon has committed that many heartbeats, and gives their statuses."""
    statuses = set()
    for _ in range(commits):
        last = heartbeat(daemon)

        def committed():
            statuses.add(daemon.run("lookup", "web").returncode)
            return heartbeat(daemon) != last

        daemon.wait_until(committed, "a heartbeat")
    return statuses


# The C library keeps a list of the robust mutexes that a thread holds in the mutexes themselves, 24 bytes in.
LINKS = [offset + 24 for offset in (READERS_MUTEX, WRITER_MUTEX)]

# A count that flips between the truth and a lie as fast as a process can, a file cut to nothing each millisecond,
# and the links of both mutexes pointing nowhere. One cut after another with no pause would hold up whoever reads
# the table, for as long as it lasts.
LIES = {
    "flipped-count": f"truth = lock[{READERS}:{READERS + 4}]; lock[{READERS}:{READERS + 4}] = "
                     f"struct.pack('<I', 0x7fffffff); lock[{READERS}:{READERS + 4}] = truth",
    "truncated": "os.ftruncate(file, 0); time.sleep(0.001)",
    "mutex-links": " = ".join(f"lock[{link}:{link + 8}]" for link in LINKS) + " = struct.pack('<Q', 8)",
}


def test_a_lying_lock_file_crashes_neither_the_daemon_nor_a_lookup(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    for name, loop in LIES.items():
        with meddler(daemon, loop):
            statuses = lookups_until_commits(daemon, 5)
        assert all(status >= 0 for status in statuses), (name, statuses)
        lookups_until_commits(daemon, 2)
        assert outcome(daemon.run("lookup", "web")) == answer, name
    daemon.stop()


def test_a_bus_error_that_a_process_sends_ends_the_daemon_as_ever(daemon):
    """Only an access that failed can be made again, after the file has its length back. A sanitizer takes the
    signal for a fault, and ends the process with a report and a status of its own."""
    daemon.start(WEB)
    process, daemon.process = daemon.process, None
    process.send_signal(signal.SIGBUS)
    try:
        status = process.wait(PATIENCE)
    finally:
        process.kill()
    assert "BUS on unknown address" in daemon.log() if is_sanitized() else status == -signal.SIGBUS, status


def catches_bus_errors(pid):
    status = Path(f"/proc/{pid}/status").read_text().splitlines()
    caught = int(next(line.split()[1] for line in status if line.startswith("SigCgt:")), 16)
    return caught & (1 << signal.SIGBUS - 1) != 0


def test_a_lock_file_cut_again_and_again_ends_no_process_and_takes_no_handler(daemon, threaded_application):
    """Whichever process gives the file its length back first, a fault in its map stays that of the file for
    the others. Twenty seconds of cuts, 20 ms apart, while four applications look up on two threads each."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    with contextlib.ExitStack() as applications:
        readers = [applications.enter_context(threaded_application()) for _ in range(4)]
        for reader in readers:
            reader.send(f"open store {daemon.store_path}", "lookup store web")
            assert reader.answer() == f"store web: {DOWN}"
            reader.send("repeat store web", "repeat store web")
        for _ in range(1000):
            os.truncate(f"{daemon.store_path}-lock", 0)
            time.sleep(0.02)
        assert [reader.is_running() and catches_bus_errors(reader.pid) for reader in readers] == [True] * 4
        assert daemon.process.poll() is None and catches_bus_errors(daemon.pid)
    lookups_until_commits(daemon, 2)
    assert outcome(daemon.run("lookup", "web")) == answer
    daemon.stop()


def holding(daemon, offset):
    return meddler(daemon, "time.sleep(0.01)", first=f"lock_mutex({offset})", last=f"unlock_mutex({offset})")


def test_a_commit_held_up_by_a_reader_is_reported_and_does_not_hold_up_a_stop(daemon):
    metrics = free_port()
    daemon.start(f'[metrics]\nlisten = ["127.0.0.1:{metrics}"]\n' + WEB).wait_for_states("web", "unhealthy")
    with holding(daemon, WRITER_MUTEX):
        stall = daemon.wait_for_event("state store commit has waited ", level="WARN")["message"]
        assert stall == (f"state store commit has waited 1.0 s; a process that has the store's lock file open "
                         f"may hold its writer mutex (fuser -v {daemon.store_path}-lock lists them)")
        assert scrape(metrics)["glanth_store_commit_stalls_total"] == 1
    through = daemon.wait_for_event("state store commit went through after ", level="WARN")["message"]
    assert len(daemon.messages("state store commit")) == 2

    with holding(daemon, WRITER_MUTEX):
        daemon.wait_until(lambda: len(daemon.messages("state store commit has waited ")) == 2, "a second stall")
        daemon.stop()
        assert daemon.messages("the state store's last commit") == [
            "the state store's last commit has waited 5.0 s; stopping without it"]
    assert through.endswith(" s")


# Ways to let go of the writer mutex other than giving it back: the kernel marks a robust mutex whose owner died,
# whichever library took it, and a process that found the lock file cut short writes fresh mutexes over it, which
# wakes nobody.
LETTING_GO = {"dies": "os._exit(0)", "writes it over": f"lock[{WRITER_MUTEX}:{WRITER_MUTEX + 4}] = bytes(4)"}


def test_a_reader_that_lets_go_of_the_writer_mutex_otherwise_holds_up_no_more_commits(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    for stalls, (name, last) in enumerate(LETTING_GO.items(), 1):
        with meddler(daemon, "time.sleep(0.01)", first=f"lock_mutex({WRITER_MUTEX})", last=last):
            daemon.wait_until(lambda: len(daemon.messages("state store commit has waited ")) == stalls, name)
        daemon.wait_until(lambda: len(daemon.messages("state store commit went through ")) == stalls, name)
        daemon.wait_for_heartbeat()
    daemon.stop()


def test_a_writer_mutex_in_the_name_of_a_reader_that_then_ends_holds_up_commits_no_longer(daemon):
    """A name written in the mutex, unlike a mutex taken, is left there when its process ends."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    with meddler(daemon, "time.sleep(0.01)",
                 first=f"lock[{WRITER_MUTEX}:{WRITER_MUTEX + 4}] = struct.pack('<I', os.getpid())") as meddling:
        assert daemon.wait_for_event("state store commit has waited ", level="WARN")["message"].endswith(
            f"may hold its writer mutex (fuser -v {daemon.store_path}-lock lists them)")
    daemon.wait_until(lambda: len(daemon.messages("state store commit has waited ")) == 2, "the mutex freed")
    freed = daemon.messages("state store commit has waited ")[1]
    assert freed.endswith(f"which a process that reads the store wrote in the name of thread {meddling.pid}, which "
                          "has ended; freed it, since only this daemon writes the store"), freed
    daemon.wait_for_event("state store commit went through after ", level="WARN")
    daemon.wait_for_heartbeat()
    daemon.stop()


def test_a_commit_held_up_looks_at_the_writer_mutex_without_stalling_the_control_loop(new_daemon, cleanup, tmp_path):
    """The store is on a mount that answers slowly, as a distant or failing file system does. Cut behind the mount's
    back, the lock file faults in every map of it once the kernel learns its length, and the fault handler's look at
    the file waits for the mount; meanwhile the daemon still answers a reload, which the control loop handles."""
    mount = cleanup.enter_context(SlowMount(tmp_path / "slow", writable=True))
    daemon = new_daemon()  # Stopped before the mount ends, which waits for every file on it to be closed.
    daemon.store_path = mount / "state.mdb"
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    with meddler(daemon, "time.sleep(0.01)", first=f"lock_mutex({WRITER_MUTEX})"):
        daemon.wait_for_event("state store commit has waited ", level="WARN")
        os.truncate(mount.backing / "state.mdb-lock", 0)
        os.stat(f"{daemon.store_path}-lock")
        mount.slow("getattr", "state.mdb-lock")
        # A process that waits for the mount can end only once it answers.
        try:
            # The thread that commits, and the look at the mutex that the commit waits for, a second apart.
            mount.wait_reached("getattr", "state.mdb-lock", count=2)
            assert [e for e in daemon.reload() if e["message"].startswith("config reloaded")]
        finally:
            mount.release()
        daemon.wait_for_event("state store commit went through after ", level="WARN")
    daemon.wait_for_heartbeat()
    daemon.stop()


def committing_thread(daemon):
    tasks = Path(f"/proc/{daemon.pid}/task").iterdir()
    return next(int(task.name) for task in tasks if (task / "comm").read_text() == "glanth-store\n")


# Threads of the daemon that a member can write in the writer mutex while a commit waits for it, neither of which
# holds it then: its first, and the one that commits, which is the one that waits.
OWN_THREADS = {"first": lambda daemon: daemon.pid, "committing": committing_thread}


@pytest.mark.parametrize("thread", OWN_THREADS.values(), ids=OWN_THREADS.keys())
def test_a_writer_mutex_written_in_the_name_of_a_daemon_thread_while_a_commit_waits_holds_it_up_no_longer(daemon,
                                                                                                      thread):
    """The member holds the mutex, as a reader can, and then writes the daemon's thread in it before it ends, which
    the kernel then leaves as it is."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    named = thread(daemon)
    with meddler(daemon, "time.sleep(0.01)", first=f"lock_mutex({WRITER_MUTEX})",
                 last=f"lock[{WRITER_MUTEX}:{WRITER_MUTEX + 4}] = struct.pack('<I', {named})"):
        assert daemon.wait_for_event("state store commit has waited ", level="WARN")["message"].endswith(
            f"may hold its writer mutex (fuser -v {daemon.store_path}-lock lists them)")
    daemon.wait_for_event("state store commit went through after ", level="WARN")
    daemon.wait_for_heartbeat()
    freed = daemon.messages("state store commit has waited ")[1:]
    if named == daemon.pid:
        assert len(freed) == 1 and freed[0].endswith(
            f"which a process that reads the store wrote in the name of thread {named}, one of this daemon's own, "
            "none of which holds it while a commit waits; freed it, since only this daemon writes the store"), freed
    else:
        # The thread that waits for the mutex takes one in its own name as a free one.
        assert freed == []
    daemon.stop()


# After each commit, the id of the one before.
ROLL_BACK = (f"now = lock[{COMMIT}:{COMMIT + 8}]\n    if now != seen[0]:\n"
             f"        lock[{COMMIT}:{COMMIT + 8}] = struct.pack('<Q', struct.unpack('<Q', now)[0] - 1)\n"
             f"        seen[0] = lock[{COMMIT}:{COMMIT + 8}]\n    time.sleep(0.0001)")


def test_a_commit_id_set_back_loses_no_change_of_state(daemon, tcp_server):
    server = tcp_server()
    port = server.address.rsplit(":", 1)[1]
    daemon.start(service("web", server.address)).wait_for_states("web", "healthy")
    with meddler(daemon, ROLL_BACK, first=f"seen = [lock[{COMMIT}:{COMMIT + 8}]]"):
        for _ in range(3):
            changes = len(daemon.events())
            server.stop()
            daemon.wait_for_event(service="web", to="unhealthy", after=changes)
            changes = len(daemon.events())
            server = tcp_server(port=int(port))
            daemon.wait_for_event(service="web", to="healthy", after=changes)
    daemon.wait_for_heartbeat()
    logged = [(event["from"], event["to"]) for event in daemon.events(service="web", event="backend_state_changed")]
    stored = [(change["from"], change["to"]) for change in daemon.record("hist/web")["backends"][server.address]]
    assert stored == logged
    daemon.stop()


def test_a_reader_that_pins_the_map_is_named_once_and_so_is_the_next(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    program = (f"import lmdb, sys\nenvironment = lmdb.open({str(daemon.store_path)!r}, subdir=False, readonly=True)\n"
               "transaction = environment.begin()\ntransaction.get(b'meta/heartbeat')\nprint(flush=True)\n"
               "sys.stdin.read()\n")
    for named in (1, 2):
        with subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as reader:
            reader.stdout.readline()
            warning = daemon.wait_for_event("process ", level="WARN", pid=reader.pid)["message"]
            for _ in range(2):
                daemon.wait_for_heartbeat()
            assert len(daemon.messages("process ")) == named
            reader.stdin.close()
        before, _, after = warning.partition(" s; ")
        assert before.startswith(f"process {reader.pid} has read one commit of state store {daemon.store_path} for ")
        assert after == ("until it ends, LMDB can use none of the pages that later commits freed, and the store "
                         "grows towards its map size")
    daemon.wait_for_heartbeat()
    assert len(daemon.messages("process ")) == 2
    daemon.stop()


def test_a_slot_written_by_a_member_names_whichever_process_it_says(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    with meddler(daemon, "time.sleep(0.01)", first=one_more_reader(pid=1, commit=1)):
        assert daemon.wait_for_event("process ", level="WARN", pid=1)["message"].startswith(
            f"process 1 has read one commit of state store {daemon.store_path} for ")
    daemon.stop()


def test_a_reader_that_holds_the_readers_mutex_fails_the_others_within_a_second(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    held = (f"cannot open store {daemon.store_path}: the readers' mutex of its lock file has been held for a second, "
            "by a process that reads the store\n")
    answer = outcome(daemon.run("lookup", "web"))
    with holding(daemon, READERS_MUTEX):
        assert outcome(daemon.run("lookup", "web", timeout=10)) == (3, "", "UNAVAILABLE: " + held)
        assert outcome(daemon.run("status", timeout=10)) == (2, "", held)
        last = heartbeat(daemon)
        daemon.wait_until(lambda: heartbeat(daemon) != last, "a heartbeat")
    assert outcome(daemon.run("lookup", "web")) == answer
    daemon.stop()


def word_at(daemon, offset):
    """Read through the file, as a map of a member would see it."""
    with open(f"{daemon.store_path}-lock", "rb") as lock:
        return struct.unpack("<I", os.pread(lock.fileno(), 4, offset))[0]


FUTEX_WAITERS, FUTEX_TID_MASK = 0x80000000, 0x3FFFFFFF

# A reader whose LMDB takes the readers' mutex with the C library's own lock, which waits until it is woken.
WOKEN_READER = ("import lmdb, sys\nwith lmdb.open(sys.argv[1], subdir=False, readonly=True) as environment, "
                "environment.begin() as transaction:\n    transaction.get(b'meta/heartbeat')\n")


# Names that a member can write in the readers' mutex and leave there when it ends, none of which holds it while
# the daemon mends the table: one that never was and one of the daemon's own, or else the member's own, which ends.
NO_HOLDER = {"ended": lambda daemon: None, "never-was": lambda daemon: 0x3FFFFFFF,
             "daemons-own": lambda daemon: daemon.pid}


@pytest.mark.parametrize("holder", NO_HOLDER.values(), ids=NO_HOLDER.keys())
def test_a_readers_mutex_in_the_name_of_a_thread_that_cannot_hold_it_is_freed_and_its_waiters_woken(daemon, cleanup,
                                                                                                  holder):
    """First the member's name stands there, as that of a live reader that holds it, which the daemon leaves alone
    while a reader waits for it; then the member writes the name that it leaves, and ends."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    word, thread = f"lock[{READERS_MUTEX}:{READERS_MUTEX + 4}]", holder(daemon)
    with meddler(daemon, "time.sleep(0.01)", first=f"{word} = struct.pack('<I', os.getpid())",
                 last=f"{word} = struct.pack('<I', {thread or 'os.getpid()'})") as meddling:
        waiting = subprocess.Popen([sys.executable, "-c", WOKEN_READER, daemon.store_path])
        cleanup.callback(waiting.wait)
        cleanup.callback(waiting.kill)
        daemon.wait_until(lambda: word_at(daemon, READERS_MUTEX) & FUTEX_WAITERS, "a reader waiting for the mutex")
        for _ in range(2):
            last = heartbeat(daemon)
            daemon.wait_until(lambda: heartbeat(daemon) != last, "a heartbeat")
        assert word_at(daemon, READERS_MUTEX) & FUTEX_TID_MASK == meddling.pid
        assert waiting.poll() is None
    assert waiting.wait(PATIENCE) == 0
    daemon.wait_until(lambda: outcome(daemon.run("lookup", "web")) == answer, "a lookup")
    assert word_at(daemon, READERS_MUTEX) == 0
    assert daemon.messages("freed the readers' mutex") == [
        f"freed the readers' mutex of state store lock file {daemon.store_path}-lock, which a process that reads the "
        f"store had written in the name of thread {thread or meddling.pid}, which cannot hold it; until then, no "
        "process could open the store"]
    daemon.stop()


# A slot of a process that is gone, between transactions, and the writer mutex marked as left by a dead owner until
# `armed` is removed. Mending the mutex, LMDB frees the slots of readers that are gone, under the readers' mutex.
GONE_READER = one_more_reader(pid=0x3fffffff, commit=2**64 - 1)
OWNER_DIED = (f"if os.path.exists(armed) and lock[{WRITER_MUTEX}:{WRITER_MUTEX + 4}] == bytes(4):\n"
              f"        lock[{WRITER_MUTEX}:{WRITER_MUTEX + 4}] = struct.pack('<I', 0x40000000)\n    time.sleep(0.001)")


def test_a_reader_that_holds_the_readers_mutex_holds_up_no_commit(daemon, tmp_path):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    armed = tmp_path / "armed"
    armed.touch()
    held = "the readers' mutex of its lock file has been held for a second, by a process that reads the store"
    with meddler(daemon, OWNER_DIED, first=f"armed = {str(armed)!r}; lock_mutex({READERS_MUTEX}); {GONE_READER}",
                 last=f"unlock_mutex({READERS_MUTEX})"):
        daemon.wait_for_event(f"state store commit failed, retrying at next heartbeat: {held}", level="ERROR")
        armed.unlink()
        daemon.wait_for_event(f"cannot check the state store's reader slots: {held}", level="ERROR")
        for _ in range(2):
            last = heartbeat(daemon)
            daemon.wait_until(lambda: heartbeat(daemon) != last, "a heartbeat")
    daemon.stop()


def test_a_reader_that_locks_the_lock_file_while_no_other_has_it_open_fails_the_others_within_a_second(daemon):
    """Each process that opens the store takes a shared lock of the lock file's first byte, for as long as it has
    it open; one that takes that byte alone while no other has the store open keeps the others from opening it."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    daemon.stop()
    held = "its lock file has been locked for a second, by a process that reads the store"
    with meddler(daemon, "time.sleep(0.01)", first="fcntl.lockf(file, fcntl.LOCK_EX, 1, 0)"):
        assert outcome(daemon.run("lookup", "web", timeout=10)) == (
            3, "", f"UNAVAILABLE: cannot open store {daemon.store_path}: {held}\n")
        daemon.launch()
        daemon.wait_for_exit(1)
    assert daemon.messages("cannot open state store") == [f"cannot open state store: lmdb: {held}"]


@pytest.mark.parametrize(("command", "status", "prefix"), [
    (["status"], 2, ""),
    (["lookup", "api"], 3, "UNAVAILABLE: "),
])
def test_a_member_whom_the_lock_file_keeps_out_is_told_its_mode_and_not_to_join_its_group(command, status, prefix):
    """As root, the member is nobody in the group of the store's files, whose owner has made the lock file private.
    An ordinary user owns the files, and is kept out of the lock file by its owner's bits, though in its group."""
    with tempfile.TemporaryDirectory(prefix="glanth-") as folder:
        Path(folder).chmod(0o755)
        store = WrittenStore(Path(folder))
        store.publish()
        lock = Path(f"{store.path}-lock")
        member = []
        if os.geteuid() == 0:
            for file in (store.path, lock):
                os.chown(file, 0, 65534)
            store.path.chmod(0o640)
            lock.chmod(0o600)
            member = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        else:
            lock.chmod(0o060)
        mode = lock.stat().st_mode & 0o7777
        group = grp.getgrgid(lock.stat().st_gid).gr_name
        result = subprocess.run([*member, GLANTH, "--config", store.config_path, *command], capture_output=True,
                                text=True, check=False)
    assert outcome(result) == (status, "", (
        f"{prefix}cannot open store {store.path}: Permission denied (os error 13); {lock} has mode {mode:04o}, which "
        f"keeps you out although you are in its group {group}: the daemon sets it from [store] lock_file_mode at "
        "each start\n"))


def mapped_bytes(pid, path):
    ranges = [line.split()[0] for line in Path(f"/proc/{pid}/maps").read_text().splitlines() if line.endswith(str(path))]
    return sum(int(end, 16) - int(start, 16) for start, end in (extent.split("-") for extent in ranges))


def test_a_lock_file_that_a_member_lengthens_gets_no_room_on_disk_and_is_mapped_no_further(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    daemon.stop()
    lock = Path(f"{daemon.store_path}-lock")
    os.truncate(lock, 256 << 20)
    daemon.start(WEB)
    assert lock.stat().st_blocks * 512 < 1 << 20
    assert 0 < mapped_bytes(daemon.pid, lock) < 1 << 20
    daemon.stop()


TABLE = 1024


def fill_the_table(pid):
    """Every slot of the table, in one write, as taken between transactions by `pid`, an expression of `slot`."""
    return (f"os.pwrite(file, b''.join(struct.pack('<QI', 2**64 - 1, {pid}).ljust({SLOT}, b'\\0') "
            f"for slot in range({TABLE})), {SLOTS})\n"
            f"os.pwrite(file, struct.pack('<I', {TABLE}), {READERS})")


def test_a_table_full_of_ended_readers_is_freed_by_the_next_reader(daemon):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    with meddler(daemon, "time.sleep(0.01)", first=fill_the_table("0x30000000 + slot")):
        assert outcome(daemon.run("lookup", "web")) == answer
    daemon.stop()


def test_a_table_full_of_one_live_reader_is_named_as_such_and_stops_a_start(daemon):
    """A member that takes every slot in its own name, and locks its pid's byte as a live reader does."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    full = (f"cannot open store {daemon.store_path}: every slot of the reader table of its lock file is taken, by "
            "processes that have the store open or whose bytes of the lock file another process has locked\n")
    first = ("fcntl.lockf(file, fcntl.LOCK_SH, 1, 0); fcntl.lockf(file, fcntl.LOCK_EX, 1, os.getpid())\n"
             + fill_the_table("os.getpid()"))
    with meddler(daemon, "time.sleep(0.01)", first=first):
        assert outcome(daemon.run("lookup", "web", timeout=10)) == (3, "", "UNAVAILABLE: " + full)
        daemon.stop()
        daemon.launch()
        daemon.wait_for_exit(1)
    assert daemon.messages("cannot open state store") == [
        "cannot open state store: lmdb: " + full.removeprefix(f"cannot open store {daemon.store_path}: ").strip()]


def test_a_stop_during_a_stall_says_how_many_changes_of_state_the_store_lacks(daemon, tcp_server):
    server = tcp_server()
    port = int(server.address.rsplit(":", 1)[1])
    daemon.start(service("web", server.address, settings="rise = 1\nfall = 1")).wait_for_states("web", "healthy")
    with holding(daemon, WRITER_MUTEX):
        daemon.wait_for_event("state store commit has waited ", level="WARN")
        for _ in range(2):
            changes = len(daemon.events(event="backend_state_changed"))
            server.stop()
            daemon.wait_until(lambda: len(daemon.events(event="backend_state_changed")) == changes + 1, "down")
            server = tcp_server(port=port)
            daemon.wait_until(lambda: len(daemon.events(event="backend_state_changed")) == changes + 2, "up")
        daemon.stop()
    assert daemon.messages("the state store's last commit") == [
        "the state store's last commit has waited 5.0 s; stopping without it, so the store's history lacks the last "
        "4 changes of state, which the log has"]


def test_a_member_that_locks_the_byte_of_every_other_pid_is_named_and_stops_a_start(daemon):
    """Each process that opens the store locks the byte of its own pid, which a member can have locked first."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    pid_max = int(Path("/proc/sys/kernel/pid_max").read_text())
    first = (f"fcntl.lockf(file, fcntl.LOCK_SH | fcntl.LOCK_NB, {daemon.pid - 1}, 1)\n"
             f"fcntl.lockf(file, fcntl.LOCK_SH | fcntl.LOCK_NB, {pid_max - daemon.pid}, {daemon.pid + 1})")
    locked = "the byte of its lock file at this process's pid is locked, by a process that reads the store"
    with meddler(daemon, "time.sleep(0.01)", first=first):
        assert outcome(daemon.run("lookup", "web", timeout=10)) == (
            3, "", f"UNAVAILABLE: cannot open store {daemon.store_path}: {locked}\n")
        daemon.stop()
        daemon.launch()
        daemon.wait_for_exit(1)
    assert daemon.messages("cannot open state store") == [f"cannot open state store: lmdb: {locked}"]


# The header, and a slot for each reader.
TABLE_BYTES = SLOTS + SLOT * TABLE


def test_a_lock_file_cut_inside_its_header_is_given_its_length_and_header_back(daemon):
    """Page 0 stays partly in the file, so nothing faults: the daemon gives the length back before it commits."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    lock = Path(f"{daemon.store_path}-lock")
    for length in (1, 8, 191):
        os.truncate(lock, length)
        daemon.wait_until(lambda: outcome(daemon.run("lookup", "web")) == answer, f"a lookup after a cut to {length}")
        assert lock.stat().st_size == TABLE_BYTES
        assert struct.unpack("<I", lock.read_bytes()[:4]) == (0xBEEFC0DE,)
    daemon.stop()


def punch_first_page(lock):
    subprocess.run(["fallocate", "--punch-hole", "--offset", "0", "--length", "4096", lock], check=True)


@pytest.mark.parametrize("damage", [lambda lock: os.truncate(lock, 1), punch_first_page],
                         ids=["cut-to-1", "first-page-punched"])
def test_a_start_gives_a_lock_file_that_a_reader_keeps_open_its_lost_header_back(daemon, threaded_application,
                                                                                 damage):
    """LMDB makes the table anew only where no other process has the file open, and refuses one without its
    magic number; a zeroed header that a reader wrote is still refused, by the test of a damaged one."""
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    lock = Path(f"{daemon.store_path}-lock")
    with threaded_application() as reader:
        reader.send(f"open store {daemon.store_path}", "lookup store web")
        assert reader.answer() == f"store web: {DOWN}"
        daemon.stop()
        damage(lock)
        daemon.start(WEB).wait_for_heartbeat()
        assert struct.unpack("<I", lock.read_bytes()[:4]) == (0xBEEFC0DE,)
        assert outcome(daemon.run("lookup", "web")) == answer
        reader.send("lookup store web")
        assert reader.answer() == f"store web: {DOWN}"
    daemon.stop()


@pytest.fixture
def disks(cleanup, tmp_path):
    """Small file systems of the test's own, each of which a member can fill."""
    def make(name):
        (tmp_path / name).mkdir()
        return cleanup.enter_context(small_disk(tmp_path / name))
    return make


def fill(disk, name):
    with (disk / name).open("ab", buffering=0) as file, pytest.raises(OSError) as refusal:
        while True:
            file.write(bytes(1 << 16))
    assert refusal.value.errno == errno.ENOSPC


def take_the_tables_blocks(daemon, disk):
    """As a member can: fill the disk, punch out the table, and fill what that gave back."""
    fill(disk, "ballast")
    subprocess.run(["fallocate", "--punch-hole", "--offset", "0", "--length", str(TABLE_BYTES),
                    f"{daemon.store_path}-lock"], check=True)
    fill(disk, "more ballast")


def give_room_back(disk):
    for name in ("ballast", "more ballast"):
        (disk / name).unlink()


def assert_does_not_spin(pid):
    """Measured over a second. A busy machine can only lower the share."""
    used, began = processor_seconds(pid), time.monotonic()
    time.sleep(1)
    assert processor_seconds(pid) - used < (time.monotonic() - began) / 2


UNBACKED = "the lock file's table cannot be given its blocks: No space left on device (os error 28)"


def test_a_table_that_the_disk_cannot_back_stops_commits_with_its_cause_until_it_can(new_daemon, disks,
                                                                                       threaded_application):
    """Neither the daemon nor a reader spins on a fault that giving the file its length does not mend, nor dies of
    it; the daemon still obeys SIGTERM, and a start on such a file is refused in words."""
    disk = disks("store")
    daemon = new_daemon()
    daemon.store_path = disk / "state.mdb"
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    with threaded_application() as reader:
        reader.send(f"open store {daemon.store_path}", "lookup store web")
        assert reader.answer() == f"store web: {DOWN}"

        take_the_tables_blocks(daemon, disk)
        daemon.wait_for_event(f"state store commit failed, retrying at next heartbeat: {UNBACKED}", level="ERROR")
        assert outcome(daemon.run("lookup", "web")) == (
            3, "", f"UNAVAILABLE: cannot open store {daemon.store_path}: {UNBACKED}\n")
        reader.send("lookup store web")
        assert reader.answer() == f"store web: UNAVAILABLE: cannot read store {daemon.store_path}: {UNBACKED}"
        stale = heartbeat(daemon)
        assert_does_not_spin(daemon.pid)
        assert heartbeat(daemon) == stale

        give_room_back(disk)
        daemon.wait_until(lambda: heartbeat(daemon) != stale, "a commit once the disk has room")
        assert outcome(daemon.run("lookup", "web")) == answer
        reader.send("lookup store web")
        assert reader.answer() == f"store web: {DOWN}"

    take_the_tables_blocks(daemon, disk)
    daemon.stop()
    daemon.launch(WEB)
    daemon.wait_for_exit(1)
    assert daemon.messages("cannot open state store") == [f"cannot open state store: lmdb: {UNBACKED}"]
    give_room_back(disk)
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    daemon.stop()


def test_what_a_member_writes_past_the_table_is_cut_away_and_gives_the_table_room(new_daemon, disks):
    disk = disks("store")
    daemon = new_daemon()
    daemon.store_path = disk / "state.mdb"
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    answer = outcome(daemon.run("lookup", "web"))
    lock = Path(f"{daemon.store_path}-lock")
    with lock.open("r+b", buffering=0) as file, pytest.raises(OSError) as refusal:
        file.seek(TABLE_BYTES)
        while True:
            file.write(bytes(1 << 16))
    assert refusal.value.errno == errno.ENOSPC
    subprocess.run(["fallocate", "--punch-hole", "--offset", "0", "--length", str(TABLE_BYTES), lock], check=True)
    daemon.wait_until(lambda: lock.stat().st_size == TABLE_BYTES, "the lock file cut back to its table")
    daemon.wait_until(lambda: outcome(daemon.run("lookup", "web")) == answer, "a lookup")
    assert lock.stat().st_blocks * 512 >= TABLE_BYTES
    assert not daemon.messages("state store commit failed")
    daemon.stop()


def test_the_map_of_a_lock_file_is_told_from_another_file_of_the_same_inode(daemon, disks, threaded_application):
    """A program and a lock file that are each the first file of a file system of their own share an inode
    number; a cut of the lock file is still a fault in its map."""
    program, store = disks("program"), disks("store")
    daemon.store_path = store / "state.mdb"
    Path(f"{daemon.store_path}-lock").touch()
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    with threaded_application(program) as reader:
        assert Path(f"{daemon.store_path}-lock").stat().st_ino == (program / "threaded_application").stat().st_ino
        reader.send(f"open store {daemon.store_path}", "lookup store web")
        assert reader.answer() == f"store web: {DOWN}"
        os.truncate(f"{daemon.store_path}-lock", 0)
        reader.send("lookup store web")
        assert reader.answer() == f"store web: {DOWN}"
        assert reader.is_running()
    daemon.stop()


# The C library marks a mutex that a thread waits for in its word, which tells the member when the opening asks for
# a reader slot; once the opening has one, the member takes the mutex again, before the saved history is read. The
# daemon runs in the idle class, so that a member on the same processor does so first.
LET_THE_OPENING_THROUGH = (
    f"if not let_through and struct.unpack('<I', lock[{READERS_MUTEX}:{READERS_MUTEX + 4}])[0] & 0x80000000:\n"
    f"        unlock_mutex({READERS_MUTEX})\n"
    f"        while lock[{READERS}:{READERS + 4}] == bytes(4):\n            pass\n"
    f"        lock_mutex({READERS_MUTEX}); let_through.append(True)\n"
    "    time.sleep(0.001)")


@pytest.mark.parametrize("how", [signal.SIGTERM, signal.SIGINT])
def test_a_stop_while_the_readers_mutex_keeps_the_saved_history_from_being_read_is_obeyed_at_once(daemon, how):
    daemon.start(WEB).wait_for_states("web", "unhealthy")
    daemon.stop()
    history = daemon.record("hist/web")
    first = (f"fcntl.lockf(file, fcntl.LOCK_SH, 1, 0); lock_mutex({READERS_MUTEX}); let_through = []\n"
             f"lock[{READERS}:{READERS + 4}] = bytes(4)")
    with meddler(daemon, LET_THE_OPENING_THROUGH, first=first, last=f"unlock_mutex({READERS_MUTEX})"):
        daemon.launch(wrapper=("chrt", "--idle", "0"))
        daemon.wait_for_event("cannot read state history yet, trying again for up to 60.0 s: the readers' mutex "
                              "of its lock file has been held for a second, by a process that reads the store")
        daemon.process.send_signal(how)
        daemon.wait_for_exit(0, timeout=10)
    assert daemon.messages()[-1] == "stop requested while waiting for the saved state history; exiting"
    assert daemon.record("hist/web") == history
