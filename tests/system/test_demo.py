"""scripts/run, the first thing that a new user tries."""

import shutil
import subprocess

from support.network import private_network
from support.programs import BUILD, ROOT


def checkout_that_is_built(root):
    for name in ("scripts", "examples"):
        shutil.copytree(ROOT / name, root / name)
    for script in ("install-packages", "build"):
        (root / "scripts" / script).write_text("#!/bin/sh\n")
    (root / "build").mkdir()
    (root / "build/bin").symlink_to(BUILD / "bin")
    return root


def test_the_demo_shows_what_it_promises_whatever_the_umask_and_the_directory(cleanup, new_daemon, tmp_path):
    network = cleanup.enter_context(private_network(tmp_path))
    root = checkout_that_is_built(tmp_path / 'my "R&D" work')
    daemon = new_daemon()
    daemon.store_path = root / "build/demo/state.mdb"
    with daemon.log_path.open("w") as log:
        daemon.process = subprocess.Popen([*network.enter, root / "scripts/run"], stdout=log, stderr=log, umask=0)

    daemon.wait_for_states("web.svc.glanth", "healthy", "healthy", "unhealthy")
    daemon.wait_for_states("resolver.svc.glanth", "healthy", "unhealthy")
    daemon.wait_for_states("db.svc.glanth", "healthy", "healthy")
    assert f"kill -HUP {daemon.pid} " in daemon.log()
    assert daemon.messages(level="WARN") == []

    (root / "build/demo/down-192.0.2.1").touch()
    daemon.wait_for_states("db.svc.glanth", "unhealthy", "healthy")
