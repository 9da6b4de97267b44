"""Drives glanth-check over the plugin protocol, as the daemon does."""

import itertools
import json
import subprocess

from support.programs import GLANTH_CHECK, open_descriptors
from support.waiting import PATIENCE, wait_until

UP = ("up", None)
TIMEOUT = ("down", "timeout")


def down(reason):
    return ("down", reason)


def error(reason):
    return ("error", reason)


class Tool:
    """One process. Leaving the context proves that it ends cleanly, with no answer left over."""

    def __init__(self, protocol, prefix=(), **popen_options):
        command = [*prefix, GLANTH_CHECK, protocol]
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, **popen_options
        )
        self._ids = itertools.count(1)
        self.send(type="hello", protocol=1)
        assert self.receive()["name"] == protocol
        self._idle_descriptors = open_descriptors(self.process.pid)

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        if failure:
            self.process.kill()
        rest, _ = self.process.communicate(timeout=PATIENCE)
        assert failure or (rest, self.process.returncode) == ("", 0)

    def send(self, **request):
        self.process.stdin.write(json.dumps(request, default=str) + "\n")
        self.process.stdin.flush()

    def receive(self):
        return json.loads(self.process.stdout.readline())

    def validate(self, **options):
        """The problems, as (key, message)."""
        self.send(type="validate", id=next(self._ids), options=options)
        return [(problem["key"], problem["message"]) for problem in self.receive()["errors"]]

    def start_check(self, port, *, ip="127.0.0.1", timeout=PATIENCE, **options):
        request_id = next(self._ids)
        target = {"ip": ip, "port": port}
        self.send(type="check", id=request_id, target=target, options=options, timeout_ms=int(timeout * 1000))
        return request_id

    def check(self, port, **options):
        """The answer, as (result, reason)."""
        request_id = self.start_check(port, **options)
        answer = self.receive()
        assert answer["id"] == request_id
        return answer["result"], answer.get("reason")

    def answers(self, ids):
        """The answers to these checks, which must come before any other, as (result, reason) by id."""
        answers = [self.receive() for _ in ids]
        assert {answer["id"] for answer in answers} == set(ids)
        return {answer["id"]: (answer["result"], answer.get("reason")) for answer in answers}

    def wait_until_sockets_closed(self, kept=0):
        limit = self._idle_descriptors + kept
        wait_until(lambda: open_descriptors(self.process.pid) <= limit, "the checks' sockets to be closed")
