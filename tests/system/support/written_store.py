"""A store that the test writes itself, with a configuration that points the commands at it."""

import json
import os

import lmdb

from support.clock import now_ms
from support.programs import run_glanth

MAX_STALENESS_MS = 3000


def backend(address, state="healthy", **fields):
    ip, _, port = address.rpartition(":")
    return {"id": address, "ip": ip.strip("[]"), "port": int(port), "state": state, **fields}


def service_entry(name, *backends, **fields):
    """The key and the record of a service."""
    record = {"name": name, "on_all_down": "open", "all_down": False, "backends": backends, **fields}
    return {f"svc/{name}": record}


class WrittenStore:
    def __init__(self, directory):
        self.path = directory / "state.mdb"
        self.config_path = directory / "glanth.toml"
        self.config_path.write_text(f'[store]\npath = "{self.path}"\n')

    def write(self, entries):
        """One commit. None deletes a key, and what is neither text nor bytes is stored as JSON."""
        with lmdb.open(str(self.path), subdir=False, sync=False) as store, store.begin(write=True) as change:
            for key, value in entries.items():
                if value is None:
                    change.delete(key.encode())
                    continue
                text = value if isinstance(value, (str, bytes)) else json.dumps(value)
                change.put(key.encode(), text if isinstance(text, bytes) else text.encode())

    def publish(self, entries=None):
        """Commits as a running daemon would, unless the entries say otherwise."""
        self.write({"meta/schema_version": "2", "meta/heartbeat": now_ms(), **(entries or {})})

    def remove(self):
        self.path.unlink()
        self.path.with_name("state.mdb-lock").unlink()

    def run(self, *arguments, env=None, **options):
        return run_glanth("--config", self.config_path, *arguments, env=os.environ | (env or {}), **options)

    def run_while_running(self, *arguments, **options):
        """Repeats a command until it has ended while the heartbeat was fresh, which takes luck under load."""
        while True:
            self.publish({"meta/heartbeat": (heartbeat := now_ms())})
            result = self.run(*arguments, **options)
            if now_ms() - heartbeat <= MAX_STALENESS_MS:
                return result
