"""The demo workspace: five templates (CSV, image, video, hourly hierarchy, IoT) and files for them.

Some demo files fail validation on purpose: an empty CSV (size), a .txt under
the CSV prefix (file type), a small image (resolution), a palette image
(colour mode) and a small video (frame dimension).
"""

from __future__ import annotations

import json
import subprocess
import tempfile
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path

from ..setup.config import SQLITE, load_config
from ..setup.layout import WORKSPACE_FILE
from ..workspace import Workspace, create_workspace, open_workspace

DEMO_CONFIG = Path(__file__).with_name("workspace.json")


@dataclass(frozen=True)
class DemoFile:
    fnt_id: int
    name: str
    expected: str  # "Success" or "Error"
    why: str
    hours_ago: int = 0


def open_or_create_demo(folder: str | Path, catalog: str | None = None, database: str = SQLITE) -> Workspace:
    """The demo workspace in `folder`; a new one keeps its metadata database in `database` (sqlite, tsql-engine)."""
    folder = Path(folder)
    if (folder / WORKSPACE_FILE).exists():
        return open_workspace(folder)
    config = json.loads(DEMO_CONFIG.read_text(encoding="utf-8"))
    return create_workspace(folder, catalog=catalog, config={**config, "database_engine": database})


def demo_config():
    return load_config(DEMO_CONFIG)


def land_demo_files(workspace: Workspace, fnt_ids: list[int] | None = None) -> list[DemoFile]:
    """Lands the demo files of the given templates (all by default); names carry a time stamp so they never clash."""
    stamp = datetime.now().strftime("%Y%m%dT%H%M%S")
    landed = []
    for fnt_id, maker in _MAKERS.items():
        if fnt_ids is None or fnt_id in fnt_ids:
            landed.extend(maker(workspace, fnt_id, stamp))
    return landed


def _csv_files(ws: Workspace, fnt_id: int, stamp: str) -> list[DemoFile]:
    prefix = ws.template(fnt_id).file_template
    files = [
        (f"{prefix}{stamp}_001.csv", "order_id,amount\n1,19.90\n2,5.00\n", "Success", "valid CSV"),
        (f"{prefix}{stamp}_002.csv", "order_id,amount\n3,7.25\n", "Success", "valid CSV"),
        (f"{prefix}{stamp}_003.csv", "", "Error", "empty file: size gt_0 fails"),
        (f"{prefix}{stamp}_004.txt", "order_id,amount\n4,1.00\n", "Error", ".txt: file type Within_domain fails"),
    ]
    return [_land(ws, fnt_id, name, text.encode(), expected, why) for name, text, expected, why in files]


def _image_files(ws: Workspace, fnt_id: int, stamp: str) -> list[DemoFile]:
    from PIL import Image

    prefix = ws.template(fnt_id).file_template
    images = [
        (f"{prefix}{stamp}_ok.png", Image.new("RGB", (320, 320), (30, 120, 200)), "Success", "320x320 RGB"),
        (
            f"{prefix}{stamp}_small.png",
            Image.new("RGB", (64, 64), (200, 30, 30)),
            "Error",
            "64x64: resolution (300,300) fails",
        ),
        (
            f"{prefix}{stamp}_palette.png",
            Image.new("RGB", (320, 320), (10, 200, 10)).convert("P"),
            "Error",
            "palette mode P: colour mode fails",
        ),
    ]
    landed = []
    for name, image, expected, why in images:
        path = ws.land_file(fnt_id, name)
        image.save(path, format="PNG")
        landed.append(DemoFile(fnt_id, name, expected, why))
    return landed


def _video_files(ws: Workspace, fnt_id: int, stamp: str) -> list[DemoFile]:
    prefix = ws.template(fnt_id).file_template
    videos = [
        (f"{prefix}{stamp}_hd.mp4", (1280, 720), "Success", "1280x720, 1 s, with sound"),
        (f"{prefix}{stamp}_small.mp4", (320, 240), "Error", "320x240: frame dimension within_dim fails"),
    ]
    landed = []
    for name, size, expected, why in videos:
        landed.append(_land(ws, fnt_id, name, make_video(*size), expected, why))
    return landed


def _hierarchy_files(ws: Workspace, fnt_id: int, stamp: str) -> list[DemoFile]:
    prefix = ws.template(fnt_id).file_template
    return [
        _land(ws, fnt_id, f"{prefix}{stamp}_001.csv", b"sensor,value\nt1,20.5\n", "Success", "this hour's folder"),
        _land(ws, fnt_id, f"{prefix}{stamp}_002.csv", b"", "Error", "empty file in this hour's folder"),
        _land(
            ws,
            fnt_id,
            f"{prefix}{stamp}_000.csv",
            b"sensor,value\nt1,19.0\n",
            "Success",
            "last hour's folder (picked up on a template's first run)",
            hours_ago=1,
        ),
    ]


def _iot_files(ws: Workspace, fnt_id: int, stamp: str) -> list[DemoFile]:
    prefix = ws.template(fnt_id).file_template
    return [
        _land(
            ws,
            fnt_id,
            f"{prefix}{stamp}_{n}.json",
            f'{{"device": "pump-{n}", "rpm": 1450}}\n'.encode(),
            "Success",
            "an IoT device's reading",
        )
        for n in (1, 2)
    ]


def _land(ws: Workspace, fnt_id: int, name: str, content: bytes, expected: str, why: str, hours_ago: int = 0):
    ws.land_file(fnt_id, name, content, hours_ago)
    return DemoFile(fnt_id, name, expected, why, hours_ago)


def make_video(width: int, height: int, seconds: int = 1) -> bytes:
    """A tiny MP4 (H.264 test pattern with an AAC tone) made with the ffmpeg command."""
    with tempfile.TemporaryDirectory() as folder:
        target = Path(folder) / "clip.mp4"
        command = [
            "ffmpeg",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            f"testsrc=size={width}x{height}:rate=5:duration={seconds}",
            "-f",
            "lavfi",
            "-i",
            f"sine=frequency=440:duration={seconds}",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-b:a",
            "32k",
            "-shortest",
            str(target),
        ]
        try:
            subprocess.run(command, check=True, capture_output=True)
        except FileNotFoundError:
            raise RuntimeError("making the demo videos needs the ffmpeg command (Debian package ffmpeg)") from None
        except subprocess.CalledProcessError as err:
            raise RuntimeError(f"ffmpeg could not make a {width}x{height} video: {err.stderr.decode().strip()}")
        return target.read_bytes()


_MAKERS = {1: _csv_files, 2: _image_files, 3: _video_files, 4: _hierarchy_files, 5: _iot_files}
