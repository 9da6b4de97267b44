"""The time of day, as the store and peer messages hold it."""

import time


def now_ms():
    return time.time_ns() // 1_000_000


def log_timestamp():
    """Now, as the daemon's log writes the time of an event, so that the two compare as texts."""
    micros = time.time_ns() // 1000
    seconds, fraction = divmod(micros, 1_000_000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + f".{fraction:06}Z"
