"""`glanth status` in its one-shot forms, on stores written by another program."""

import grp
import json
import os
import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from support.clock import now_ms
from support.programs import GLANTH, outcome
from support.written_store import MAX_STALENESS_MS, WrittenStore, backend, service_entry

A, B, C = (f"10.0.0.{host}:80" for host in range(1, 4))
MEMBERS = [f"10.1.0.{host}:7946" for host in range(1, 7)]
OWN = "10.1.0.9:7946"


def change(at, before, after, reason=None):
    return {"at": at, "from": before, "to": after, "reason": reason}


def test_text_view(store):
    checked = {"checked_at": now_ms() - 7_230_000, "latency_us": 12_345}
    store.publish({
        "meta/started_at": now_ms() - 90_600_000,
        "meta/site": "fra",
        "meta/dns_listen": '["127.0.0.1:53","[::1]:53"] ',
        "meta/metrics_listen": '["127.0.0.1:9100"]x',
        "hist/api": {"backends": {A: [change(now_ms(), "healthy", "unhealthy")] * 5}},
        "hist/db": "not JSON",
        **service_entry("api", backend(A, reason="connect: refused", **checked), backend(B, backup=True),
                        backend(C, "unhealthy", drain=True, checked_state="healthy", reason="drained"),
                        balance="fastest", pool=[A]),
        **service_entry("db", backend("[2001:db8::1]:5432", "lame", reason="timeout"), all_down=True,
                        balance="random", on_all_down="closed"),
    })
    result = store.run_while_running("status")
    assert (result.returncode, result.stderr) == (1, "")
    assert re.sub(r"heartbeat \d\.\ds ago", "heartbeat N ago", result.stdout) == f"""\
store: {store.path}
daemon: running, heartbeat N ago, up 1d01h, site fra, dns 127.0.0.1:53 [::1]:53

api  fastest  on_all_down=open
  10.0.0.1:80         healthy       2h00m ago  12.3ms  pool  FLAPPING (5 changes in 10m)  last check failed  \
connect: refused
  10.0.0.2:80         healthy       never      -             backup
  10.0.0.3:80         drained       never      -             (checks: healthy)

db  unknown  on_all_down=closed  ALL DOWN
  [2001:db8::1]:5432  unrecognized  never      -             timeout
"""

    result = store.run_while_running("status", "--service", "API.")
    assert result.returncode == 0 and "db" not in result.stdout.split()
    result = store.run("status", "--service", "Web.")
    assert outcome(result) == (2, "", "service Web. not found\n")


def test_history_of_a_stopped_daemon(store):
    changes = [change(1_740_834_118_999, "healthy", "unhealthy", "connect: refused"),
               change(1_740_834_131_000, "unhealthy", "healthy")]
    store.publish({"meta/heartbeat": "0", "hist/api": {"backends": {A: changes, C: changes}},
                   **service_entry("api", backend(A), backend(B))})
    result = store.run("status", "--history", env={"TZ": "CET-1"})
    assert (result.returncode, result.stdout) == (1, f"""\
store: {store.path}
daemon: stopped

api
  {A}
    2025-03-01 14:02:11 unhealthy -> healthy
    2025-03-01 14:01:58 healthy -> unhealthy  connect: refused
  {B}
    no changes recorded
""")


def test_json(store):
    history = {"backends": {C: [change(2**64 - 1, "unhealthy", "healthy")] * 5}}
    peers = {"z": [1.5, 2.0], "a": None}
    store.publish({"meta/heartbeat": "-1", "meta/peers": peers, "hist/api": history, "hist/gone": history,
                   **service_entry("api", backend(C, drain=True, checked_state="odd", extra=1), pool=[])})
    result = store.run("status", "--json")
    stored = backend(C, backup=False, checked_at=None, checked_state="unrecognized", drain=True, latency_us=None,
                     reason=None, recovered_at=None, site=None, weight=1)
    assert result.returncode == 1
    assert result.stdout == json.dumps({
        "store": str(store.path), "daemon": "stopped", "heartbeat_ms": 0, "heartbeat_age_ms": None,
        "started_at_ms": None, "site": None, "dns_listen": None, "metrics_listen": None,
        "services": [{"name": "api", "on_all_down": "open", "balance": "round-robin", "all_down": False,
                      "slow_start_ms": 0, "backends": [stored], "pool": []}],
        "history": {"api": history}, "peers": peers, "assigned_checkers": None,
        "flapping": [{"service": "api", "backend": C, "changes": 5}],
    }, indent=2, sort_keys=True) + "\n"


def test_peer_group(store):
    addresses = [f"10.0.0.{host}:80" for host in range(10, 30)]
    members = [{"addr": member, "live": True} for member in MEMBERS]
    members[0]["live"] = False
    members[1]["services_off"] = ["api", "gone"]
    store.publish({**service_entry("api", *map(backend, addresses)), **service_entry("db", backend(A)), "meta/peers": {
        "listen": OWN, "members": members, "services_off": ["db"],
        "digest_mismatch": [{"service": "api", "member": member} for member in (MEMBERS[3], MEMBERS[2])],
        "disagreements": [{"service": "db", "backend": A}],
        "silent_checkers": [{"service": "api", "member": MEMBERS[n]} for n in (3, 2, 3)]}})

    *voted_on, left_out = json.loads(store.run_while_running("status", "--json").stdout)["assigned_checkers"]
    assert left_out == {"service": "db", "backend": A, "checkers": []}
    assert all(len(entry["checkers"]) == 3 for entry in voted_on)
    assert {checker for entry in voted_on for checker in entry["checkers"]} == {OWN, *MEMBERS[2:]}

    elsewhere = [entry["backend"] for entry in voted_on if OWN not in entry["checkers"]]
    lines = store.run_while_running("status").stdout.splitlines()
    assert lines[2:8] == [
        f"peers: 5/6 live, not live {MEMBERS[0]}, checks {21 - len(elsewhere)}/21 backends here",
        f"peers: {MEMBERS[1]} leaves out api",
        f"peers: check definition of api differs at {MEMBERS[3]} {MEMBERS[2]}",
        f"peers: no results from {MEMBERS[2]} for api (1 backends)",
        f"peers: no results from {MEMBERS[3]} for api (2 backends)",
        ""]
    assert [line.split()[0] for line in lines if line.endswith("  voted")] == elsewhere
    assert lines[-1].endswith("  local-up")

    store.publish({"meta/heartbeat": now_ms() - MAX_STALENESS_MS - 1})
    assert "peers:" not in store.run("status").stdout


@pytest.mark.parametrize("entries, error", [
    ({"meta/site": "fra"},
     "store is empty: the daemon has not written to it yet; if it should be running, check its log"),
    ({"svc/api": "{}"}, "store format version (missing); this glanth reads versions 1 and 2"),
    ({"meta/heartbeat": "1"}, "store format version (missing); this glanth reads versions 1 and 2"),
    ({"meta/schema_version": "3"}, "store format version 3; this glanth reads versions 1 and 2"),
    ({"meta/schema_version": "1", "svc/api": "{}", "svc/db": b"\xff"}, "cannot read svc/api: missing field `name`"),
    ({"meta/schema_version": "1", "hist/api": b"\xff"}, "cannot read store: entry hist/api is not UTF-8"),
])
def test_stores_that_cannot_be_read(store, entries, error):
    store.write(entries)
    result = store.run("status")
    assert outcome(result) == (2, "", error + "\n")


def test_a_truncated_store(store):
    store.publish()
    length = store.path.stat().st_size
    os.truncate(store.path, length - 1)
    assert store.run("status").stderr == (
        f"cannot open store {store.path}: truncated: {length - 1} bytes, LMDB records {length} bytes\n")


@pytest.mark.parametrize(("command", "status", "prefix"), [
    (["status"], 2, ""),
    (["lookup", "api"], 3, "UNAVAILABLE: "),
])
def test_a_reader_that_is_refused_is_told_which_group_to_join(command, status, prefix):
    # Root reads every file, so there the reader is nobody, kept out of a folder of another group. An ordinary user
    # is kept out of its own folder, which it has opened to its group alone. Outside pytest's folder, which only
    # its owner may enter.
    with tempfile.TemporaryDirectory(prefix="glanth-") as folder:
        Path(folder).chmod(0o755)
        (Path(folder) / "lib").mkdir()
        store = WrittenStore(Path(folder) / "lib")
        store.publish()
        config = Path(folder) / "glanth.toml"
        config.write_text(f'[store]\npath = "{store.path}"\n')
        reader = []
        if os.geteuid() == 0:
            os.chown(store.path.parent, 0, 1)
            store.path.parent.chmod(0o750)
            reader = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        else:
            store.path.parent.chmod(0o070)
        group = grp.getgrgid(store.path.parent.stat().st_gid).gr_name
        result = subprocess.run([*reader, GLANTH, "--config", config, *command], capture_output=True, text=True,
                                check=False)
        store.path.parent.chmod(0o755)
    refusal = (f"{prefix}cannot open store {store.path}: Permission denied (os error 13); it is open to the group "
               f"{group}: sudo usermod --append --groups {group} $USER, then log in again\n")
    assert outcome(result) == (status, "", refusal)


def test_output_that_cannot_be_written(store):
    store.publish()
    with open("/dev/full", "wb") as full:
        assert store.run("status", stdout=full).returncode == 2
    result = store.run("status", "--watch")
    assert (result.returncode, result.stderr) == (2, "--watch needs a terminal\n")
