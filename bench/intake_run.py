"""End-to-end intake run through the local workspace, against the file-system floor.

For N landed files (default 1,000 and 10,000) it runs one intake with
validation off, then one with validation on (size, created time, file type),
and prints files per second, the time per file, and the ratio to the floor:
bench/fs_floor.cpp doing only the file-system work (list, stat, create the
hour folder, rename) on the same number of files. Then it profiles where the
run's time goes (statements, printing, JSON, file system).

Run:  . scripts/env.sh && python bench/intake_run.py [N ...]
"""

import contextlib
import cProfile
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


def config(catalog, validation):
    attributes = []
    if validation:
        attributes = [
            {"name": "size", "datatype": "int", "validation_type": "gt_0"},
            {"name": "createdtime", "datatype": "datetime", "validation_type": "within_5_days"},
            {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
        ]
    return {
        "catalog": catalog,
        "layers": [
            {"name": "Landing", "Landing_Path": "{catalog}/raw/landing/{sourcesystem}"},
            {"name": "Bronze", "Success_File_Path": "{catalog}/bronze/success/{sourcesystem}",
             "Error_File_Path": "{catalog}/bronze/error/{sourcesystem}",
             "Suspense_File_Path": "{catalog}/bronze/suspense/{sourcesystem}"},
        ],
        "templates": [{
            "fnt_id": FNT_ID, "source_system": "bench", "file_template": "bench_", "file_type": "csv",
            "batch_size": BATCH_SIZE, "fv_needed": validation, "attributes": attributes,
        }],
    }


def land(folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        (folder / f"bench_{i:06}.csv").write_bytes(b"id\n1\n")


def floor_seconds(count, scratch):
    binary = scratch / "fs_floor"
    subprocess.run(["g++", "-O2", "-std=c++20", "-o", str(binary), str(ROOT / "bench" / "fs_floor.cpp")], check=True)
    landing, target = scratch / "floor_landing", scratch / "floor_target"
    land(landing, count)
    out = subprocess.run([str(binary), str(landing), str(target)], check=True, capture_output=True, text=True).stdout
    fields = dict(item.split("=") for item in out.split())
    assert int(fields["files"]) == count, out
    return float(fields["seconds"])


def timed_run(count, validation, scratch, profile=False):
    catalog = f"bench_{uuid.uuid4().hex[:8]}"
    ws = create_workspace(scratch / catalog, catalog=catalog, config=config(catalog, validation))
    try:
        land(Path(f"/Volumes/{catalog}/raw/landing/bench"), count)
        profiler = cProfile.Profile() if profile else None
        with ws.activate(), open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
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
    stats = pstats.Stats(profiler)
    stats.sort_stats("tottime")
    print("  where the time goes (own time of the Python-level callees):")
    width = 0
    rows = []
    for (filename, line, name), (cc, nc, tt, ct, callers) in stats.stats.items():
        rows.append((tt, nc, f"{Path(filename).name}:{name}" if filename != "~" else name))
    rows.sort(reverse=True)
    total = sum(r[0] for r in rows)
    for tt, calls, label in rows[:limit]:
        width = max(width, len(label))
        print(f"    {tt:8.3f} s {100 * tt / total:5.1f}%  {calls:8d} calls  {label}")


def main(counts):
    with tempfile.TemporaryDirectory() as scratch_text:
        scratch = Path(scratch_text)
        for count in counts:
            floor = floor_seconds(count, scratch / f"floor{count}")
            print(f"N={count}: file-system floor {floor:.3f} s ({1e6 * floor / count:.1f} us/file)")
            for validation in (False, True):
                seconds, _ = timed_run(count, validation, scratch)
                label = "validation on " if validation else "validation off"
                target = 25 if validation else 10
                print(f"  {label}: {seconds:.3f} s, {count / seconds:,.0f} files/s, "
                      f"{1e6 * seconds / count:.1f} us/file, {seconds / floor:.1f}x floor (target <= {target}x)")
        _, profiler = timed_run(counts[0], True, scratch, profile=True)
        print_profile(profiler)
        sys.stdout.flush()


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [1000, 10000])
