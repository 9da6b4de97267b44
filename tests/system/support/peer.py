"""A member of a peer group written from docs/peer-protocol.md alone, and the configuration of real members."""

import contextlib
import hmac
import itertools
import json
import os
import socket
import threading
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.hashes import SHA256
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from nacl import bindings

from support.clock import now_ms
from support.ports import free_port
from support.waiting import wait_until

SITE = "lab"
SECRET = b"the secret that every member starts with"


def member_addresses(count):
    port = free_port()
    return [f"127.0.0.{number}:{port}" for number in range(1, count + 1)]


def member_config(listen, members, secret_file, settings=""):
    """The beginning of a configuration: further tables may follow it."""
    keys = f'listen = "{listen}"\nmembers = {json.dumps(members)}\nsecret_file = "{secret_file}"'
    return f'site = "{SITE}"\n[peers]\n{keys}\n{settings}\n'


def wait_for_live_members(daemon, *live):
    """Waits until the daemon's store says this of the other members, in the order of its configuration."""
    def flags():
        return [member["live"] for member in daemon.record("meta/peers")["members"]]

    daemon.wait_until(lambda: flags() == list(live), f"the members' liveness to be {live}")


def wait_for_whole_group(daemons):
    for daemon in daemons:
        wait_for_live_members(daemon, *[True] * (len(daemons) - 1))


def assigned_checkers(daemon):
    return json.loads(daemon.run("status", "--json").stdout)["assigned_checkers"][0]["checkers"]


def _key(secret, info):
    return HKDF(SHA256(), length=32, salt=b"glanth-peer", info=info).derive(secret)


def seal(magic, payload, secret, sender, counter):
    if magic == b"GQP1":
        return magic + hmac.digest(secret, magic + payload, "sha256") + payload
    if magic == b"GQP2":
        nonce, key = os.urandom(12), _key(secret, b"GQP2 chacha20-poly1305")
        return magic + nonce + ChaCha20Poly1305(key).encrypt(nonce, payload, magic)
    if magic == b"GQP3":
        nonce, key = os.urandom(24), _key(secret, b"GQP3 xchacha20-poly1305")
        return magic + nonce + bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(payload, magic, nonce, key)
    header = magic + sender + counter.to_bytes(8, "big")
    key = _key(secret, b"GQP4 aes-256-gcm" + sender)
    return header + AESGCM(key).encrypt(bytes(4) + header[12:], payload, header)


def unseal(frame, secret):
    magic = frame[:4]
    if magic == b"GQP1":
        assert frame[4:36] == hmac.digest(secret, magic + frame[36:], "sha256")
        return frame[36:]
    if magic == b"GQP2":
        return ChaCha20Poly1305(_key(secret, b"GQP2 chacha20-poly1305")).decrypt(frame[4:16], frame[16:], magic)
    if magic == b"GQP3":
        key = _key(secret, b"GQP3 xchacha20-poly1305")
        return bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(frame[28:], magic, frame[4:28], key)
    assert magic == b"GQP4"
    key = _key(secret, b"GQP4 aes-256-gcm" + frame[4:12])
    return AESGCM(key).decrypt(bytes(4) + frame[12:20], frame[20:], frame[:20])


def _endpoint(address):
    host, _, port = address.rpartition(":")
    return host, int(port)


class Peer:
    """Speaks to one daemon, and keeps the frames that it gets."""

    def __init__(self, address, daemon_address):
        self.address = address
        self.frames = []
        self._daemon = _endpoint(daemon_address)
        self._boot = os.urandom(8)
        self._numbers = itertools.count(1)
        self._repeated = None
        self._stopped = threading.Event()
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(_endpoint(address))
        self._socket.settimeout(0.1)
        self._thread = threading.Thread(target=self._serve)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stopped.set()
        self._thread.join()
        self._socket.close()

    def frame(self, magic=b"GQP3", secret=SECRET, size=None, **fields):
        """A heartbeat, unless the fields say otherwise; padded with white space to `size` if that is given."""
        seq = next(self._numbers)
        common = {"from": self.address, "site": SITE, "boot": self._boot.hex(), "seq": seq}
        message = common | {"ts": now_ms(), "kind": "heartbeat"} | fields
        room = size - len(seal(magic, b"", secret, self._boot, seq)) if size else 0
        return seal(magic, json.dumps(message).encode().ljust(room), secret, self._boot, seq)

    def send(self, datagram):
        self._socket.sendto(datagram, self._daemon)

    def keep_sending(self, **options):
        """Sends such a frame several times a second, in place of those that it sent so far."""
        self._repeated = options

    def messages(self, secret=SECRET, **fields):
        messages = [json.loads(unseal(frame, secret)) for frame in list(self.frames)]
        return [message for message in messages if fields.items() <= message.items()]

    def wait_for_message(self, **fields):
        return wait_until(lambda: self.messages(**fields), f"a message with {fields}")[0]

    def _serve(self):
        due = 0
        while not self._stopped.is_set():
            with contextlib.suppress(TimeoutError):
                self.frames.append(self._socket.recv(65535))
            if self._repeated is not None and time.monotonic() >= due:
                self.send(self.frame(**self._repeated))
                due = time.monotonic() + 0.2
