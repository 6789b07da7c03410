"""Whole intake runs against the local workspace: routing, logs, alerts, pickup
time, and what happens to files when something fails midway."""

import contextlib
import io
import json
import os
import random
import re
import signal
import struct
import subprocess
import sys
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import pytest
from PIL import Image

from fakes import files_under, run, standard_layers, template, volumes
from local_workspace import after
from local_workspace.catalogs import OWNER_FILE
from my_package.intake import IntakeRunError
from my_package.pathkit import Dtbaseconnect
from my_package.probe import AttributeRetriever

# Every test runs with dbutils.fs.mv refusing and replacing an existing destination, and on each metadata
# database (SQLite, the local T-SQL engine).
pytestmark = [pytest.mark.slow, pytest.mark.usefixtures("mv_onto_existing", "database_engine")]


def test_a_run_routes_logs_and_alerts_every_file(workspace, capsys):
    ws = workspace(template(7))
    ws.land_file(7, "orders_001.csv", "id\n1\n")
    ws.land_file(7, "orders_002.csv", "")  # size 0 fails
    ws.land_file(7, "orders_003.txt", "id\n3\n")  # wrong type fails
    ws.land_file(7, "invoices_001.csv", "id\n4\n")  # another template's file stays

    run(ws, 7)

    assert files_under(volumes(ws, "bronze/success/src7/orders_")) == ["orders_001.csv"]
    assert files_under(volumes(ws, "bronze/error/src7/orders_")) == ["orders_002.csv", "orders_003.txt"]
    assert files_under(volumes(ws, "raw/landing/src7")) == ["invoices_001.csv"]
    routed = ws.metadata.query(
        "SELECT File_Name, Routing_Result, Copy_Activity_Status FROM T_File_Deltas ORDER BY File_Name"
    )
    assert [(r["File_Name"], r["Routing_Result"], r["Copy_Activity_Status"]) for r in routed] == [
        ("orders_001.csv", "Success", "completed"),
        ("orders_002.csv", "Error", "completed"),
        ("orders_003.txt", "Error", "completed"),
    ]
    alerts = ws.metadata.query("SELECT Remarks, Alert_Validation_Type FROM T_Alerts ORDER BY Remarks")
    assert [(a["Remarks"], a["Alert_Validation_Type"]) for a in alerts] == [
        (" orders_002.csv: size failed (0, expected gt_0: more than 0)", "Intake_Error"),
        (" orders_003.txt: filetype failed (.txt, expected Within_domain: .csv)", "Intake_Error"),
    ]
    failed = ws.metadata.query(
        "SELECT File_Attribute_Name FROM T_File_Attribute_Details WHERE Validation_Status = 0 ORDER BY 1"
    )
    assert [f["File_Attribute_Name"] for f in failed] == ["filetype", "size"]


def test_a_run_reports_each_files_outcome_destination_and_reason(workspace, tmp_path):
    ws = workspace(template(7))
    ws.land_file(7, "orders_001.csv", "id\n1\n")
    ws.land_file(7, "orders_002.csv", "")  # size 0 fails
    ws.land_file(7, "orders_003.txt", "id\n3\n")  # wrong type fails
    outside = tmp_path / "outside.csv"
    outside.write_text("id\n4\n")
    (volumes(ws, "raw/landing/src7") / "orders_004.csv").symlink_to(outside)  # never read: a link
    t = ws.template(7)
    from my_package.intake import IntakeRun

    with pytest.raises(IntakeRunError) as raised:  # the link is a failure of its own
        IntakeRun(t.source_system, "False", "False", "7", t.file_template).validate()

    report = raised.value.report
    assert (report.template, report.files_found) == ("7", 4)
    assert [(f["step"], f["item"]) for f in report.failures] == [("file check", "orders_004.csv")]
    by_name = {f["file"]: f for f in report.files}
    assert sorted(by_name) == ["orders_001.csv", "orders_002.csv", "orders_003.txt", "orders_004.csv"]
    assert [(n, by_name[n]["outcome"]) for n in sorted(by_name)] == [
        ("orders_001.csv", "Success"),
        ("orders_002.csv", "Error"),
        ("orders_003.txt", "Error"),
        ("orders_004.csv", "Error"),
    ]
    for name, entry in by_name.items():  # each destination is where the file now is
        assert entry["destination"].endswith("/" + name) and os.path.lexists(entry["destination"])
        assert "/bronze/" + ("success" if entry["outcome"] == "Success" else "error") + "/" in entry["destination"]
    assert by_name["orders_001.csv"]["reason"] is None
    assert by_name["orders_002.csv"]["reason"] == "size failed (0, expected gt_0: more than 0)"
    assert by_name["orders_003.txt"]["reason"] == "filetype failed (.txt, expected Within_domain: .csv)"
    assert "link" in by_name["orders_004.csv"]["reason"]
    alerts = {a["Remarks"] for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")}
    assert {a["remarks"] for a in report.alerts} == alerts
    assert alerts == {f" {n}: {by_name[n]['reason']}" for n in ("orders_002.csv", "orders_003.txt", "orders_004.csv")}


def test_a_taken_name_in_the_target_folder_is_never_overwritten(workspace):
    ws = workspace(template(7))
    success = volumes(ws, "bronze/success/src7/orders_")
    ws.land_file(7, "orders_001.csv", "id\n1\n")
    run(ws, 7)
    (placed,) = [p for p in success.rglob("*") if p.is_file()]  # in its hour folder
    placed.write_text("id\nfirst\n")
    ws.land_file(7, "orders_001.csv", "id\nsecond\n")  # the same name lands again in the same hour

    run(ws, 7)

    contents = sorted(p.read_text() for p in success.rglob("*") if p.is_file())
    assert contents == ["id\nfirst\n", "id\nsecond\n"]
    assert files_under(volumes(ws, "raw/landing/src7")) == []


def test_a_name_taken_while_the_file_moves_is_never_overwritten(workspace, mv_onto_existing):
    ws = workspace(template(7))
    ws.land_file(7, "orders_001.csv", "id\nlanded\n")
    taken = []

    def another_writer_takes_the_name(src, dst):
        if not taken:
            path = ws.fs().local_path(dst).with_name("orders_001.csv")  # the file's own name, whatever it moves to
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("id\nother\n")
            taken.append(path)
        return False  # the move itself goes ahead

    with ws.database_faults(fail_move=another_writer_takes_the_name):
        run(ws, 7)

    success = volumes(ws, "bronze/success/src7/orders_")
    assert sorted(p.read_text() for p in success.rglob("*") if p.is_file()) == ["id\nlanded\n", "id\nother\n"]
    assert files_under(volumes(ws, "raw/landing/src7")) == []


HOSTILE = [
    "orders_it's.csv",
    "orders_x'); DROP TABLE T_File_Info;--.csv",
    "orders_with space.csv",
    "orders_ünïcødé_名前.csv",
    "orders_a:b.csv",
]


def test_hostile_file_names_go_through_like_any_other(workspace):
    ws = workspace(template(8))
    for name in HOSTILE:
        ws.land_file(8, name, "id\n1\n")

    run(ws, 8)

    assert files_under(volumes(ws, "bronze/success/src8/orders_")) == sorted(HOSTILE)
    registered = ws.metadata.query("SELECT File_Name FROM T_File_Info")  # (ORDER BY would follow the collation)
    assert sorted(r["File_Name"] for r in registered) == sorted(HOSTILE)


def test_a_database_failure_midway_keeps_every_file_and_a_second_run_finishes(workspace):
    ws = workspace(template(9))
    names = [f"orders_{i:03}.csv" for i in range(5)]
    for name in names:
        ws.land_file(9, name, "id\n1\n")

    # The second batch's delta-log insert is refused.
    with ws.database_faults(fail_statement=after(1, lambda text: "sp_insert_T_file_deltas_new" in text)):
        with pytest.raises(Exception):
            run(ws, 9)

    success = volumes(ws, "bronze/success/src9/orders_")
    assert files_under(success) == names[:2]
    assert files_under(volumes(ws, "raw/landing/src9")) == names[2:]

    run(ws, 9)

    assert files_under(success) == names
    assert files_under(volumes(ws, "raw/landing/src9")) == []
    moves = ws.metadata.query("SELECT File_Name FROM T_File_Deltas WHERE Copy_Activity_Status = 'completed'")
    assert sorted(m["File_Name"] for m in moves) == names  # each file moved once


def test_a_hierarchy_template_advances_its_pickup_time_only_after_a_good_discovery(workspace):
    ws = workspace(template(11, hierarchy=True))
    ws.land_file(11, "orders_001.csv", "id\n1\n", hours_ago=1)
    ws.land_file(11, "orders_002.csv", "id\n2\n")

    run(ws, 11, hierarchy="True")
    first = ws.metadata.query("SELECT LastFilePickup_Ts FROM T_META_File_Standard_Schema WHERE FNT_Id = 11")[0]
    assert first["LastFilePickup_Ts"] is not None
    assert files_under(volumes(ws, "bronze/success/src11/orders_")) == ["orders_001.csv", "orders_002.csv"]

    earlier = "2026-01-01 00:00:00"
    ws.metadata.execute("UPDATE T_META_File_Standard_Schema SET LastFilePickup_Ts = ? WHERE FNT_Id = 11", (earlier,))
    landing = volumes(ws, "raw/landing/src11")
    os.rename(landing, str(landing) + "_away")  # the landing folder cannot be listed
    try:
        with pytest.raises(IntakeRunError, match="discovery"):  # the run says so
            run(ws, 11, hierarchy="True")
    finally:
        os.rename(str(landing) + "_away", landing)
    again = ws.metadata.query("SELECT LastFilePickup_Ts FROM T_META_File_Standard_Schema WHERE FNT_Id = 11")[0]
    assert str(again["LastFilePickup_Ts"]) == earlier


def test_template_zero_goes_to_suspense(workspace):
    ws = workspace(template(0, fv_needed=False, attributes=[]))
    ws.land_file(0, "orders_001.csv", "id\n1\n")
    run(ws, 0)
    assert files_under(volumes(ws, "bronze/suspense/src0/orders_")) == ["orders_001.csv"]


# ---- one bad item beside good files ------------------------------------------

VIDEO_CHECKS = [
    {"name": "videoduration", "datatype": "int", "validation_type": "duration_gt_0"},
    {"name": "videodimension", "datatype": "string"},
]
IMAGE_CHECKS = [{"name": "imgresolution", "datatype": "string", "validation_type": "(300,300)"}]
KINDS = {  # template and good files of each kind of case
    "csv": (template(21), lambda media: {"orders_1.csv": b"id\n1\n", "orders_2.csv": b"id\n2\n"}),
    "video": (
        template(22, file_template="vid_", file_type="mp4", attributes=VIDEO_CHECKS),
        lambda media: {"vid_good.mp4": media.sized.read_bytes()},
    ),
    "image": (
        template(23, file_template="img_", file_type="png", attributes=IMAGE_CHECKS),
        lambda media: {"img_good.png": media.images["RGB"].read_bytes()},
    ),
}


@dataclass(frozen=True)
class Link:
    target: str


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_header(width, height):
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))


def decompression_bomb():
    """A tiny PNG that claims 30000 x 30000 pixels."""
    return png_header(30000, 30000) + png_chunk(b"IDAT", zlib.compress(b"")) + png_chunk(b"IEND", b"")


def jpeg_bytes():
    out = io.BytesIO()
    Image.new("RGB", (640, 480)).save(out, "JPEG")
    return out.getvalue()


def outside_link(media, outside):
    target = outside / "secret.csv"
    target.write_bytes(b"id\nfrom outside the volume\n")
    return {"orders_link.csv": Link(str(target))}


def faults(**switches):
    return lambda ws, monkeypatch: ws.database_faults(**switches)


@contextlib.contextmanager
def media_library_missing(ws, monkeypatch):
    def missing(self):
        raise ImportError("reading video metadata needs FFmpeg's libavformat, which could not be loaded")

    with monkeypatch.context() as patch:
        for operation in ("fn_video_duration", "fn_video_bit_rate", "fn_video_frame_dimension"):
            patch.setattr(AttributeRetriever, operation, missing)
        yield


def no_layer(name):
    return standard_layers(**{f"{name}_File_Path": None})


def unreadable(name):
    """A bad file: the first run routes it to Error, says why and raises naming it."""
    return {"raises": ((IntakeRunError, re.escape(name)), None), "remark": "could not be read", "bad_result": "Error"}


@dataclass
class Case:
    kind: str
    bad: Callable = lambda media, outside: {}  # landed beside the good files
    later: Callable = lambda media, outside: {}  # landed between the two runs
    template: dict = field(default_factory=dict)
    layers: list | None = None
    first_run: Callable = lambda ws, monkeypatch: contextlib.nullcontext()
    as_int: bool = False
    raises: tuple = (None, None)  # (type, pattern) or None, per run
    remark: str | None = None  # in the bad file's alert
    bad_result: str | None = None  # its routing result in the delta log
    stays: bool = False  # the template is refused: its files rightly stay in landing


CASES = {
    "zero-byte mp4": Case("video", lambda m, o: {"vid_zero.mp4": b""}, **unreadable("vid_zero.mp4")),
    "text mp4": Case("video", lambda m, o: {"vid_text.mp4": b"plain text\n"}, **unreadable("vid_text.mp4")),
    "truncated mp4": Case(
        "video", lambda m, o: {"vid_cut.mp4": m.sized.read_bytes()[:2000]}, **unreadable("vid_cut.mp4")
    ),
    "bit-flipped mp4": Case(
        "video",
        lambda m, o: {"vid_flip.mp4": m.sized.read_bytes().replace(b"moov", b"mooX", 1)},
        **unreadable("vid_flip.mp4"),
    ),
    "audio-only mp4": Case(
        "video", lambda m, o: {"vid_tone.mp4": m.audio_only.read_bytes()}, **unreadable("vid_tone.mp4")
    ),
    "unreadable mp4, duration only": Case(
        "video",
        lambda m, o: {"vid_text.mp4": b"plain text\n"},
        template={"attributes": VIDEO_CHECKS[:1]},
        remark=" vid_text.mp4",
        bad_result="Error",
    ),  # duration 0: an ordinary validation failure
    "zero-byte png": Case("image", lambda m, o: {"img_zero.png": b""}, **unreadable("img_zero.png")),
    "text png": Case("image", lambda m, o: {"img_text.png": b"plain text\n"}, **unreadable("img_text.png")),
    "header-only png": Case("image", lambda m, o: {"img_head.png": png_header(640, 480)}, **unreadable("img_head.png")),
    "decompression-bomb png": Case(
        "image",
        lambda m, o: {"img_bomb.png": decompression_bomb()},
        **{**unreadable("img_bomb.png"), "remark": "DecompressionBombError"},
    ),
    "zero-byte jpg": Case("image", lambda m, o: {"img_zero.jpg": b""}, **unreadable("img_zero.jpg")),
    "text jpg": Case("image", lambda m, o: {"img_text.jpg": b"plain text\n"}, **unreadable("img_text.jpg")),
    "header-only jpg": Case("image", lambda m, o: {"img_head.jpg": jpeg_bytes()[:200]}, **unreadable("img_head.jpg")),
    "same file twice": Case("csv", later=lambda m, o: {"orders_1.csv": b"id\n1\n"}),
    "same name, other bytes": Case(
        "csv",
        later=lambda m, o: {"orders_1.csv": b"id\n9\n"},
        remark="so it was moved as orders_1~",
        bad_result="Success",
    ),
    "link to a file outside the volume": Case(
        "csv",
        outside_link,
        raises=((IntakeRunError, "orders_link.csv"), None),
        remark="symbolic link",
        bad_result="Error",
    ),
    "batch size -1": Case(
        "csv", template={"batch_size": -1}, stays=True, raises=((ValueError, "template 21 has the batch size -1"),) * 2
    ),
    "FNT_ID as an int": Case("csv", as_int=True),
    "no Error folder": Case(
        "csv", layers=no_layer("Error"), stays=True, raises=((LookupError, "template 21 has no Error folder"),) * 2
    ),
    "no Suspense folder": Case(
        "csv",
        layers=no_layer("Suspense"),
        stays=True,
        raises=((LookupError, "template 21 has no Suspense folder"),) * 2,
    ),
    "validation log write fails": Case(
        "csv",
        first_run=faults(fail_statement=lambda text: "sp_update_file_attribute_validation_new" in text),
        raises=((IntakeRunError, "ledger, template 21: the validation log of a batch could not be written"), None),
    ),
    "registration fails": Case(
        "csv",
        first_run=faults(fail_statement=lambda text: "sp_insert_T_file_info" in text),
        raises=((IntakeRunError, "registered by sp_insert_T_file_info"), None),
    ),
    "no media library": Case("video", first_run=media_library_missing, raises=((ImportError, "libavformat"), None)),
}


def land(ws, fnt_id, items):
    for name, content in items.items():
        if isinstance(content, Link):
            path = ws.land_file(fnt_id, name, b"")  # where the template's files land
            path.unlink()
            path.symlink_to(content.target)
        else:
            ws.land_file(fnt_id, name, content)


def entries_under(folder):
    """Every file or link under a folder (links not followed): (path, bytes or Link).
    The workspace's own owner record in the catalog folder is not a landed file."""
    found = []
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            if name == OWNER_FILE:
                continue
            path = Path(root, name)
            found.append((path, Link(os.readlink(path)) if path.is_symlink() else path.read_bytes()))
    return found


def same_family(found, name):
    stem, suffix = os.path.splitext(name)
    return found == name or (found.startswith(stem + "~") and found.endswith(suffix))


def outcome_of(action):
    try:
        action()
    except Exception as error:  # noqa: BLE001 - the outcome is compared below
        return error
    return None


def check_outcome(outcome, expected):
    if expected is None:
        assert outcome is None, f"the run raised {outcome!r}"
    else:
        error, pattern = expected
        assert isinstance(outcome, error) and re.search(pattern, str(outcome)), f"the run raised {outcome!r}"


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_one_bad_item_never_holds_up_the_others(workspace, media, tmp_path, monkeypatch, case):
    base, good = KINDS[case.kind]
    fnt_id = base["fnt_id"]
    ws = workspace({**base, **case.template}, layers=case.layers)
    first, second = {**good(media), **case.bad(media, tmp_path)}, case.later(media, tmp_path)

    land(ws, fnt_id, first)
    with case.first_run(ws, monkeypatch):
        outcomes = [outcome_of(lambda: run(ws, fnt_id, as_int=case.as_int))]
    land(ws, fnt_id, second)
    outcomes.append(outcome_of(lambda: run(ws, fnt_id, as_int=case.as_int)))

    for outcome, expected in zip(outcomes, case.raises):
        check_outcome(outcome, expected)
    # Every landed file is in exactly one place, and nothing else is anywhere.
    landed = {(name, content) for items in (first, second) for name, content in items.items()}
    found = entries_under(ws.catalog_folder)
    for name, content in landed:
        places = [path for path, held in found if held == content and same_family(path.name, name)]
        assert len(places) == 1, (name, places)
    assert len(found) == len(landed)
    in_landing = {path.name for path, _ in entries_under(ws.layer_folders(fnt_id)["Landing"])}
    assert in_landing == ({name for name, _ in landed} if case.stays else set())
    if case.stays:
        assert ws.metadata.query("SELECT File_Name FROM T_File_Info") == []
    # The alert and the delta log say what became of the bad file.
    bad_names = set(case.bad(media, tmp_path)) | set(second)
    alerts = [a["Remarks"] for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")]
    if case.remark:
        assert any(case.remark in a and a.startswith(" " + n) for a in alerts for n in bad_names), alerts
    if case.bad_result:
        routed = ws.metadata.query(
            "SELECT File_Name, Routing_Result FROM T_File_Deltas WHERE Routing_Result IS NOT NULL"
        )
        assert case.bad_result in [r["Routing_Result"] for r in routed if r["File_Name"] in bad_names]


# ---- a run killed at any point -------------------------------------------------

PINNED_PARTITION = "/2030/01/01/00/"  # every run of the test routes into the same hour folder

# The child counts the points where a run can be cut off: each statement,
# each move, and each removal of a moved file's old name (its new name
# already exists then). It kills itself at the chosen point ("kind:number")
# or, with "none", prints how many points of each kind a whole run has.
KILLED_RUN = r"""
import collections, json, os, signal, sys
from local_workspace import open_workspace
from my_package.intake import IntakeRun
from my_package.pathkit import Dtbaseconnect

folder, source, fnt_id, prefix, partition, kill_at = sys.argv[1:]
Dtbaseconnect.fn_put_datepartition = lambda self: partition
seen = collections.Counter()

def point(kind):
    seen[kind] += 1
    if kill_at == f"{kind}:{seen[kind]}":
        os.kill(os.getpid(), signal.SIGKILL)
    return False

remove = os.unlink
os.unlink = lambda path, *a, **k: point("unlink") or remove(path, *a, **k)
ws = open_workspace(folder)
with ws.activate(), ws.database_faults(fail_statement=lambda text: point("statement"),
                                       fail_move=lambda src, dst: point("move")):
    IntakeRun(source, "False", "False", fnt_id, prefix).validate()
print(json.dumps(seen))
"""


def killed_run(ws, fnt_id, kill_at):
    t = ws.template(fnt_id)
    child = subprocess.run(
        [
            sys.executable,
            "-c",
            KILLED_RUN,
            str(ws.folder),
            t.source_system,
            str(fnt_id),
            t.file_template,
            PINNED_PARTITION,
            kill_at,
        ],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    assert child.returncode in (0, -signal.SIGKILL), child.stderr[-2000:]
    return json.loads(child.stdout.splitlines()[-1]) if child.returncode == 0 else None


def test_a_run_killed_at_any_point_loses_and_doubles_nothing_once_rerun(workspace, monkeypatch):
    ws = workspace(template(31, batch_size=2))
    monkeypatch.setattr(Dtbaseconnect, "fn_put_datepartition", lambda self: PINNED_PARTITION)
    rng = random.Random(31)
    landed = {}

    def land_trial(trial):
        files = {f"orders_{trial}_{i}.csv": f"id\n{trial}{i}\n".encode() for i in range(4)}
        files[f"orders_{trial}_empty.csv"] = b""  # fails validation: Error, with an alert
        for name, content in files.items():
            ws.land_file(31, name, content)
        landed.update(files)

    land_trial(0)
    points = killed_run(ws, 31, kill_at="none")  # a whole run: how many points of each kind there are
    # A move that replaces renames the file at once: it has no removal of an old name to be cut off at.
    kinds = [kind for kind in ("unlink", "statement", "move") if points.get(kind)]
    for trial, kind in enumerate(kinds * 2, start=1):
        land_trial(trial)
        assert killed_run(ws, 31, kill_at=f"{kind}:{rng.randint(1, points[kind])}") is None
        for _ in range(3):  # rerun until a run returns
            if outcome_of(lambda: run(ws, 31)) is None:
                break
        else:
            pytest.fail("no rerun returned")

        found = entries_under(ws.catalog_folder)
        for name, content in landed.items():
            assert len([p for p, held in found if held == content and same_family(p.name, name)]) == 1, name
        assert len(found) == len(landed)  # nothing anywhere else
        assert entries_under(ws.layer_folders(31)["Landing"]) == []
