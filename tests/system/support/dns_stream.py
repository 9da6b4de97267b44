"""DNS messages as they are sent over TCP, each after its length."""

import struct

from support.scripted import read_exactly


def framed(message):
    return struct.pack("!H", len(message)) + message


def read_framed(connection):
    return read_exactly(connection, struct.unpack("!H", read_exactly(connection, 2))[0])
