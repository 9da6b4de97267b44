"""As much of a MongoDB server as hello and a SCRAM-SHA-256 login take. Debian packages no real one."""

import base64
import hashlib
import hmac
import os
import struct

import bson

from support.scripted import read_exactly

OP_REPLY, OP_QUERY, OP_MSG = 1, 2004, 2013

USER, PASSWORD, DATABASE = "a=b,c", "pencil ~", "staff"
REFUSAL = {"ok": 0.0, "code": 18, "codeName": "AuthenticationFailed", "errmsg": "Authentication failed."}


def read_request(connection):
    """The request's id, its operation, and its command."""
    size, request_id, _, operation = struct.unpack("<iiii", read_exactly(connection, 16))
    body = read_exactly(connection, size - 16)
    offset = body.index(b"\0", 4) + 9 if operation == OP_QUERY else 5
    return request_id, operation, bson.decode(body[offset:])


def message(response_to, body, operation=OP_MSG):
    return struct.pack("<iiii", 16 + len(body), 1, response_to, operation) + body


class MongoServer:
    """A handler for TcpServer. `amend` may change each reply; `commands` holds what was asked."""

    def __init__(self, hello=None, skips_empty_exchange=True, amend=lambda command, reply: reply):
        self.commands = []
        self._hello = {"isWritablePrimary": True} if hello is None else hello
        self._skips_empty_exchange = skips_empty_exchange
        self._amend = amend

    def __call__(self, connection):
        login = None
        while True:
            request_id, operation, command = read_request(connection)
            self.commands.append(command)
            if "saslStart" in command:
                reply = next(login := self._login(command))
            elif "saslContinue" in command:
                reply = login.send(command)
            else:
                reply = {"ok": 1.0, "ismaster": True, "minWireVersion": 0, "maxWireVersion": 9, **self._hello}
            document = bson.encode(self._amend(command, reply))
            # A driver makes its first request in the old format.
            if operation == OP_QUERY:
                connection.sendall(message(request_id, struct.pack("<iqii", 0, 0, 0, 1) + document, OP_REPLY))
            else:
                connection.sendall(message(request_id, bytes(5) + document))

    def _login(self, start):
        def step(payload, done):
            return {"ok": 1.0, "conversationId": 1, "payload": payload.encode(), "done": done}

        client_first = start["payload"].decode().removeprefix("n,,")
        name, client_nonce = (attribute[2:] for attribute in client_first.split(","))
        known = (USER.replace("=", "=3D").replace(",", "=2C"), DATABASE, "SCRAM-SHA-256")
        if (name, start["$db"], start["mechanism"]) != known:
            yield REFUSAL

        salt, nonce = os.urandom(16), client_nonce + os.urandom(8).hex()
        server_first = f"r={nonce},s={base64.b64encode(salt).decode()},i=4096"
        final = yield step(server_first, False)

        salted = hashlib.pbkdf2_hmac("sha256", PASSWORD.encode(), salt, 4096)
        transcript = f"{client_first},{server_first},c=biws,r={nonce}".encode()
        client_key, server_key = (hmac.digest(salted, label, "sha256") for label in (b"Client Key", b"Server Key"))
        signature = hmac.digest(hashlib.sha256(client_key).digest(), transcript, "sha256")
        proof = base64.b64encode(bytes(a ^ b for a, b in zip(client_key, signature))).decode()
        if final["payload"].decode() != f"c=biws,r={nonce},p={proof}":
            yield REFUSAL

        verifier = base64.b64encode(hmac.digest(server_key, transcript, "sha256")).decode()
        yield step(f"v={verifier}", self._skips_empty_exchange)
        yield step("", True)
