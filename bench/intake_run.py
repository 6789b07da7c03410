"""End-to-end intake run through the local workspace, against the file-system floor.

For N landed files (default 1,000 and 10,000) it runs one intake with
validation off, then one with validation on (size, created time, file type),
and prints files per second, the time per file, and the ratio to the floor:
bench/fs_floor.cpp doing only the file-system work (list, stat, create the
hour folder, rename) on the same number of files. Each run is the default
run, full output included (written to /dev/null). Two ratios: wall clock,
and process CPU (user and system time of all the process's threads), which a
shared, loaded machine disturbs far less. Each figure is the best of REPEATS
runs (the machine's noise only ever adds time), the floor and the runs taken
in turn, so that a machine whose speed drifts slows them alike. Targets: CPU
at most 12x the floor's with validation on, at most 5x with it off.

Then the peak memory of a run: the peak resident set (ru_maxrss) of a fresh
process that runs --rss files (default 20,000; 0 skips it) with validation on,
less that of the same process with one file, per file; and the same at half
the files, to show it grows linearly (target: at most 3 KB per file). Then it
profiles one run with validation on: the callees with the most own time, the
same time summed by area, and how many characters the run printed.

The process CPU includes the stand-ins' own work: the metadata database's
procedures in SQLite and Python, dbutils.fs, the JDBC objects, the token
issuer. On a cluster that work is done by the database server, cloud
storage and the JVM, not by the run's process. So each run also reports the
package's CPU: process CPU less the CPU the stand-ins spent (see
StandInClock: each call into a stand-in timed with the calling thread's CPU
clock), and its ratio to the floor. The targets apply to both.

The C++ run's own time is what cProfile books on the built-in method itself:
its loops, and every call it makes straight into C (building the texts it
prints, repr of the lists it prints, writing them) -- work the run does on a
cluster too. cProfile inflates the Python-level areas somewhat.

Run:  . scripts/env.sh && python bench/intake_run.py [--rss FILES] [N ...]
"""

import contextlib
import cProfile
import functools
import io
import os
import pstats
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from pathlib import Path
from typing import NamedTuple

from local_workspace import create_workspace
from local_workspace.services import fs, identity, jvm, secret_store
from local_workspace.database import jdbc
from my_package.intake import IntakeRun

ROOT = Path(__file__).resolve().parents[1]
FNT_ID = 1
BATCH_SIZE = 500
REPEATS = 5

# Areas of the profile, by (file name, function name) of a profile entry; the first that matches counts.
# Time of an entry outside them (a built-in such as isinstance, a standard-library function) goes to the
# areas of its callers, in proportion to the time each caller spent in it.
OTHER = "other (interpreter, standard library)"
AREAS = (
    ("C++ run's own work (loops, printing, repr)", lambda f, n: n.startswith("<built-in method my_package.")),
    ("SQLite (statements, commits)", lambda f, n: "sqlite3" in n),
    ("file-system calls", lambda f, n: "posix." in n),
    ("JSON (the run's and the procedures')", lambda f, n: "/json/" in f or "_json" in n),
    ("local workspace, Python", lambda f, n: "/local_workspace/" in f),
)


def config(catalog, validation):
    attributes = []
    if validation:
        attributes = [
            {"name": "size", "datatype": "int", "validation_type": "gt_0"},
            {"name": "createdtime", "datatype": "datetime", "validation_type": "within_5_days"},
            {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
        ]
    return {
        "catalog": catalog,  # and the standard layer folders (no "layers")
        "templates": [
            {
                "fnt_id": FNT_ID,
                "source_system": "bench",
                "file_template": "bench_",
                "file_type": "csv",
                "batch_size": BATCH_SIZE,
                "fv_needed": validation,
                "attributes": attributes,
            }
        ],
    }


def land(folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        (folder / f"bench_{i:06}.csv").write_bytes(b"id\n1\n")


def floor_seconds(count, scratch):
    """The floor on the same file system as the run: folders under /Volumes."""
    scratch.mkdir(parents=True, exist_ok=True)
    binary = scratch / "fs_floor"
    subprocess.run(["g++", "-O2", "-std=c++20", "-o", str(binary), str(ROOT / "bench" / "fs_floor.cpp")], check=True)
    volume = Path(f"/Volumes/bench_floor_{uuid.uuid4().hex[:8]}")
    try:
        landing, target = volume / "landing", volume / "target"
        land(landing, count)
        out = subprocess.run(
            [str(binary), str(landing), str(target)], check=True, capture_output=True, text=True
        ).stdout
    finally:
        shutil.rmtree(volume, ignore_errors=True)
    fields = dict(item.split("=") for item in out.split())
    assert int(fields["files"]) == count, out
    return Timing(float(fields["seconds"]), float(fields["cpu"]))


class CountingSink(io.TextIOBase):
    """Standard output of the profiled run: counts the characters printed, keeps none."""

    def __init__(self):
        super().__init__()
        self.characters = 0

    def writable(self):
        return True

    def write(self, text):
        self.characters += len(text)
        return len(text)


class StandInClock:
    """The CPU the calling threads spend inside the stand-ins of the platform: every JDBC call (on a
    cluster each is a Py4J round trip to the driver's JVM, whose driver and the database server do the
    work), a listing or move (cloud storage), a secret, a token. Those methods are wrapped while
    installed. A call made inside another timed call counts once, with the outer one. The wrapper's own
    cost outside the timed stretch (reading the thread's CPU clock is a system call) is measured once
    (wrapper_cost) and taken out per call, so that it is charged to neither."""

    BOUNDARIES = (
        (
            jdbc.LocalCallableStatement,
            ("execute", "executeQuery", "getResultSet", "getUpdateCount", "getMoreResults", "close"),
        ),
        (jdbc.LocalResultSet, ("next", "getString", "getInt", "getBoolean", "getObject", "wasNull", "close")),
        (jdbc.LocalSqlConnection, ("prepareCall", "close")),
        (jvm.DriverManager, ("getConnection",)),
        (jvm.Properties, ("setProperty",)),
        (fs.FileSystemService, ("ls", "mv")),
        (secret_store.SecretsService, ("get",)),
        (identity.LocalConfidentialClientApplication, ("acquire_token_for_client",)),
    )

    def __init__(self):
        self.seconds = 0.0
        self.calls = 0
        self._lock = threading.Lock()
        self._depth = threading.local()

    def package_share(self, process_cpu):
        """Process CPU less the stand-ins' and the wrapper's own."""
        return process_cpu - self.seconds - self.calls * wrapper_cost()

    def _timed(self, method):
        @functools.wraps(method)
        def timed(*args, **kwargs):
            depth = getattr(self._depth, "n", 0)
            self._depth.n = depth + 1
            start = time.thread_time() if depth == 0 else 0.0
            try:
                return method(*args, **kwargs)
            finally:
                self._depth.n = depth
                if depth == 0:
                    spent = time.thread_time() - start
                    with self._lock:
                        self.seconds += spent
                        self.calls += 1

        return timed

    @contextlib.contextmanager
    def installed(self):
        originals = []
        for cls, names in self.BOUNDARIES:
            for name in names:
                member = vars(cls)[name]
                if isinstance(member, staticmethod):
                    wrapped = staticmethod(self._timed(member.__func__))
                else:
                    wrapped = self._timed(member)
                originals.append((cls, name, member))
                setattr(cls, name, wrapped)
        try:
            yield self
        finally:
            for cls, name, member in originals:
                setattr(cls, name, member)


def python_loop_seconds():
    """CPU seconds of a fixed pure-Python loop: how fast this machine runs interpreted code right now. A
    shared machine's speed can drift by 2x and more over minutes, and it slows interpreted work far more
    than the floor's system calls: compare ratios taken at similar loop times."""
    start = time.process_time()
    total = 0
    for i in range(3_000_000):
        total += i
    return time.process_time() - start


@functools.cache
def wrapper_cost(calls=20000):
    """CPU seconds a StandInClock wrapper adds to a call outside the stretch it times: a timed call of a
    method that does nothing, less the untimed call and less what the clock booked, per call."""

    class Idle:
        def nothing(self):
            return None

    idle = Idle()
    start = time.process_time()
    for _ in range(calls):
        idle.nothing()
    bare = time.process_time() - start
    clock = StandInClock()
    timed = clock._timed(Idle.nothing)
    start = time.process_time()
    for _ in range(calls):
        timed(idle)
    wrapped = time.process_time() - start
    return max(wrapped - bare - clock.seconds, 0.0) / calls


class Timing(NamedTuple):
    wall: float  # seconds
    cpu: float  # process CPU seconds, user and system
    package_cpu: float = 0.0  # process CPU less the stand-ins' (runs timed with a StandInClock)


def best_of(timings):
    timings = list(timings)
    return Timing(min(t.wall for t in timings), min(t.cpu for t in timings), min(t.package_cpu for t in timings))


def interleaved_best(count, scratch):
    """The floor and the runs (validation off and on, each as it is and with the stand-ins timed), one
    after another REPEATS times, each figure the best of its REPEATS: on a shared machine whose speed
    drifts, every figure then comes from the same stretches of time. The package's CPU comes from the
    runs with the stand-ins timed (the clock's own wrappers would add to the process CPU)."""
    floors, plain, timed = [], {False: [], True: []}, {False: [], True: []}
    for _ in range(REPEATS):
        floors.append(floor_seconds(count, scratch / f"floor{count}"))
        for validation in (False, True):
            plain[validation].append(timed_run(count, validation, scratch)[0])
            timed[validation].append(timed_run(count, validation, scratch, clock=StandInClock())[0])
    runs = {
        validation: best_of(plain[validation])._replace(package_cpu=best_of(timed[validation]).package_cpu)
        for validation in (False, True)
    }
    return best_of(floors), runs


def timed_run(count, validation, scratch, profile=False, sink=None, clock=None):
    catalog = f"bench_{uuid.uuid4().hex[:8]}"
    ws = create_workspace(scratch / catalog, catalog=catalog, config=config(catalog, validation))
    try:
        land(Path(f"/Volumes/{catalog}/raw/landing/bench"), count)
        profiler = cProfile.Profile() if profile else None
        output = contextlib.nullcontext(sink) if sink is not None else open(os.devnull, "w")
        timing_stand_ins = clock.installed() if clock else contextlib.nullcontext()
        with ws.activate(), output as sink, contextlib.redirect_stdout(sink), timing_stand_ins:
            start, cpu_start = time.perf_counter(), time.process_time()
            if profiler:
                profiler.enable()
            IntakeRun("bench", "False", "False", str(FNT_ID), "bench_").validate()
            if profiler:
                profiler.disable()
            cpu = time.process_time() - cpu_start
            timing = Timing(time.perf_counter() - start, cpu, clock.package_share(cpu) if clock else cpu)
        moved = sum(len(files) for _, _, files in os.walk(f"/Volumes/{catalog}/bronze"))
        assert moved == count, f"{moved} of {count} files moved"
        return timing, profiler
    finally:
        ws.destroy()


def print_profile(profiler, limit=12):
    stats = pstats.Stats(profiler).stats
    print("  where the time goes (own time of the Python-level callees):")
    rows = sorted(((tt, nc, key) for key, (cc, nc, tt, ct, callers) in stats.items()), reverse=True)
    total = sum(r[0] for r in rows)
    for tt, calls, (filename, _, name) in rows[:limit]:
        label = f"{Path(filename).name}:{name}" if filename != "~" else name
        print(f"    {tt:8.3f} s {100 * tt / total:5.1f}%  {calls:8d} calls  {label}")
    print("  by area (the time of built-ins and library functions counted with their callers):")
    for area, seconds in time_by_area(stats).items():
        print(f"    {seconds:8.3f} s {100 * seconds / total:5.1f}%  {area}")


def time_by_area(stats):
    summed = dict.fromkeys([label for label, _ in AREAS] + [OTHER], 0.0)
    shares_of = {}

    def shares(key):
        """How an entry's own time splits over the areas: {area: fraction}."""
        if key in shares_of:
            return shares_of[key]
        shares_of[key] = {OTHER: 1.0}  # stands while the callers are looked at (recursion)
        filename, _, name = key
        area = next((label for label, matches in AREAS if matches(filename, name)), None)
        callers = stats[key][4]
        caller_time = sum(entry[2] for entry in callers.values())
        if area is not None or not caller_time:
            split = {area or OTHER: 1.0}
        else:
            split = {}
            for caller, entry in callers.items():
                for caller_area, fraction in shares(caller).items():
                    split[caller_area] = split.get(caller_area, 0.0) + fraction * entry[2] / caller_time
        shares_of[key] = split
        return split

    for key, entry in stats.items():
        for area, fraction in shares(key).items():
            summed[area] += fraction * entry[2]
    return summed


def peak_rss_kb(count):
    """The peak resident set of a fresh process that runs `count` files with validation on, in KB."""
    out = subprocess.run(
        [sys.executable, __file__, "--rss-child", str(count)], check=True, capture_output=True, text=True
    ).stdout
    return int(out.split()[-1])


def rss_child(count):
    with tempfile.TemporaryDirectory() as scratch_text:
        timed_run(count, True, Path(scratch_text))
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


def print_memory(count):
    base = peak_rss_kb(1)
    print(f"peak RSS, validation on (a fresh process; {base / 1024:.1f} MB with one file):")
    for files in (count // 2, count):
        grown = peak_rss_kb(files) - base
        print(f"  N={files}: +{grown / 1024:.1f} MB, {grown * 1024 / files / 1000:.2f} KB/file (target <= 3 KB/file)")


def main(counts, rss_files):
    with tempfile.TemporaryDirectory() as scratch_text:
        scratch = Path(scratch_text)
        for count in counts:
            before = python_loop_seconds()
            floor, runs = interleaved_best(count, scratch)
            print(
                f"machine speed: a fixed Python loop took {before:.3f} s of CPU before, {python_loop_seconds():.3f} s after"
            )
            print(
                f"N={count}: file-system floor {floor.wall:.3f} s ({1e6 * floor.wall / count:.1f} us/file), "
                f"CPU {floor.cpu:.3f} s"
            )
            for validation in (False, True):
                run = runs[validation]
                label = "validation on " if validation else "validation off"
                target, cpu_target = (25, 12) if validation else (10, 5)
                print(
                    f"  {label}: {run.wall:.3f} s, {count / run.wall:,.0f} files/s, "
                    f"{1e6 * run.wall / count:.1f} us/file, {run.wall / floor.wall:.1f}x floor (target <= {target}x); "
                    f"CPU {run.cpu:.3f} s, {run.cpu / floor.cpu:.1f}x floor CPU (target <= {cpu_target}x); "
                    f"the package's CPU {run.package_cpu:.3f} s, {run.package_cpu / floor.cpu:.1f}x floor CPU"
                )
                sys.stdout.flush()
        if rss_files:
            print_memory(rss_files)
        sink = CountingSink()
        _, profiler = timed_run(counts[0], True, scratch, profile=True, sink=sink)
        print(f"profile of N={counts[0]}, validation on (the run printed {sink.characters:,} characters):")
        print_profile(profiler)
        sys.stdout.flush()


def arguments(argv):
    if argv[:1] == ["--rss-child"]:
        rss_child(int(argv[1]))
        sys.exit(0)
    rss_files = 20000
    if argv[:1] == ["--rss"]:
        rss_files, argv = int(argv[1]), argv[2:]
    return [int(a) for a in argv] or [1000, 10000], rss_files


if __name__ == "__main__":
    main(*arguments(sys.argv[1:]))
