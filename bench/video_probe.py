"""Video duration, frame size and bit rate: in-process versus ffprobe.

Makes a few videos with the `ffmpeg` command, then for each file extracts the
three values through AttributeRetriever (libavformat in-process) and, in the
same run, through two `ffprobe` subprocess calls, and prints the time per
file of each way and their ratio.

    PYTHONPATH=build/attrs/src .venv/bin/python bench/video_probe.py [repeats]
"""

import contextlib
import io
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from my_package.probe import AttributeRetriever

VIDEOS = [
    # name, ffmpeg arguments after the inputs
    ("clip_12_9s_64x48.mp4", ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=12.9"], ["-c:v", "libx264"]),
    ("hd_5s_1280x720.mp4", ["-f", "lavfi", "-i", "testsrc=size=1280x720:rate=5:duration=5"], ["-c:v", "libx264"]),
    (
        "talk_4s_320x240.mp4",
        ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=4", "-f", "lavfi", "-i", "sine=duration=4"],
        ["-c:v", "libx264", "-c:a", "aac", "-shortest"],
    ),
    ("clip_3s_320x240.mkv", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=3"], ["-c:v", "libx264"]),
    ("clip_3s_320x240.avi", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=3"], ["-c:v", "mpeg4"]),
    # MPEG-TS has no header with the facts: libavformat must read packets.
    ("clip_3s_320x240.ts", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=3"], ["-c:v", "libx264"]),
]


def make_videos(folder):
    paths = []
    for name, inputs, codecs in VIDEOS:
        path = folder / name
        cmd = ["ffmpeg", "-v", "error", "-y", *inputs, *codecs, "-pix_fmt", "yuv420p", str(path)]
        subprocess.run(cmd, check=True)
        paths.append(path)
    return paths


def in_process(path):
    with contextlib.redirect_stdout(io.StringIO()):  # the constructor's progress line
        r = AttributeRetriever(str(path)[1:], [])
    return r.fn_video_duration(), r.fn_video_frame_dimension(), r.fn_video_bit_rate()


def ffprobe(path, entries):
    cmd = ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "json", str(path)]
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def by_ffprobe(path):
    first = ffprobe(path, "format=duration:stream=width,height")
    second = ffprobe(path, "format=bit_rate")
    stream = first["streams"][0]
    duration = int(float(first["format"]["duration"]))
    return duration, f"[{stream['width']}, {stream['height']}]", int(second["format"]["bit_rate"]) // 1000


def median_seconds(fn, path, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn(path)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with tempfile.TemporaryDirectory() as tmp:
        paths = make_videos(Path(tmp))
        print(f"{'file':<24}{'bytes':>9}  {'values (in-process)':<28}{'in-process':>12}{'2x ffprobe':>12}{'ratio':>9}")
        ratios = []
        for path in paths:
            ours, theirs = in_process(path), by_ffprobe(path)
            agree = "" if ours == theirs else f"  DIFFERS: ffprobe {theirs}"
            fast = median_seconds(in_process, path, repeats)
            slow = median_seconds(by_ffprobe, path, max(5, repeats // 20))
            ratios.append(slow / fast)
            print(
                f"{path.name:<24}{path.stat().st_size:>9}  {str(ours):<28}"
                f"{fast * 1e6:>9.0f} us{slow * 1e3:>9.1f} ms{slow / fast:>8.0f}x{agree}"
            )
        print(
            f"ratio per file: median {statistics.median(ratios):.0f}x, lowest {min(ratios):.0f}x (target: at least 100x)"
        )


if __name__ == "__main__":
    main()
