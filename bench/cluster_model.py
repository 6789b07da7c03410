"""An intake run at a cluster's latencies: files per second, where the time goes, and what it prints.

The local workspace adds a latency to each platform operation (see
local_workspace/switches/costs.py): a JDBC connection with its token, a statement's
round trip, dbutils.fs.ls and dbutils.fs.mv. This bench lands --files files
for one flat template and runs one intake per configuration at the stated
latencies:

- validation off and on (size, created time and file type, each validated);
- moves one after another (IntakeRun.move_workers 1) and --workers at a time.

For each it prints the time, files per second, and the time each kind of
operation kept the run waiting (wall time during which at least one call of
the kind was waiting; moves that overlap count once), the rest being the
run's own work. Then it measures the bytes a run prints per 1,000 files with
IntakeRun.progress "full" and "brief" (validation on, no latency).

The throughput runs print in "brief" mode, so that the time measured is the
platform's and the run's, not a terminal's. By default the sequential runs
are the long ones (files x mv latency); --validation picks which validation
settings run.

Every call on a path under /Volumes is a round trip through the volume's
FUSE mount on a cluster: a status call (stat, lstat, fstatat, statx), and
what the bench calls a volume call: a rename (no-replace renames too, which
give each file its real name), a link, an unlink or folder removal, a folder
made, and each file created, written or synced (the record of a batch's
moves). The package's C++ makes those calls itself, not through Python, so
the bench charges them from below: it builds bench/stat_model.cpp, a library
that delays and counts them, and runs itself again with it preloaded
(LD_PRELOAD): --stat-ms per status call, --volume-call-ms (default: --mv-ms)
per volume call. The stand-ins' own file-system work inside dbutils.fs.ls and
dbutils.fs.mv is not counted: on a cluster each of those is one round trip,
charged as ls or mv.

With validation on it also runs the recommended cluster settings (see
docs/cluster.md): RECOMMENDED, with its own number of move workers.

Its last two lines compare from run to run:

    cluster model, validation on: 1 worker <a> files/s, recommended settings <b> files/s; statements <n>, connections <m>, status calls per file <s>, volume calls per file <v>, record writes per batch <r>
    cluster model: 1 worker <a> files/s, 8 workers <b> files/s, speed-up <c>x; record writes per batch <r>; printed per 1,000 files: full <f> bytes, brief <g> bytes

The first (printed only when validation on runs) gives validation on with the
default settings and one worker, then the recommended settings, and the
statements, connections, status calls and volume calls per file and the
record writes per batch of the recommended run. The second gives the
throughput of validation off, where the moves are the work that move_workers
spreads (with --validation on alone, of validation on), and the record writes
per batch of its run with 8 workers.

Run:  . scripts/env.sh && python bench/cluster_model.py [--files N] [--mv-ms 40] [--stat-ms 2] [--volume-call-ms 40] [--workers 8] [--validation off|on|both]
"""

import argparse
import contextlib
import ctypes
import io
import os
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

from local_workspace import create_workspace
from local_workspace.switches.costs import KINDS, Booking
from local_workspace.services.fs import FileSystemService
from my_package.intake import IntakeRun

ROOT = Path(__file__).resolve().parents[1]
STAT_MODEL_SOURCE = ROOT / "bench" / "stat_model.cpp"
STAT_MODEL = ROOT / "build" / "bench" / "stat_model.so"
FNT_ID = 1
# The settings docs/cluster.md recommends on a cluster.
RECORD_FOLDER = ".intake-records"  # in each volume: the records of batches being moved
RECOMMENDED = {
    "move_workers": 64,
    "progress": "brief",
    "reuse_file_params": True,
    "reuse_connection": True,
    "reuse_file_status": True,
}
VALIDATED = [
    {"name": "size", "datatype": "int", "validation_type": "gt_0"},
    {"name": "createdtime", "datatype": "datetime", "validation_type": "within_5_days"},
    {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
]


def options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=1000, help="files per run (default 1000)")
    parser.add_argument("--batch-size", type=int, default=500, help="the template's batch size (default 500)")
    parser.add_argument("--workers", type=int, default=8, help="move workers of the concurrent runs (default 8)")
    parser.add_argument(
        "--recommended-workers",
        type=int,
        default=RECOMMENDED["move_workers"],
        help=f"move workers of the recommended run (default {RECOMMENDED['move_workers']})",
    )
    parser.add_argument("--connection-ms", type=float, default=300, help="a JDBC connection with its token")
    parser.add_argument("--statement-ms", type=float, default=4, help="one statement's round trip")
    parser.add_argument("--ls-ms", type=float, default=50, help="dbutils.fs.ls")
    parser.add_argument("--mv-ms", type=float, default=40, help="dbutils.fs.mv")
    parser.add_argument("--stat-ms", type=float, default=2, help="a status call through the volume mount")
    parser.add_argument(
        "--volume-call-ms",
        type=float,
        default=None,
        help="any other call through the volume mount: a rename, link, unlink, folder made, or a file created, "
        "written or synced (default: --mv-ms)",
    )
    parser.add_argument(
        "--validation",
        choices=("off", "on", "both"),
        default="both",
        help="which validation settings to time (default both)",
    )
    parser.add_argument(
        "--output-files", type=int, default=1000, help="files of the runs that measure printed bytes (default 1000)"
    )
    args = parser.parse_args(argv)
    if args.volume_call_ms is None:
        args.volume_call_ms = args.mv_ms
    return args


def config(catalog, validation, batch_size):
    return {
        "catalog": catalog,
        "templates": [
            {
                "fnt_id": FNT_ID,
                "source_system": "bench",
                "file_template": "bench_",
                "file_type": "csv",
                "batch_size": batch_size,
                "fv_needed": validation,
                "attributes": VALIDATED if validation else [],
            }
        ],
    }


def preloaded_volume_model():
    """The volume model of this process: built and preloaded by running this script again, once."""
    if "stat_model.so" not in os.environ.get("LD_PRELOAD", ""):
        if not STAT_MODEL.exists() or STAT_MODEL.stat().st_mtime < STAT_MODEL_SOURCE.stat().st_mtime:
            STAT_MODEL.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(
                ["g++", "-O2", "-std=c++20", "-shared", "-fPIC", "-o", str(STAT_MODEL), str(STAT_MODEL_SOURCE), "-ldl"],
                check=True,
            )
        preload = " ".join(filter(None, [str(STAT_MODEL), os.environ.get("LD_PRELOAD")]))
        sys.stdout.flush()
        os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, "LD_PRELOAD": preload})
    return VolumeModel(ctypes.CDLL(str(STAT_MODEL)))


class VolumeModel:
    """Calls on paths under /Volumes (status calls, and the other volume calls by kind): their latency, how
    many, how long they kept the run waiting, and the batch records written."""

    def __init__(self, lib):
        self.lib = lib
        lib.stat_model_set.argtypes = [ctypes.c_double]
        lib.stat_model_set_volume.argtypes = [ctypes.c_double]
        lib.stat_model_calls.restype = ctypes.c_longlong
        lib.stat_model_busy_seconds.restype = ctypes.c_double
        lib.stat_model_volume_calls.restype = ctypes.c_longlong
        lib.stat_model_volume_busy_seconds.restype = ctypes.c_double
        lib.stat_model_volume_kind.restype = ctypes.c_char_p
        lib.stat_model_volume_calls_of.restype = ctypes.c_longlong
        lib.stat_model_watch.argtypes = [ctypes.c_char_p]
        lib.stat_model_watched_creates.restype = ctypes.c_longlong
        lib.stat_model_pause.argtypes = [ctypes.c_int]
        self.kinds = [lib.stat_model_volume_kind(k).decode() for k in range(lib.stat_model_volume_kinds())]
        # a batch's record is written as a file created in the volume's record folder
        lib.stat_model_watch(f"/{RECORD_FOLDER}/".encode())
        self.exclude_stand_ins()

    def exclude_stand_ins(self):
        """dbutils.fs.ls and mv are one round trip each on a cluster, charged as such: their own
        calls here are the stand-in's, not the run's."""
        for name in ("ls", "mv"):
            method = getattr(FileSystemService, name)

            def paused(*args, _method=method, **kwargs):
                self.lib.stat_model_pause(1)
                try:
                    return _method(*args, **kwargs)
                finally:
                    self.lib.stat_model_pause(0)

            setattr(FileSystemService, name, paused)

    @contextlib.contextmanager
    def latency(self, stat_ms, volume_ms):
        self.lib.stat_model_reset()
        self.lib.stat_model_set(stat_ms)
        self.lib.stat_model_set_volume(volume_ms)
        try:
            yield
        finally:
            self.lib.stat_model_off()

    def bookings(self, stat_ms, volume_ms):
        """The status calls as "stat" and the other volume calls as "volume", as the workspace books its kinds."""
        stat_calls, volume_calls = self.lib.stat_model_calls(), self.lib.stat_model_volume_calls()
        return {
            "stat": Booking(stat_calls, stat_ms * stat_calls / 1000.0, self.lib.stat_model_busy_seconds()),
            "volume": Booking(
                volume_calls, volume_ms * volume_calls / 1000.0, self.lib.stat_model_volume_busy_seconds()
            ),
        }

    def volume_calls_by_kind(self):
        return {kind: self.lib.stat_model_volume_calls_of(k) for k, kind in enumerate(self.kinds)}

    def record_writes(self):
        return self.lib.stat_model_watched_creates()


class CountingSink(io.TextIOBase):
    """Standard output of a run: counts the bytes printed (UTF-8), keeps none."""

    def __init__(self):
        super().__init__()
        self.bytes = 0

    def writable(self):
        return True

    def write(self, text):
        self.bytes += len(text.encode("utf-8", "surrogateescape"))
        return len(text)


class Bench:
    def __init__(self, scratch, args, volume_model):
        self.scratch = scratch
        self.args = args
        self.volume_model = volume_model
        self.latencies = {
            "connection": args.connection_ms,
            "statement": args.statement_ms,
            "ls": args.ls_ms,
            "mv": args.mv_ms,
        }
        self.workspaces = {}
        self.landed = 0

    def workspace(self, validation):
        if validation not in self.workspaces:
            catalog = f"bench_{uuid.uuid4().hex[:8]}"
            self.workspaces[validation] = create_workspace(
                self.scratch / catalog, catalog=catalog, config=config(catalog, validation, self.args.batch_size)
            )
        return self.workspaces[validation]

    def land(self, ws, count):
        """Fresh files: names never seen before, so every run moves exactly these."""
        folder = ws.layer_folders(FNT_ID)["Landing"]
        for _ in range(count):
            (folder / f"bench_{self.landed:07}.csv").write_bytes(b"id\n1\n")
            self.landed += 1

    def run(self, validation, workers, progress, count, latencies, stat_ms=0.0, volume_ms=0.0, settings=None):
        """One intake run: (seconds, bookings by kind with "stat" and "volume", bytes printed, what the
        volume model saw: volume calls by kind and "record writes")."""
        ws = self.workspace(validation)
        self.land(ws, count)
        sink = CountingSink()
        run = IntakeRun("bench", "False", "False", str(FNT_ID), "bench_")
        run.move_workers = workers
        run.progress = progress
        for name, value in (settings or {}).items():
            setattr(run, name, value)
        with ws.activate(), ws.platform_latency(**latencies) as costs, contextlib.redirect_stdout(sink):
            with self.volume_model.latency(stat_ms, volume_ms):
                start = time.perf_counter()
                run.validate()
                seconds = time.perf_counter() - start
            booked = dict(costs.booked())
        booked.update(self.volume_model.bookings(stat_ms, volume_ms))
        seen = {"volume calls": self.volume_model.volume_calls_by_kind()}
        seen["record writes"] = self.volume_model.record_writes()
        left = list(ws.layer_folders(FNT_ID)["Landing"].iterdir())
        assert not left, f"{len(left)} files left in landing"
        return seconds, booked, sink.bytes, seen

    def close(self):
        for ws in self.workspaces.values():
            ws.destroy()


def where_the_time_goes(seconds, booked, latencies, seen):
    """Each kind's calls, latency and the time it kept the run waiting, the busiest first; the volume calls
    with their count by kind."""
    parts = []
    waited = 0.0
    for kind in sorted((*KINDS, "stat", "volume"), key=lambda kind: -booked[kind].busy_seconds):
        booking = booked[kind]
        if booking.calls:
            part = f"{kind} {booking.calls} x {latencies[kind]:g} ms: {booking.busy_seconds:.2f} s"
            if kind == "volume":
                counted = sorted(seen["volume calls"].items(), key=lambda item: -item[1])
                part += " (" + ", ".join(f"{name} {calls}" for name, calls in counted if calls) + ")"
            parts.append(part)
            waited += booking.busy_seconds
    parts.append(f"the run's own work {max(seconds - waited, 0.0):.2f} s")
    return "; ".join(parts)


def batches(files, batch_size):
    return max(1, -(-files // batch_size))


def main(argv):
    args = options(argv)
    volume_model = preloaded_volume_model()
    validations = {"off": [False], "on": [True], "both": [False, True]}[args.validation]
    print(
        f"cluster model: connection {args.connection_ms:g} ms, statement {args.statement_ms:g} ms, "
        f"ls {args.ls_ms:g} ms, mv {args.mv_ms:g} ms, stat {args.stat_ms:g} ms, volume call "
        f"{args.volume_call_ms:g} ms; {args.files} files, batch size {args.batch_size}"
    )
    with tempfile.TemporaryDirectory() as scratch_text:
        bench = Bench(Path(scratch_text), args, volume_model)
        latencies = {**bench.latencies, "stat": args.stat_ms, "volume": args.volume_call_ms}
        record_writes_per_batch = {}
        try:
            rates = {}
            recommended = None
            runs = [(validation, workers, None) for validation in validations for workers in (1, args.workers)]
            if True in validations:
                runs.append((True, args.workers, {**RECOMMENDED, "move_workers": args.recommended_workers}))
            for validation, workers, settings in runs:
                seconds, booked, _, seen = bench.run(
                    validation,
                    workers,
                    "brief",
                    args.files,
                    bench.latencies,
                    args.stat_ms,
                    args.volume_call_ms,
                    settings,
                )
                record_writes_per_batch[validation, workers, bool(settings)] = seen["record writes"] / batches(
                    args.files, args.batch_size
                )
                label = f"validation {'on ' if validation else 'off'}, {workers} worker{'s' if workers > 1 else ' '}"
                if settings:
                    label = f"validation on, recommended ({settings['move_workers']} workers)"
                    recommended = args.files / seconds, booked
                else:
                    rates[validation, workers] = args.files / seconds
                print(
                    f"{label:<40} {seconds:7.2f} s {args.files / seconds:8.1f} files/s  "
                    f"| {where_the_time_goes(seconds, booked, latencies, seen)}"
                )
                sys.stdout.flush()
            printed = {}
            for progress in ("full", "brief"):
                _, _, size, _ = bench.run(True, 1, progress, args.output_files, {kind: 0 for kind in KINDS})
                printed[progress] = round(size * 1000 / args.output_files)
                print(
                    f"printed, progress {progress!r:8} validation on: {size:,} bytes for {args.output_files} files "
                    f"({printed[progress]:,} per 1,000 files)"
                )
        finally:
            bench.close()
    if recommended is not None:
        rate, booked = recommended
        print(
            f"cluster model, validation on: 1 worker {rates[True, 1]:.1f} files/s, recommended settings "
            f"{rate:.1f} files/s; statements {booked['statement'].calls}, connections "
            f"{booked['connection'].calls}, status calls per file {booked['stat'].calls / args.files:.1f}, "
            f"volume calls per file {booked['volume'].calls / args.files:.1f}, record writes per batch "
            f"{record_writes_per_batch[True, args.workers, True]:g}"
        )
    headline = False if False in validations else True
    one, many = rates[headline, 1], rates[headline, args.workers]
    print(
        f"cluster model: 1 worker {one:.1f} files/s, {args.workers} workers {many:.1f} files/s, "
        f"speed-up {many / one:.1f}x; record writes per batch "
        f"{record_writes_per_batch[headline, args.workers, False]:g}; printed per 1,000 files: full {printed['full']} bytes, "
        f"brief {printed['brief']} bytes"
    )


if __name__ == "__main__":
    main(sys.argv[1:])
