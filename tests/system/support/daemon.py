"""A `glanth server` under test, seen from outside: by its log, its store and its exit status."""

import json
import os
import signal
import subprocess

import lmdb

from support.clock import log_timestamp, now_ms
from support.programs import GLANTH, run_glanth
from support.waiting import PATIENCE, wait_until


def service(name, *backends, check="tcp", settings=""):
    """The TOML of a service that is checked often. A backend is an address, or a dict of its keys."""

    def entry(backend):
        if isinstance(backend, str):
            return json.dumps(backend)
        return "{" + ", ".join(f"{key} = {json.dumps(value)}" for key, value in backend.items()) + "}"

    entries = ", ".join(map(entry, backends))
    return f'[services."{name}"]\ncheck = "{check}"\nbackends = [{entries}]\n{settings}\n'


class Daemon:
    """Keeps its configuration, store and log in one directory, and may be started again after a stop."""

    # Added to a configuration that lacks them. A service whose checks may take longer on a busy machine,
    # as those of a command or a plugin do, needs its own `interval` and `timeout`.
    TABLES = {
        "log": 'format = "json"',
        "defaults": 'interval = "100ms"\ntimeout = "100ms"',
    }

    def __init__(self, directory):
        directory.mkdir(exist_ok=True)
        self.directory = directory
        self.config_path = directory / "glanth.toml"
        self.store_path = directory / "state.mdb"
        self.log_path = directory / "log"
        self.process = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process:
            self.stop()

    @property
    def pid(self):
        return self.process.pid

    def configure(self, config):
        """Writes the configuration, completed by a [store] in the directory and by TABLES."""
        for name, keys in {"store": f'path = "{self.store_path}"', **self.TABLES}.items():
            if f"[{name}]" not in config:
                config += f"\n[{name}]\n{keys}\n"
        draft = self.config_path.with_suffix(".draft")
        draft.write_text(config)
        draft.replace(self.config_path)

    def launch(self, config=None, env=None, wrapper=(), **options):
        """Starts the process with an empty log, and waits for nothing. `env` adds to our environment."""
        if config is not None:
            self.configure(config)
        inherited = {name: value for name, value in os.environ.items() if name != "GLANTH_LOG"}
        command = [*wrapper, GLANTH, "--config", self.config_path, "server"]
        self.clear_log()
        with self.log_path.open("a") as log:
            self.process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stderr=log, env=inherited | (env or {}), **options)

    def start(self, config=None, **options):
        """Launches the daemon, and waits until it has started and its store says so."""
        launched_at = now_ms()
        self.launch(config, **options)
        self.wait_for_event("glanth started")
        self.wait_until(lambda: int(self.store().get("meta/started_at", 0)) >= launched_at, "a commit")
        return self

    def reload(self, config=None):
        """Sends SIGHUP, and gives the events from then until the verdict, or a little later.

        The log is written from a queue, so that an event of before the signal can reach the file after it: its
        time tells it apart.
        """
        if config is not None:
            self.configure(config)
        before = len(self.events())
        sent = log_timestamp()
        self.process.send_signal(signal.SIGHUP)
        self.wait_for_event(("config reloaded", "reload rejected"), after=before)
        return [event for event in self.events(after=before) if event.get("timestamp", sent) >= sent]

    def stop(self, how=signal.SIGTERM):
        """Any status but the expected one fails the test, which is how a sanitizer's report does."""
        self.process.send_signal(how)
        self.wait_for_exit(-how if how == signal.SIGKILL else 0)

    def wait_for_exit(self, status, timeout=PATIENCE):
        process, self.process = self.process, None
        try:
            assert process.wait(timeout) == status, f"status {process.returncode}:\n{self.log()[-8000:]}"
        finally:
            process.kill()
            process.wait()

    def wait_until(self, condition, what="the condition", timeout=PATIENCE):
        """Fails at once, and shows the log, when the daemon has ended."""

        def holds():
            ended = self.process is None or self.process.poll() is not None
            result = condition()
            assert result or not ended, f"the daemon ended before {what}:\n{self.log()[-8000:]}"
            return result

        return wait_until(holds, what, timeout)

    def run(self, *arguments, **options):
        """Runs another command, such as `status`, on this daemon's configuration."""
        return run_glanth("--config", self.config_path, *arguments, **options)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def clear_log(self):
        """Every look at the events reads the whole log, which slows a long test down."""
        self.log_path.write_text("")

    def events(self, beginning="", after=0, **fields):
        """The events whose message has that beginning and whose fields have those values.

        `after` is a number of events to pass over, such as `len(daemon.events())` of an earlier moment.
        """
        events = map(_parse_event, self.log().split("\n")[after:-1])
        return [e for e in events if e["message"].startswith(beginning) and fields.items() <= e.items()]

    def messages(self, beginning="", **conditions):
        return [event["message"] for event in self.events(beginning, **conditions)]

    def wait_for_event(self, beginning="", **conditions):
        return self.wait_until(lambda: self.events(beginning, **conditions), f"{beginning!r} {conditions}")[0]

    def store(self):
        """Every key with its value, as texts, from one transaction."""
        try:
            environment = lmdb.open(str(self.store_path), subdir=False, readonly=True)
        except lmdb.Error:
            return {}
        with environment, environment.begin() as transaction:
            return {k.decode(errors="replace"): v.decode(errors="replace") for k, v in transaction.cursor()}

    def wait_for_heartbeat(self):
        last = self.store()["meta/heartbeat"]
        self.wait_until(lambda: self.store()["meta/heartbeat"] != last, "a heartbeat")

    def record(self, key):
        """The JSON value of a key, such as "svc/web", or None."""
        return json.loads(self.store().get(key, "null"))

    def backends(self, name):
        return (self.record(f"svc/{name}") or {"backends": []})["backends"]

    def states(self, name):
        return [backend["state"] for backend in self.backends(name)]

    def wait_for_states(self, name, *states):
        """Waits until the stored states of the service's backends are these, in this order."""
        self.wait_until(lambda: self.states(name) == list(states), f"{name} to be {states}")


def _parse_event(line):
    """A line of the text form, which start-up uses at first, has its fields as part of its message."""
    if line.startswith("{"):
        return json.loads(line)
    words = line.split(maxsplit=3)
    if len(words) == 4 and words[2].endswith(":"):
        return {"timestamp": words[0], "level": words[1], "target": words[2][:-1], "message": words[3]}
    return {"message": line}
