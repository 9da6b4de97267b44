"""Servers that do what a test's function says, and the steps of a conversation on a socket."""

import contextlib
import select
import socket
import struct
import threading

from support.ports import free_port
from support.waiting import PATIENCE


class _Server:
    def __init__(self, kind, host, port):
        self.host = host
        self.port = port or free_port()
        self.address = f"[{host}]:{self.port}" if ":" in host else f"{host}:{self.port}"
        self._socket = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, kind)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind((host, self.port))
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        """Frees the port. Connections that were accepted go on."""
        with contextlib.suppress(OSError):
            self._socket.shutdown(socket.SHUT_RDWR)
        self._thread.join()
        self._socket.close()


class TcpServer(_Server):
    """Calls `handle(connection)` on a thread for each connection, under TLS if given a context."""

    def __init__(self, handle=lambda connection: None, tls=None, host="127.0.0.1", port=None):
        super().__init__(socket.SOCK_STREAM, host, port)
        self.accepted = 0
        self._handle = handle
        self._tls = tls
        self._socket.listen(socket.SOMAXCONN)

    def _serve(self):
        with contextlib.suppress(OSError):
            while True:
                connection, _ = self._socket.accept()
                self.accepted += 1
                threading.Thread(target=self._converse, args=(connection,), daemon=True).start()

    def _converse(self, connection):
        connection.settimeout(PATIENCE)
        with contextlib.suppress(OSError, EOFError), connection:
            with self._tls.wrap_socket(connection, server_side=True) if self._tls else connection as stream:
                self._handle(stream)


class UdpServer(_Server):
    """Sends back every datagram that `answer(request)` yields, and keeps the requests."""

    def __init__(self, answer=lambda request: (), host="127.0.0.1", port=None):
        super().__init__(socket.SOCK_DGRAM, host, port)
        self.requests = []
        self._answer = answer

    def _serve(self):
        with contextlib.suppress(OSError):
            while (received := self._socket.recvfrom(65535))[1]:
                request, sender = received
                self.requests.append(request)
                for reply in self._answer(request):
                    self._socket.sendto(reply, sender)


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        if not (chunk := connection.recv(size - len(data))):
            raise EOFError
        data += chunk
    return data


def read_until(connection, ending):
    """Reads no further than the ending, and includes it."""
    data = b""
    while not data.endswith(ending):
        data += read_exactly(connection, 1)
    return data


def read_to_end(connection):
    return connection.makefile("rb").read()


def stay_silent(connection):
    """Reads and says nothing until the other side closes."""
    while connection.recv(65536):
        pass


def reset_on_close(connection):
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def closed_after_a_byte(connections):
    """Sends a byte on each, as a slow client would, and counts those that the server has closed."""
    for connection in connections:
        with contextlib.suppress(OSError):
            connection.send(b"\xff")
    return len(select.select(connections, [], [], 0)[0])
