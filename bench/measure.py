"""Measures what the daemon costs, each figure beside its floor in the same run. scripts/bench starts it."""

import argparse
import collections
import concurrent.futures
import contextlib
import json
import re
import resource
import signal
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path
from typing import NamedTuple

import lmdb
import support.daemon
from rig import ARENA_ALIGNMENT, LOOPBACK, PER_SERVICE, ZONE, Backends, cpu_seconds, resident_mib, resident_regions

from support.certificates import Authority
from support.daemon import Daemon, service
from support.ports import accepts_connections, free_port
from support.plugins import plugin as plugin_section
from support.programs import BUILD, GLANTH, GLANTH_CHECK, threads
from support.servers import running
from support.slow_mount import SlowMount

WARM_UP_SECONDS = 6
SECONDS = 8


class CheckCost(NamedTuple):
    cpu_us: float
    rate: float
    fewest: int
    mib: float
    transitions: int

    def __str__(self):
        pace = f"{self.rate:.0f}/s, each backend {self.fewest}+ times"
        return f"{self.cpu_us:5.1f} µs a check, {pace}, {self.mib:.1f} MiB"


def median_of(runs, measure):
    return sorted(measure() for _ in range(runs))[runs // 2]


def check_cost(kind, count, interval=None):
    """Of the daemon, or of the floor if there is no interval."""
    with Backends(kind, count) as backends:
        checker = backends.start_daemon(interval) if interval else backends.start_floor()
        time.sleep(WARM_UP_SECONDS)
        cpu, before, start = cpu_seconds(checker.pid), backends.checks(), time.monotonic()
        time.sleep(SECONDS)
        cpu, after, elapsed = cpu_seconds(checker.pid) - cpu, backends.checks(), time.monotonic() - start
        made = [new - old for old, new in zip(before, after)]
        transitions = checker.log().count('"to":"unhealthy"') if interval else 0
        return CheckCost(cpu * 1e6 / sum(made), sum(made) / elapsed, min(made), resident_mib(checker.pid), transitions)


def checks(runs):
    """10,000 backends at 1 s"""
    for kind in ("tcp", "http", "keep-alive"):
        if kind != "keep-alive":
            floor = median_of(runs, lambda: check_cost(kind, 10_000))
            print(f"{kind:11} floor  {floor}")
        cost = median_of(runs, lambda: check_cost(kind, 10_000, "1s"))
        print(f"{kind:11} glanth {cost}: {cost.cpu_us / floor.cpu_us:.2f} times the floor")


class Residence(NamedTuple):
    mib: float
    files: int
    heap: int
    arenas: list
    other: int

    def __str__(self):
        arenas = ", ".join(f"{size:,}" for size in self.arenas)
        parts = f"{self.files:,} of mapped files, {self.heap:,} of heap, arenas of {arenas}, {self.other:,} else"
        return f"{self.mib:.1f} MiB: in KiB, {parts}"


def residence(count):
    """Where the resident memory of the daemon with `count` tcp backends at 1 s is, once it has settled."""
    with Backends("tcp", count) as backends:
        daemon = backends.start_daemon("1s")
        time.sleep(WARM_UP_SECONDS)
        regions, mib = resident_regions(daemon.pid), resident_mib(daemon.pid)
    anonymous = [(start, size) for start, name, size in regions if not name]
    # Those of threads that have allocated little are counted with the stacks.
    arenas = sorted((size for start, size in anonymous if start % ARENA_ALIGNMENT == 0 and size >= 256), reverse=True)
    return Residence(
        mib,
        files=sum(size for _, name, size in regions if name.startswith("/")),
        heap=sum(size for _, name, size in regions if name == "[heap]"),
        arenas=arenas,
        other=sum(size for _, size in anonymous) - sum(arenas))


def memory(runs):
    """Where the resident memory of 10,000 tcp backends at 1 s is"""
    print(median_of(runs, lambda: residence(10_000)))


TLS_SECONDS = 20
STALE_MS = 3000


class TlsSchedule(NamedTuple):
    tls_share: float
    plain_share: float
    heartbeat_ms: float
    unturned: int
    transitions: int

    def __str__(self):
        shares = f"{self.tls_share:.0%} of the TLS checks and {self.plain_share:.0%} of the plain ones on schedule"
        heartbeat = f"the heartbeat at most {self.heartbeat_ms:.0f} ms old"
        return f"{shares}, {heartbeat}, {self.unturned} loops not turning, {self.transitions} false transitions"


def on_schedule(backends, before, elapsed):
    """The share of the checks that an interval of 2 s asks for that were made."""
    return (sum(backends.checks()) - before) * 2 / (backends.count * elapsed)


def tls_schedule(count):
    """Of `count` TLS backends at 2 s, beside 10 plain ones."""
    with Backends("tcp", 10, prefix="plain") as plain, Backends("tls", count) as tls:
        daemon = plain.start_daemon("2s", tls.services())
        daemon.wait_until(lambda: all(tls.checks()), "every TLS backend to be checked")
        time.sleep(WARM_UP_SECONDS)
        before, start = (sum(tls.checks()), sum(plain.checks())), time.monotonic()
        oldest = oldest_heartbeat(daemon, TLS_SECONDS)
        elapsed = time.monotonic() - start
        shares = on_schedule(tls, before[0], elapsed), on_schedule(plain, before[1], elapsed)
        log = daemon.log()
        return TlsSchedule(*shares, oldest, log.count("has not turned"), log.count('"to":"unhealthy"'))


def oldest_heartbeat(daemon, seconds):
    """In ms, over that many seconds from now."""
    oldest, end = 0, time.monotonic() + seconds
    with store_of(daemon) as read:
        while time.monotonic() < end:
            oldest = max(oldest, millis_now() - int(read("meta/heartbeat")))
            time.sleep(0.01)
    return oldest


def tls_reload(count):
    """The oldest heartbeat in ms over the 10 s after a reload that adds `count` TLS backends to 10 plain ones."""
    with Backends("tcp", 10, prefix="plain") as plain, Backends("tls", count) as tls:
        daemon = plain.start_daemon("2s")
        time.sleep(WARM_UP_SECONDS)
        daemon.reload(daemon.config_path.read_text() + tls.services())
        return oldest_heartbeat(daemon, 10)


def scale(runs):
    """50,000 backends at 2 s, beside 10,000 at 1 s; 2,000 and 5,000 TLS backends at 2 s"""
    for kind in ("tcp", "http"):
        small = median_of(runs, lambda: check_cost(kind, 10_000, "1s"))
        large = median_of(runs, lambda: check_cost(kind, 50_000, "2s"))
        ratio = large.cpu_us / small.cpu_us
        print(f"{kind:5} {large}, {large.transitions} false transitions: {ratio:.2f} times the cost")
    for count in (2_000, 5_000):
        schedule = median_of(runs, lambda: tls_schedule(count))
        print(f"tls {count:,}: {schedule}")
        if schedule.heartbeat_ms > STALE_MS:
            print("  the store went stale")
    reloaded = median_of(runs, lambda: tls_reload(2_000))
    print(f"a reload adding 2,000 TLS backends: the heartbeat at most {reloaded:.0f} ms old")


def dns_table(port):
    return f'[dns]\nlisten = ["127.0.0.1:{port}"]\nzone = "{ZONE}"\nrate_limit = 0\n'


def dnsperf(port, names, seconds, *more):
    """The answers, and the queries that were lost."""
    command = ["dnsperf", "-s", "127.0.0.1", "-p", port, "-l", seconds, "-T", 2, "-c", 64, "-q", 200, "-t", 1, *more]
    queries = "".join(f"{name} A\n" for name in names)
    with open(BUILD / "bench" / "queries", "w", encoding="ascii") as file:
        file.write(queries)
    report = subprocess.run([*map(str, command), "-d", file.name], capture_output=True, text=True, check=True).stdout
    return [int(re.search(rf"Queries {what}:\s+(\d+)", report)[1]) for what in ("completed", "lost")]


def answer_cost(pid, port, names):
    """Microseconds for an answer, and answers a second."""
    dnsperf(port, names, 1)
    cpu = cpu_seconds(pid)
    answered, _ = dnsperf(port, names, SECONDS)
    return (cpu_seconds(pid) - cpu) * 1e6 / answered, answered / SECONDS


def dns(runs):
    """A queries over UDP, as fast as dnsperf can ask"""
    port = free_port()
    with Backends("tcp", 1000) as backends:
        with running([LOOPBACK, "echo", port, 4], lambda: True) as echo:
            floor_us, floor_rate = median_of(runs, lambda: answer_cost(echo.pid, port, backends.names))
        print(f"floor    {floor_us:.2f} µs an answer, {floor_rate:.0f}/s")
        daemon = backends.start_daemon("1h", dns_table(port))
        for label, names in (("glanth", backends.names), ("NXDOMAIN", [f"no-{name}" for name in backends.names])):
            us, rate = median_of(runs, lambda: answer_cost(daemon.pid, port, names))
            ratios = f"{us / floor_us:.2f} and {rate / floor_rate:.2f}"
            print(f"{label:8} {us:.2f} µs an answer, {rate:.0f}/s: {ratios} times the floor")


@contextlib.contextmanager
def store_of(daemon):
    """Gives a function that reads one key."""
    with lmdb.open(str(daemon.store_path), subdir=False, readonly=True, map_size=1 << 30) as environment:

        def read(key):
            with environment.begin() as transaction:
                return transaction.get(key.encode())

        yield read


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics") as page:
        return page.read().decode()


def millis_now():
    return time.time_ns() / 1e6


def busy(_runs):
    """DNS at half its top rate, during 10,000 checks a second and a scrape and a reload every two seconds"""
    port, metrics_port = free_port(), free_port()
    with Backends("tcp", 10_000) as backends, concurrent.futures.ThreadPoolExecutor() as background:
        daemon = backends.start_daemon("1s", dns_table(port) + f'[metrics]\nlisten = ["127.0.0.1:{metrics_port}"]')
        time.sleep(WARM_UP_SECONDS)
        rate = int(answer_cost(daemon.pid, port, backends.names)[1] / 2)
        before, start = sum(backends.checks()), time.monotonic()
        asking = background.submit(dnsperf, port, backends.names, 20, "-Q", rate)

        def disturb():
            while not asking.done():
                daemon.process.send_signal(signal.SIGHUP)
                scrape(metrics_port)
                time.sleep(2)

        disturbing = background.submit(disturb)
        oldest = 0
        with store_of(daemon) as read:
            while not disturbing.done():
                oldest = max(oldest, millis_now() - int(read("meta/heartbeat")))
                time.sleep(0.01)
        disturbing.result()
        answered, lost = asking.result()
        check_rate = (sum(backends.checks()) - before) / (time.monotonic() - start)
        print(f"{lost} of {answered + lost} queries lost at {rate}/s")
        print(f"{check_rate:.0f} checks/s, the heartbeat at most {oldest:.0f} ms old")


def change(_runs):
    """From a change of state until a reader of the store sees it, beside 10,000 backends at 1 s"""
    port = free_port()
    settings = 'interval = "100ms"\ntimeout = "100ms"\nrise = 1\nfall = 1'
    flapping = service("flapping", f"127.0.0.1:{port}", settings=settings)
    delays = []
    with Backends("tcp", 10_000) as backends, store_of(backends.start_daemon("1s", flapping)) as read:
        time.sleep(WARM_UP_SECONDS)

        def delay_until(state):
            while (last := next(iter(json.loads(read("hist/flapping"))["backends"].values()))[-1])["to"] != state:
                time.sleep(0.0002)
            return millis_now() - last["at"]

        for _ in range(150):
            with socket.create_server(("127.0.0.1", port)):
                delays.append(delay_until("healthy"))
            delays.append(delay_until("unhealthy"))
    cuts = statistics.quantiles(delays, n=100)
    print(f"{len(delays)} changes: median {cuts[49]:.1f} ms, 99% within {cuts[98]:.1f} ms, worst {max(delays):.1f} ms")


PLUGIN_CHECKS = 30_000
PLUGIN_SECONDS = 60
PLUGIN_TROUBLE = ("stopped answering", "busy", "unavailable")


def plugin_checks(metrics_port):
    """Of the plugin's service, by result."""
    pattern = r'^glanth_backend_checks_total{service="r",.*result="(\w+)".*} (\d+)'
    counts = {}
    for result, count in re.findall(pattern, scrape(metrics_port), re.M):
        counts[result] = counts.get(result, 0) + int(count)
    return counts


def stored_reasons(daemon, seconds):
    """How often each reason was stored for the plugin's service over `seconds`, one count for each backend's check
    that a commit wrote. A commit at each heartbeat shows most checks, but not those that a later one replaced. The
    checks that the first read finds were made before the window, and only mark where each backend stands."""
    reasons, last = collections.Counter(), None
    end = time.monotonic() + seconds
    with store_of(daemon) as read:
        while time.monotonic() < end:
            backends = json.loads(read("svc/r"))["backends"]
            if last is not None:
                reasons.update(b["reason"] for b in backends if last.get(b["id"]) != b["checked_at"])
            last = {backend["id"]: backend["checked_at"] for backend in backends}
            time.sleep(0.25)
    return reasons


def plugin(_runs):
    """30,000 redis checks a second through one glanth-check, on a closed port, held for a minute, beside as many tcp
    checks a second"""
    tcp = check_cost("tcp", PLUGIN_CHECKS, "1s")
    print(f"tcp    {tcp}")
    metrics_port, closed = free_port(), free_port()
    backends = [f"127.2.{i // 250}.{i % 250 + 1}:{closed}" for i in range(PLUGIN_CHECKS)]
    config = f'[plugins.redis]\ncommand = ["{GLANTH_CHECK}", "redis"]\n' + service("r", *backends, check="redis")
    with Backends("tcp", 10) as rest:
        daemon = rest.start_daemon("1s", config + f'[metrics]\nlisten = ["127.0.0.1:{metrics_port}"]')
        tool = int(re.search(r"pid (\d+)", daemon.messages("plugin redis started")[0])[1])
        time.sleep(WARM_UP_SECONDS)
        before, cpu, start = plugin_checks(metrics_port), (cpu_seconds(daemon.pid), cpu_seconds(tool)), time.monotonic()
        reasons = stored_reasons(daemon, PLUGIN_SECONDS)
        after, elapsed = plugin_checks(metrics_port), time.monotonic() - start
        glanth, tool_cpu = cpu_seconds(daemon.pid) - cpu[0], cpu_seconds(tool) - cpu[1]
        made = {result: after.get(result, 0) - before.get(result, 0) for result in after}
        checks = sum(made.values())
        log = daemon.log()
    each = f"{glanth * 1e6 / checks:.1f} µs in glanth and {tool_cpu * 1e6 / checks:.1f} µs in glanth-check"
    ratios = f"{glanth * 1e6 / checks / tcp.cpu_us:.2f} and {tool_cpu * 1e6 / checks / tcp.cpu_us:.2f}"
    print(f"plugin {checks / elapsed:.0f} checks/s over {elapsed:.0f} s, {made}, {each} a check")
    print(f"       {ratios} times a tcp check")
    print(f"stored reasons of {sum(reasons.values())} checks: {dict(reasons.most_common())}")
    troubled = [line for line in log.splitlines() if any(text in line for text in PLUGIN_TROUBLE)]
    print(f"in the log: {', '.join(f'{log.count(text)} {text!r}' for text in PLUGIN_TROUBLE)}", *troubled[:5], sep="\n")
    if troubled or any(text in str(reason) for reason in reasons for text in PLUGIN_TROUBLE):
        raise SystemExit("the plugin did not keep up: it stopped answering, or checks found it busy or unavailable")


EXEC_PERIOD = 0.2
EXEC_PROGRAM = "#!/bin/sh\nexit 0\n"


def checks_by_result(metrics_port):
    """Of every service."""
    counts = collections.Counter()
    pattern = r'^glanth_backend_checks_total{.*result="(\w+)".*} (\d+)'
    for result, count in re.findall(pattern, scrape(metrics_port), re.M):
        counts[result] += int(count)
    return counts


def spawn_floor(program, thread_count):
    """Starts a second."""
    command = [LOOPBACK, "spawn", program, thread_count, SECONDS]
    return float(subprocess.run(list(map(str, command)), capture_output=True, text=True, check=True).stdout)


class ExecCost(NamedTuple):
    up: float
    down: float
    errors: float
    made: float
    transitions: int
    threads: int

    def __str__(self):
        counts = f"{self.up:.0f} up, {self.down:.0f} down and {self.errors:.0f} errors a second"
        return f"{counts}, {self.made:.0%} of those due, {self.transitions} false transitions, {self.threads} threads"


def exec_cost(programs, count):
    """Of `count` backends spread evenly over the programs. A check that is late is a down, "timeout"."""
    metrics_port = free_port()
    period = f'"{int(EXEC_PERIOD * 1000)}ms"'
    settings = f"interval = {period}\ntimeout = {period}\nrise = 1\nfall = 1\n"
    config = f'[metrics]\nlisten = ["127.0.0.1:{metrics_port}"]\n'
    for number in range(count // PER_SERVICE):
        options = f"check_options = {{ command = [{json.dumps(str(programs[number % len(programs)]))}] }}"
        addresses = [f"127.1.{number}.{i + 1}:80" for i in range(PER_SERVICE)]
        config += service(f"e{number}", *addresses, check="exec", settings=settings + options)
    with tempfile.TemporaryDirectory(prefix="glanth-bench-") as folder, Daemon(Path(folder)) as daemon:
        daemon.launch(config)
        time.sleep(WARM_UP_SECONDS)
        before, start = checks_by_result(metrics_port), time.monotonic()
        time.sleep(SECONDS)
        after, elapsed = checks_by_result(metrics_port), time.monotonic() - start
        rate = {result: (after[result] - before[result]) / elapsed for result in ("up", "down", "error")}
        made = sum(rate.values()) * EXEC_PERIOD / count
        transitions = daemon.log().count('"to":"unhealthy"')
        return ExecCost(rate["up"], rate["down"], rate["error"], made, transitions, threads(daemon.pid))


EXEC_BACKENDS = (1_200, 1_600)


@contextlib.contextmanager
def daemon_of(build):
    """Starts the daemon of another build while it lasts, as the one before a change."""
    if build is None:
        yield
        return
    kept, support.daemon.GLANTH = support.daemon.GLANTH, Path(build) / "bin" / "glanth"
    try:
        yield
    finally:
        support.daemon.GLANTH = kept


def exec(runs, beside=None):  # Only the benchmark's name hides the built-in here.
    """Exec checks of one program at 200 ms with a 200 ms time-out and rise = fall = 1, and of eight programs: as
    many a second as a bare posix_spawn of the same program reaches on 4 threads, beside it, then 1,200 and 1,600
    backends, past what the machine can start; with --beside, each run beside one of that build"""
    with tempfile.TemporaryDirectory(prefix="glanth-bench-") as folder:
        programs = [Path(folder) / f"probe{number}" for number in range(8)]
        for program in programs:
            program.write_text(EXEC_PROGRAM)
            program.chmod(0o755)
        one, four = (median_of(runs, lambda count=count: spawn_floor(programs[0], count)) for count in (1, 4))
        print(f"floor       {one:.0f} starts a second on 1 thread, {four:.0f} on 4")
        as_many = max(PER_SERVICE, int(four * EXEC_PERIOD) // PER_SERVICE * PER_SERVICE)
        for count in (as_many, *EXEC_BACKENDS):
            print(f"{count} backends, {count / EXEC_PERIOD:.0f} checks a second")
            for label, used in (("one program", programs[:1]), ("eight", programs)):
                for run in range(runs):
                    cost = exec_cost(used, count)
                    line = f"{label:11} {cost}: {cost.up / four:.2f} times the floor on 4 threads"
                    if beside:
                        with daemon_of(beside):
                            before = exec_cost(used, count)
                        line += f"; the build beside {before.up / four:.2f}, this {cost.up / max(before.up, 1):.2f} times it"
                    print(line, flush=True)


def benchmark_medians(program, runs, field):
    """Runs one of the Google Benchmark programs, and gives the median of `field` for a benchmark's name."""
    command = [BUILD / "bench" / program, f"--benchmark_repetitions={runs}", "--benchmark_format=json"]
    rows = json.loads(subprocess.run(command, capture_output=True, check=True).stdout)["benchmarks"]
    return lambda name: statistics.median(row[field] for row in rows if row["name"] == name)


def lookup(runs):
    """A lookup through libglanth, beside a bare read transaction"""
    rate = benchmark_medians("lookup_bench", runs, "items_per_second")

    bare = rate("bare_transaction")
    one, four = (rate(f"round_robin/real_time/threads:{count}") for count in (1, 4))
    print(f"{1e9 / one:.0f} ns, {bare / one:.2f} times the bare {1e9 / bare:.0f} ns")
    print(f"four threads reach {four / one:.2f} times the rate of one")
    print(f"a fresh read transaction alone takes {1e9 / rate('fresh_transaction'):.0f} ns")


def ca_file(runs):
    """Parsing a CA file of 8,000 certificates, beside one of 1,000"""
    cost = benchmark_medians("ca_file_bench", runs, "cpu_time")
    small, large = cost("parse_ca_file/1000"), cost("parse_ca_file/8000")
    print(f"{small:.0f} ms and {large:.0f} ms: {large / small:.2f} times the cost")


LOOKED_AT = {
    "tcp ca_file": lambda write, ca: ("tcp", {"tls": True, "ca_file": str(write(ca, 0o644))}),
    "https ca_file": lambda write, ca: ("http", {"scheme": "https", "ca_file": str(write(ca, 0o644))}),
    "command": lambda write, _: ("exec", {"command": [str(write("#!/bin/sh\n", 0o755))]}),
    "password_file": lambda write, _: ("redis", {"password_file": str(write("shared\n", 0o600))}),
}


# The FUSE library answers at most ten calls of one mount at once, which would make the mount the limit.
MOUNTS = 20


def check_config_seconds(folder, counts, delay):
    """Of `check-config`, with so many files of each kind of LOOKED_AT, each of whose stats takes `delay` s more;
    and what a stat of each file, all at once, takes."""
    with contextlib.ExitStack() as stack:
        mounts = [stack.enter_context(SlowMount(Path(tempfile.mkdtemp(dir=folder)))) for _ in range(MOUNTS)]
        ca = Authority(Path(tempfile.mkdtemp(dir=folder))).ca_file.read_bytes()
        config = f'[store]\npath = "{folder}/store"\n' + plugin_section("redis", [GLANTH_CHECK, "redis"])
        files = []
        for kind, count in counts.items():
            for i in range(count):
                mount = mounts[len(files) % MOUNTS]
                # A folder for each, as the mount answers the lookups of one folder one at a time.
                name = f"{kind.replace(' ', '-').replace('_', '-')}-{i}/file"
                check, options = LOOKED_AT[kind](
                    lambda content, mode, name=name, mount=mount: mount.write(name, content, mode), ca)
                pairs = ", ".join(f"{key} = {json.dumps(value)}" for key, value in options.items())
                config += service(name.split("/")[0], "127.0.0.1:9", check=check,
                                  settings=f"check_options = {{ {pairs} }}")
                if delay:
                    mount.slow("getattr", name, delay)
                files.append(mount / name)
        path = Path(folder) / "glanth.toml"
        path.write_text(config)
        began = time.monotonic()
        done = subprocess.run([GLANTH, "--config", path, "check-config"], capture_output=True, check=False)
        took = time.monotonic() - began
        # The floor: one stat of each file, all at once, which is what the mount itself can answer.
        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(len(files)) as stats:
            list(stats.map(lambda file: file.stat(), files))
        floor = time.monotonic() - began
        return f"{took:5.2f} s" + ("" if done.returncode == 0 else f" (status {done.returncode})"), floor


def loads(_runs):
    """check-config with files on a mount where each stat of them takes 0.5 s more, beside local ones; and 300
    password files whose stats take 15 ms, as on a file system that is slow but answers"""
    with tempfile.TemporaryDirectory(prefix="glanth-bench-") as folder:
        cases = [(f"20 {kind}s", {kind: 20}, 0.5) for kind in LOOKED_AT]
        cases.append(("100 of each", {kind: 100 for kind in LOOKED_AT}, 0.5))
        cases.append(("300 password_files", {"password_file": 300}, 0.015))
        for label, counts, delay in cases:
            (slow, floor), (local, _) = (check_config_seconds(folder, counts, each) for each in (delay, 0))
            print(f"{label:20} {slow} slow (a stat of each at once: {floor:4.2f} s), {local} local")


def pool(runs):
    """300 reads of 0, 5, 10 and 19 ms given at once to a new pool of the file threads"""
    took = benchmark_medians("blocking_pool_bench", runs, "real_time")
    fast, five, ten, nineteen = (took(f"slow_reads/{each}/iterations:5/real_time") for each in (0, 5, 10, 19))
    print(f"{fast:.1f} ms for reads that take no time, {five:.0f} ms for those of 5 ms, {ten:.0f} ms for 10 ms, "
          f"{nineteen:.0f} ms for 19 ms")


def main():
    works = (checks, memory, scale, dns, busy, change, plugin, lookup, ca_file, exec, loads, pool)
    known = {work.__name__: work for work in works}
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("names", nargs="*", metavar="name", help=f"of {', '.join(known)}; default: all")
    parser.add_argument("--runs", type=int, default=1, help="show the median of this many")
    parser.add_argument("--beside", metavar="BUILD", help="a build folder to measure beside, run by run (exec)")
    arguments = parser.parse_args()
    if unknown := set(arguments.names) - set(known):
        parser.error(f"no benchmark is named {unknown.pop()}")

    _, most_files = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most_files, most_files))
    for name in arguments.names or known:
        print(f"\n{name}: {known[name].__doc__}")
        if arguments.beside and name == "exec":
            known[name](arguments.runs, arguments.beside)
        else:
            known[name](arguments.runs)


if __name__ == "__main__":
    main()
