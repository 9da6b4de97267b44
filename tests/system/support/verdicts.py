"""Has a daemon check a table of cases, each as a service of its own, and compares what it stores."""

import json
import re

from support.daemon import service
from support.waiting import PATIENCE

HEALTHY = ("healthy", None)


def unhealthy(reason):
    """A reason is a text, or a compiled pattern that must match all of it."""
    return ("unhealthy", reason)


def unknown(reason):
    """What a check that ends in an error leaves."""
    return ("unknown", reason)


def toml_table(options):
    pairs = (f"{key} = {json.dumps(value, default=str, ensure_ascii=False)}" for key, value in options.items())
    return "{" + ", ".join(pairs) + "}"


def checked(name, check, address, every=PATIENCE, **options):
    """A service in which one check decides. `every` is its interval and its time-out, in seconds."""
    period = f'"{int(every * 1000)}ms"'
    settings = f"interval = {period}\ntimeout = {period}\nrise = 1\nfall = 1\ncheck_options = {toml_table(options)}"
    return service(name, address, check=check, settings=settings)


def verdict(daemon, name):
    """The stored state and reason of the service's one backend, or None before its first check."""
    backends = daemon.backends(name)
    if not backends or not backends[0].get("checked_at"):
        return None
    return backends[0]["state"], backends[0].get("reason") or None


def matches(found, expected):
    state, reason = expected
    if isinstance(reason, re.Pattern):
        return bool(found and found[0] == state and reason.fullmatch(found[1] or ""))
    return found == expected


def wait_for_verdict(daemon, name, expected):
    daemon.wait_until(lambda: matches(verdict(daemon, name), expected), f"{name} to be {expected}")


def assert_verdicts(daemon, check, cases, preamble="", **start_options):
    """A case is (address, options, expected verdict)."""
    services = (checked(f"s{i}", check, address, **options) for i, (address, options, _) in enumerate(cases))
    daemon.start(preamble + "".join(services), **start_options)
    for i, (_, options, expected) in enumerate(cases):
        found = daemon.wait_until(lambda: verdict(daemon, f"s{i}"), f"a check with {options}")
        assert matches(found, expected), f"case {i} with {options}: {found}, not {expected}"
