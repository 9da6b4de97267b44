"""The time of day, as the store and peer messages hold it."""

import time


def now_ms():
    return time.time_ns() // 1_000_000
