"""What a daemon's memory still holds of the secrets that it no longer uses."""

import hashlib
import os
import re
import time

from support.peer import member_addresses, member_config
from support.waiting import wait_until

# Beyond this a mapping is a sanitizer's shadow, reserved but never written.
LARGEST_MAPPING = 1 << 30


def copies(pid, secret):
    """How often the bytes occur in the process's readable memory: heap, stacks and every other mapping."""
    found = 0
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as memory:
        for line in maps:
            start, end, permissions = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+)", line).groups()
            start, end = int(start, 16), int(end, 16)
            if not permissions.startswith("r") or end - start > LARGEST_MAPPING or "[vvar" in line:
                continue
            found += _count_in(memory, start, end, secret)
    return found


def _count_in(memory, start, end, secret, chunk=1 << 24):
    """In pieces that overlap by less than the secret, so that each copy is counted once."""
    found = 0
    for offset in range(start, end, chunk):
        try:
            memory.seek(offset)
            found += memory.read(min(chunk + len(secret) - 1, end - offset)).count(secret)
        except OSError:
            return found
    return found


def new_secret(name):
    return f"{name} {os.urandom(16).hex()}".encode()


def test_a_retired_secret_leaves_no_copy_after_a_rotation_and_a_reload(daemon, secret_file):
    members = member_addresses(2)
    current, retired = new_secret("current"), new_secret("retired")
    # The rotation from `retired` began while the daemon was stopped, and its last seconds run now.
    changed_at = int(time.time()) - 117
    record = f"current={hashlib.sha256(current).hexdigest()}\nreplaced={hashlib.sha256(retired).hexdigest()}\n"
    (daemon.directory / "state.mdb-peers").write_text(record + f"changed_at={changed_at}\n")
    previous = f'previous_secret_file = "{secret_file(retired)}"'
    daemon.start(member_config(members[0], members, secret_file(current), previous))
    daemon.wait_for_event("peer secret changed ")

    assert copies(daemon.pid, current)
    wait_until(lambda: not copies(daemon.pid, retired), "the retired secret to be wiped")

    path = secret_file(current)
    daemon.reload(member_config(members[0], members, path, previous))
    secret_file(new_secret("next")).replace(path)
    daemon.wait_for_event("peer secret changed;")
    daemon.reload()
    assert copies(daemon.pid, retired) == 0
