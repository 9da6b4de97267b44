"""Reads a store again and again until its input ends, and fails at the first snapshot that is not sound.

It is a program of its own, since a process may have a store open only once.
"""

import json
import select
import sys

import lmdb

LONGEST_HISTORY = 20


def continues(history, earlier):
    """Only a full history may have dropped entries, and only its oldest."""
    most_dropped = len(earlier) if len(history) == LONGEST_HISTORY else 0
    if not any(history[:len(earlier) - n] == earlier[n:] for n in range(most_dropped + 1)):
        return False
    return not earlier or history[-1]["at"] >= earlier[-1]["at"]


def read_snapshot(environment):
    """Every backend's history, which must end in the state that its service's record has."""
    with environment.begin() as transaction:
        records = {key.decode(): json.loads(value) for key, value in transaction.cursor()}
    histories = {}
    for name in (key.removeprefix("svc/") for key in records if key.startswith("svc/")):
        stored = records.get(f"hist/{name}", {"backends": {}})["backends"]
        for backend in records[f"svc/{name}"]["backends"]:
            history = histories[name, backend["id"]] = stored.get(backend["id"], [])
            assert backend["state"] == "unknown" or backend["state"] == history[-1]["to"], (backend, history)
    return histories


if __name__ == "__main__":
    store = lmdb.open(sys.argv[1], subdir=False, readonly=True)
    known, changes = read_snapshot(store), 0
    print("reading", flush=True)
    is_last = False
    while not is_last:
        is_last = bool(select.select([sys.stdin], [], [], 0.005)[0])
        found = read_snapshot(store)
        assert found.keys() == known.keys()
        for key in found:
            assert continues(found[key], known[key]), (key, known[key], found[key])
        changes += found != known
        known = found
    print(changes)
