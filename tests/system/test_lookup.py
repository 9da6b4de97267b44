"""`glanth lookup`, on stores written by another program."""

import hashlib
import json
import mmap
import re
import struct

import pytest

from support.clock import now_ms
from support.programs import broken_pipe, outcome
from support.written_store import backend, service_entry

A, B, C, D = (f"10.0.0.{host}:80" for host in range(1, 5))
PATIENT = {"GLANTH_MAX_STALENESS": "3600s"}
DAY_MS = 86_400_000
# Where a meta page of LMDB 0.9 numbers the format of the data file, after the page's header and the magic.
DATA_VERSION = 20


def lookup(store, *arguments, **options):
    return outcome(store.run("lookup", *arguments, **{"env": PATIENT, **options}))


def without_age(text):
    return re.sub(r"heartbeat \S+ ago", "heartbeat N ago", text)


def test_prints_the_backend_from_the_configured_store(store):
    store.publish(service_entry("api", backend(A, "unhealthy"), backend("[2001:db8::1]:80")))
    assert lookup(store, "API.", env=PATIENT | {"GLANTH_STORE": "/nowhere"}) == (0, "[2001:db8::1]:80\n", "")


def test_a_sticky_key_goes_to_the_highest_score(store):
    weights = {A: 1, B: 12, C: 3, D: 3}
    store.publish(service_entry("api", *(backend(b, weight=w) for b, w in weights.items()), balance="sticky"))

    def score(key, address):
        suffixes = ["", *(f"#{n}" for n in range(1, weights[address]))]
        return max(hashlib.md5(f"{key}{address}{suffix}".encode()).digest()[:4] for suffix in suffixes)

    for key in "abcdefgh":
        assert lookup(store, "api", "--key", key)[1] == max(weights, key=lambda b: score(key, b)) + "\n"


@pytest.mark.parametrize("entries, status, error", [
    ({"svc/api": None}, 2, "NOT_FOUND: no service named api"),
    ({"meta/schema_version": None, "meta/heartbeat": None}, 3,
     "UNAVAILABLE: store {} is not initialized: meta/schema_version is missing"),
    ({"meta/schema_version": "02"}, 3,
     "INCOMPATIBLE: store {} has format version 02; this client reads versions 1 and 2"),
    ({"meta/heartbeat": None, "svc/api": None}, 3, "INCOMPATIBLE: store {}: meta/heartbeat is missing"),
    ({"meta/heartbeat": "-5"}, 3, "INCOMPATIBLE: store {}: meta/heartbeat -5 is not a decimal integer"),
    ({"svc/api": b"\xff"}, 3, "INCOMPATIBLE: value of svc/api is not UTF-8"),
    ({"svc/api": {}}, 3, "INCOMPATIBLE: record of service api cannot be parsed: missing field `name`"),
    ({"meta/site": b"\xff"}, 1, "ALL_DOWN: service api has no backends"),
    (service_entry("api", backend(A, drain=True), on_all_down="closed"), 1,
     "ALL_DOWN: service api: every backend is drained"),
    (service_entry("api", backend(A, "unknown"), on_all_down="closed"), 1,
     "ALL_DOWN: service api: no backend is healthy, and on_all_down is closed"),
    (service_entry("api", backend(A), on_all_down="closed") | {"meta/heartbeat": "+123"}, 1,
     "ALL_DOWN: service api: the store is stale (glanth daemon not updating it), and on_all_down is closed"),
])
def test_failures(store, entries, status, error):
    store.publish(service_entry("api") | entries)
    assert lookup(store, "Api.") == (status, "", error.format(store.path) + "\n")


def test_stores_that_cannot_be_used(store):
    assert lookup(store, "api", env={"GLANTH_MAX_STALENESS": "3"}) == (
        3, "", "UNAVAILABLE: GLANTH_MAX_STALENESS=3 is invalid: use a positive whole number followed by ms "
        "or s, such as 3s or 1500ms\n")
    assert lookup(store, "api", "--dns", "A") == (
        3, "", f"UNAVAILABLE: cannot open store {store.path}: no such file\n")
    store.publish(service_entry("api"))
    with open(store.path, "r+b") as data_file:  # Each meta page, as another LMDB would number its format.
        for meta_page in (0, mmap.PAGESIZE):
            data_file.seek(meta_page + DATA_VERSION)
            data_file.write(struct.pack("<I", 2))
    assert lookup(store, "api") == (
        3, "", f"UNAVAILABLE: LMDB format of {store.path} differs from this glanth client (MDB_VERSION_MISMATCH: "
        "Database environment version mismatch); install libglanth from the same glanth release as the daemon\n")
    store.path.write_text("x" * 20_000)
    assert lookup(store, "api", "--explain") == (
        3, "", f"UNAVAILABLE: store {store.path} is not an LMDB file (MDB_INVALID: File is not an LMDB file); the "
        f"glanth daemon moves it aside to {store.path}.corrupt, and begins an empty store, when it starts\n")


def test_explanation(store):
    store.publish({"meta/site": "fra"} | service_entry(
        "api", backend(D), backend(A, site="fra", recovered_at=now_ms() - 35 * DAY_MS),
        backend(C, site="fra", backup=True), backend(B, site="fra"),
        balance="locality", slow_start_ms=100 * DAY_MS))
    status, output, _ = lookup(store, "api", "--explain")
    *lines, answer = without_age(output).splitlines()
    assert status == 0 and answer in (f"answer: {A}", f"answer: {B}")
    assert lines == [
        "service: api",
        "answering: as a client library answers",
        f"store: {store.path} (heartbeat N ago, fresh)",
        "balance: locality  on_all_down: open",
        "tier: healthy primary backends whose last check passed",
        "candidates:", f"  {A}", f"  {B}",
        "excluded:", f"  {D}  not at this site", f"  {C}  backup held back",
        "slow start:", f"  {A}  step 4 of 10, weight 4",
        "selection: locality: round-robin over the candidates at this site (fra); slow start: the candidates "
        "in turn in proportion to the weights 4:10",
        "  the actual choice depends on the rotation start of the process, which is random in a new process",
    ]


@pytest.mark.parametrize("fields, arguments, rule", [
    ({}, [], "round-robin: the candidates in turn"),
    ({"balance": "sticky"}, ["--key", ""], "sticky: no key, so round-robin over the candidates"),
    ({"balance": "sticky"}, ["--key", "k"], "sticky: weighted rendezvous hashing of the key over the candidates"),
    ({"balance": "weighted"}, [], "weighted: the candidates in turn in proportion to their weights (3:1)"),
    ({"balance": "weighted"}, ["--dns", "a"],
     "weighted: smooth weighted round-robin in proportion to their weights (3:1)"),
    ({"balance": "locality"}, [], "locality: round-robin over all candidates (none is at this site)"),
    ({"balance": "fastest", "pool": [B]}, [], "fastest: round-robin over the daemon's pool"),
    ({"balance": "fastest", "pool": [C]}, [],
     "fastest: round-robin over the candidates (the daemon's pool is not used)"),
    ({"balance": "random"}, [], "a balance this client does not know: round-robin over the candidates"),
])
def test_each_rule_is_named(store, fields, arguments, rule):
    store.publish(service_entry("api", backend(A, weight=3), backend(B), **fields))
    assert f"selection: {rule}" in lookup(store, "api", "--explain", *arguments)[1].splitlines()


def test_a_heartbeat_in_the_future_is_stale_for_a_client_only(store):
    store.publish(service_entry("api", backend(A)) | {"meta/heartbeat": now_ms() + 5 * DAY_MS // 2 + 1_800_000})
    assert ("(heartbeat 2d12h in the future, stale: the heartbeat is more than 1h00m ahead of the clock)"
            in lookup(store, "api", "--explain")[1])
    status, output, _ = lookup(store, "api", "--dns", "A")
    assert status == 0 and "(heartbeat 2d12h in the future, fresh)" in output and "\nanswer:" not in output


def test_the_dns_answer_considers_one_family(store):
    store.publish(service_entry("api", backend(A, "unhealthy"), backend(B), balance="failover")
                  | {"meta/heartbeat": "0"})
    assert lookup(store, "API.", "--dns", "A")[1].endswith(f"\nanswer: {B}\n")
    assert lookup(store, "Web.", "--dns", "A") == (2, "", "NOT_FOUND: no service named web\n")

    error = "ALL_DOWN: service api has no AAAA backend"
    assert lookup(store, "api", "--dns", "AAAA") == (1, f"""\
service: api
answering: as the DNS server answers an AAAA query
store: {store.path} (no heartbeat (the daemon has stopped), stale: the heartbeat is older than 3.0s)
balance: failover  on_all_down: open
tier: none
candidates:
  (none)
selection: the service has no AAAA backend
note: the daemon does not look like it is running, so no DNS server is answering from this store
note: this reads the store, which the daemon updates up to about one second after it decides a reason, so it \
can differ from the live DNS answer for that second; the rotation counters of the daemon are in its memory \
and are not shown
no answer: {error}
""", error + "\n")


def test_json(store):
    store.publish(service_entry("api", backend(A, drain=True), backend(B), balance="failover"))
    _, output, _ = lookup(store, "api", "--json", "--explain")
    document = json.loads(output)
    assert output == json.dumps(document, indent=2, sort_keys=True) + "\n"
    assert document["store"].pop("heartbeat_age_ms") >= 0
    assert document == {
        "balance": "failover", "family": None, "on_all_down": "open", "service": "api", "via": "client",
        "result": {"address": B, "status": "ok"},
        "store": {"path": str(store.path), "stale": False},
        "explain": {
            "candidates": [{"id": B}], "excluded": [{"id": A, "reason": "drained"}], "slow_start": [],
            "selection": {"chosen": B, "deterministic": True,
                          "rule": "failover: the first candidate in config order"},
            "tier": "primary-passing"}}
    assert "explain" not in json.loads(lookup(store, "api", "--json")[1])

    status, output, errors = lookup(store, "Web", "--json", "--dns", "aaaa")
    assert (status, errors) == (2, "")
    assert json.loads(output) == {
        "balance": None, "family": "AAAA", "on_all_down": None, "service": "Web", "via": "dns",
        "result": {"error": {"code": "NOT_FOUND", "message": "no service named web"}, "status": "error"},
        "store": {"heartbeat_age_ms": None, "path": str(store.path), "stale": None}}


def test_output_that_cannot_be_written(store):
    store.publish(service_entry("api", backend(A)))
    with open("/dev/full", "wb") as full:
        assert lookup(store, "api", stdout=full) == (
            3, None, "cannot write the output: No space left on device (os error 28)\n")
        status, _, errors = lookup(store, "api", "--dns", "AAAA", stdout=full)
        assert (status, errors.splitlines()[1:]) == (3, ["ALL_DOWN: service api has no AAAA backend"])
    with broken_pipe() as abandoned:
        assert lookup(store, "api", stdout=abandoned) == (0, None, "")
