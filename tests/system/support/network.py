"""A network of a test's own, for the servers that cannot be held to loopback."""

import contextlib
import subprocess
from pathlib import Path

from support.servers import running
from support.user_namespaces import require_user_namespaces

# For a server that will not listen on a loopback address.
HOST_ADDRESS = "192.0.2.1"


class PrivateNetwork:
    """Nothing leads out of it. A command joins it by beginning with `enter`."""

    def __init__(self, pid):
        self.enter = ["nsenter", f"--target={pid}", "--user", "--net", "--preserve-credentials"]

    def firewall(self, rules):
        subprocess.run([*self.enter, "/usr/sbin/nft", "-f", "-"], input=rules, text=True, check=True)

    def listens_on(self, port):
        return bool(subprocess.check_output([*self.enter, "ss", "-Hltn", f"sport = :{port}"]))


@contextlib.contextmanager
def private_network(folder):
    require_user_namespaces()
    ready = Path(folder) / "network-ready"
    set_up = f"ip link set lo up && ip address add {HOST_ADDRESS} dev lo"
    hold = f"{set_up} && touch {ready} && exec sleep infinity"
    with running(["unshare", "--map-root-user", "--net", "sh", "-c", hold], ready.exists) as holder:
        yield PrivateNetwork(holder.pid)
