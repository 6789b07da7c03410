"""End-to-end intake run through the local workspace, against the file-system floor.

For N landed files (default 1,000 and 10,000) it runs one intake with
validation off, then one with validation on (size, created time, file type),
and prints files per second, the time per file, and the ratio to the floor:
bench/fs_floor.cpp doing only the file-system work (list, stat, create the
hour folder, rename) on the same number of files. Each figure is the best of
REPEATS runs (the machine's noise only ever adds time). Then it profiles one
run with validation on: the callees with the most own time, the same time
summed by area, and how many characters the run printed.

The C++ run's own time is what cProfile books on the built-in method itself:
its loops, and every call it makes straight into C (building the texts it
prints, repr of the lists it prints, writing them) -- work the run does on a
cluster too. cProfile inflates the Python-level areas somewhat.

Run:  . scripts/env.sh && python bench/intake_run.py [N ...]
"""

import contextlib
import cProfile
import io
import os
import pstats
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

from local_workspace import create_workspace
from my_package.intake import IntakeRun

ROOT = Path(__file__).resolve().parents[1]
FNT_ID = 1
BATCH_SIZE = 500
REPEATS = 3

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
    return float(fields["seconds"])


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


def best_run(count, validation, scratch):
    return min(timed_run(count, validation, scratch)[0] for _ in range(REPEATS))


def best_floor(count, scratch):
    return min(floor_seconds(count, scratch) for _ in range(REPEATS))


def timed_run(count, validation, scratch, profile=False, sink=None):
    catalog = f"bench_{uuid.uuid4().hex[:8]}"
    ws = create_workspace(scratch / catalog, catalog=catalog, config=config(catalog, validation))
    try:
        land(Path(f"/Volumes/{catalog}/raw/landing/bench"), count)
        profiler = cProfile.Profile() if profile else None
        output = contextlib.nullcontext(sink) if sink is not None else open(os.devnull, "w")
        with ws.activate(), output as sink, contextlib.redirect_stdout(sink):
            start = time.perf_counter()
            if profiler:
                profiler.enable()
            IntakeRun("bench", "False", "False", str(FNT_ID), "bench_").validate()
            if profiler:
                profiler.disable()
            seconds = time.perf_counter() - start
        moved = sum(len(files) for _, _, files in os.walk(f"/Volumes/{catalog}/bronze"))
        assert moved == count, f"{moved} of {count} files moved"
        return seconds, profiler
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


def main(counts):
    with tempfile.TemporaryDirectory() as scratch_text:
        scratch = Path(scratch_text)
        for count in counts:
            floor = best_floor(count, scratch / f"floor{count}")
            print(f"N={count}: file-system floor {floor:.3f} s ({1e6 * floor / count:.1f} us/file)")
            for validation in (False, True):
                seconds = best_run(count, validation, scratch)
                label = "validation on " if validation else "validation off"
                target = 25 if validation else 10
                print(
                    f"  {label}: {seconds:.3f} s, {count / seconds:,.0f} files/s, "
                    f"{1e6 * seconds / count:.1f} us/file, {seconds / floor:.1f}x floor (target <= {target}x)"
                )
        sink = CountingSink()
        _, profiler = timed_run(counts[0], True, scratch, profile=True, sink=sink)
        print(f"profile of N={counts[0]}, validation on (the run printed {sink.characters:,} characters):")
        print_profile(profiler)
        sys.stdout.flush()


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [1000, 10000])
