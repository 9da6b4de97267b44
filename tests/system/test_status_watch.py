"""The live view of `glanth status`, on a pseudo-terminal."""

import fcntl
import os
import re
import resource
import select
import signal
import subprocess
import termios

import pytest

from support.programs import GLANTH
from support.waiting import PATIENCE, wait_until
from support.written_store import backend, service_entry

START = "\x1b[?1049h\x1b[?25l\x1b[?7l"
END = "\x1b[?7h\x1b[?25h\x1b[?1049l"


def take_terminal():
    fcntl.ioctl(1, termios.TIOCSCTTY, 0)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Watch:
    def __init__(self, store, *arguments, env=None, stdin=None):
        self.keyboard, self.terminal = os.openpty()
        self.attributes = termios.tcgetattr(self.terminal)
        self.resize(20)
        self.received = b""
        inherited = {name: value for name, value in os.environ.items() if name != "NO_COLOR"}
        self.process = subprocess.Popen(
            [GLANTH, "--config", store.config_path, "status", "--watch", *arguments],
            stdin=stdin or self.terminal, stdout=self.terminal, env=inherited | (env or {}),
            start_new_session=True, preexec_fn=take_terminal)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.kill()
        self.process.wait()
        os.close(self.keyboard)
        os.close(self.terminal)

    def resize(self, rows):
        termios.tcsetwinsize(self.terminal, (rows, 100))

    def press(self, keys):
        os.write(self.keyboard, keys.encode())

    def output(self):
        while select.select([self.keyboard], [], [], 0)[0]:
            self.received += os.read(self.keyboard, 65536)
        return self.received.decode()

    def wait_for(self, text):
        """Gives the lines of the first frame with that text among those that came after the last such frame."""

        def matching():
            frames = re.finditer("\x1b\\[H(.*?)\x1b\\[K\x1b\\[J", self.output(), re.DOTALL)
            return next((frame for frame in frames if text in frame[1]), None)

        frame = wait_until(matching, repr(text))
        self.received = self.received[frame.end():]
        return frame[1].split("\x1b[K\r\n")

    def assert_ends_restored(self, status):
        assert self.process.wait(PATIENCE) == status
        wait_until(lambda: self.output().endswith(END), "the end sequences")
        assert termios.tcgetattr(self.terminal) == self.attributes
        assert os.get_blocking(self.terminal)


@pytest.fixture
def store(store):
    store.publish(service_entry("api", *(backend(f"10.0.0.{host}:80") for host in range(58))))
    return store


def test_keys_scroll_and_a_resize_redraws(store):
    with Watch(store, env={"NO_COLOR": ""}, stdin=subprocess.DEVNULL) as watch:
        wait_until(lambda: watch.output().startswith(START), "the start sequences")
        assert watch.wait_for("lines 1-")[-1] == "-- lines 1-17 of 60  PgUp/PgDn Up/Down Home/End  q quit --"
        watch.press("\x1b[F")
        assert watch.wait_for("lines 44-60")[-2].startswith("  10.0.0.57:80")
        watch.resize(30)
        assert len(watch.wait_for("-- lines 3")) == 30
        watch.press("q")
        watch.assert_ends_restored(0)


@pytest.mark.parametrize("ending, status", [
    ("\x03", 0), (signal.SIGINT, 0), (signal.SIGTERM, 0), (signal.SIGHUP, 0), (signal.SIGABRT, -signal.SIGABRT)])
def test_every_way_out_restores_the_terminal(store, ending, status):
    with Watch(store) as watch:
        watch.wait_for("\x1b[7m-- lines")
        assert termios.tcgetattr(watch.terminal) != watch.attributes
        if isinstance(ending, str):
            watch.press(ending)
        else:
            watch.process.send_signal(ending)
        watch.assert_ends_restored(status)


def test_a_terminal_without_a_keyboard_is_refused(store):
    screen, terminal = os.openpty()
    with open(screen, "rb", buffering=0) as shown, open(terminal, "wb") as output:
        result = store.run("status", "--watch", stdin=subprocess.DEVNULL, stdout=output, start_new_session=True)
        assert result.returncode == 2 and result.stderr.startswith("cannot use the terminal: ")
        assert select.select([shown], [], [], PATIENCE)[0] and shown.read(len(END)).decode() == END


def test_changes_are_marked_and_errors_are_retried(store):
    stopped = {"meta/heartbeat": "0"}
    with Watch(store, "--service", "Db") as watch:
        assert watch.wait_for("error") == [f"store: {store.path}", "\x1b[31merror: service Db not found\x1b[0m"]
        store.publish(service_entry("db", backend("10.0.0.1:80")))
        assert watch.wait_for("healthy")[4] == "  10.0.0.1:80  healthy  never  -"

        store.publish(service_entry("db", backend("10.0.0.1:80", "unhealthy")) | stopped)
        lines = watch.wait_for("unhealthy")
        assert lines[1] == "\x1b[31mdaemon: stopped\x1b[0m"
        assert lines[4] == "\x1b[7m  10.0.0.1:80  \x1b[31munhealthy\x1b[0m\x1b[7m  never  -\x1b[0m"
        assert lines[6] == "recent changes:" and lines[7].endswith("-> stopped")
        assert "\x1b[7m" not in watch.wait_for("unhealthy")[4]

        os.truncate(store.path, 0)
        assert "recent changes:" in watch.wait_for("error: cannot open store")
        store.remove()
        watch.wait_for("no such file")
        store.publish(service_entry("db", backend("10.0.0.2:80")))
        watch.wait_for("10.0.0.2:80")
