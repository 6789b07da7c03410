"""Moves side by side (IntakeRun.move_workers) and brief progress (IntakeRun.progress), in whole local runs."""

import functools
import re
import time
from pathlib import Path

import pytest

from fakes import template as base_template
from my_package.intake import IntakeRun, IntakeRunError
from my_package.pathkit import Dtbaseconnect

pytestmark = pytest.mark.slow

PARTITION = "/2030/01/01/00/"  # every run routes into the same hour folder


# batches of eight
template = functools.partial(base_template, batch_size=8)


@pytest.fixture
def workspace(workspace, monkeypatch, mv_onto_existing):
    """Makes workspaces with one template each, left inactive (a run activates its own); every run routes into
    PARTITION."""
    monkeypatch.setattr(Dtbaseconnect, "fn_put_datepartition", lambda self: PARTITION)
    return functools.partial(workspace, active=False)


def run(ws, fnt_id, workers=1, progress="full"):
    t = ws.template(fnt_id)
    intake = IntakeRun(t.source_system, t.hierarchy_flag, "False", str(fnt_id), t.file_template)
    intake.move_workers = workers
    intake.progress = progress
    with ws.activate():
        intake.validate()


def entries(folder):
    """Every file under a folder: its path below the folder -> its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(Path(folder).rglob("*")) if p.is_file()}


def rows(ws, sql):
    return [tuple(str(value).replace(ws.catalog, "CAT") for value in row.values()) for row in ws.metadata.query(sql)]


DELTAS = """SELECT FK_File_Id, File_Name, Routing_Result, File_Val_Res, Destination_Path, Validation_Status,
                   Copy_Activity_Status FROM T_File_Deltas ORDER BY FK_File_Id"""
ALERTS = "SELECT FK_File_Id, Alert_Validation_Type, Remarks FROM T_Alerts ORDER BY PK_Alert_Id"
ATTRIBUTES = """SELECT FK_File_Id, File_Attribute_Name, File_Attribute_Value, Validation_Status
                FROM T_File_Attribute_Details ORDER BY PK_File_Attribute_Detail_Id"""


def normalised(ws, text):
    """A run's printed text without what differs between two workspaces and two moments."""
    text = text.replace(ws.catalog, "CAT")
    text = re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "UUID", text)
    text = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?", "TIME", text)
    return re.sub(r"modificationTime=\d+", "modificationTime=MS", text).splitlines()


HOUR_FOLDER = re.compile(r"/\d{4}/\d\d/\d\d/\d\d(?=/|\b)")


def hours_ranked(lines):
    """The hour folders of a run's lines by their rank among those it names: two runs in different
    hours of the clock print the same text when they did the same."""
    hours = sorted(set(HOUR_FOLDER.findall("\n".join(lines))))
    return [HOUR_FOLDER.sub(lambda m: f"/HOUR{hours.index(m.group(0))}", line) for line in lines]


def land_mixed_batch(ws, fnt_id):
    """Good files, a file that fails validation, a name already taken at its destination, and two
    names delivered twice (once with the same bytes, once with others), the two copies in one batch."""
    for hours_ago, twin in ((1, b"id\nA\n"), (0, b"id\nB\n")):
        ws.land_file(fnt_id, "orders_a_dup.csv", b"id\n1\n", hours_ago=hours_ago)
        ws.land_file(fnt_id, "orders_a_twin.csv", twin, hours_ago=hours_ago)
    for i in range(1, 7):
        ws.land_file(fnt_id, f"orders_b{i}.csv", f"id\n{i}\n")
    ws.land_file(fnt_id, "orders_c_empty.csv", b"")
    ws.land_file(fnt_id, "orders_c_taken.csv", b"id\nnew\n")
    success = Path(ws.layer_folders(fnt_id)["Success"], PARTITION.strip("/"))
    success.mkdir(parents=True)
    (success / "orders_c_taken.csv").write_bytes(b"id\nold\n")


def moves_slowest_first(ws):
    """Each move waits, the files listed earlier the longest (an older hour folder before a newer one):
    side by side, moves finish in the reverse of batch order."""
    landed = sorted(str(p) for p in ws.layer_folders(41)["Landing"].rglob("*.csv"))

    def wait(source, destination):
        time.sleep(0.004 * (len(landed) - landed.index(source)))
        return False

    return ws.database_faults(fail_move=wait)


def clock_hour():
    return time.localtime()[:4]


def within_one_clock_hour(action):
    """Lands and runs within one hour of the clock: the landing hour folders, and the hours a run
    lists, are taken from it. Across an hour boundary the action is done once more, in a fresh
    workspace, so the result never depends on when the test runs."""
    while True:
        hour = clock_hour()
        result = action()
        if clock_hour() == hour:
            return result


def test_moves_side_by_side_give_the_outcome_logs_and_lines_of_moves_one_at_a_time(workspace, capsys):
    def landed_and_run(workers):
        ws = workspace(template(41, hierarchy=True))
        land_mixed_batch(ws, 41)
        capsys.readouterr()
        with moves_slowest_first(ws):
            run(ws, 41, workers=workers)
        printed = hours_ranked(normalised(ws, capsys.readouterr().out))
        layers = ws.layer_folders(41)
        return {
            "landing": entries(layers["Landing"]),
            "success": entries(layers["Success"]),
            "error": entries(layers["Error"]),
            "deltas": rows(ws, DELTAS),
            "alerts": rows(ws, ALERTS),
            "attributes": rows(ws, ATTRIBUTES),
            "printed": printed,
        }

    seen = {workers: within_one_clock_hour(lambda: landed_and_run(workers)) for workers in (1, 8)}

    one, eight = seen[1], seen[8]
    for key in one:
        assert eight[key] == one[key], key
    # What moving one file at a time gives, as it always has.
    assert one["landing"] == {}
    success = {name.rsplit("/", 1)[1]: content for name, content in one["success"].items()}
    assert success["orders_a_dup.csv"] == b"id\n1\n" and "orders_a_dup~" not in "".join(success)  # the same file
    twins = sorted(content for name, content in success.items() if name.startswith("orders_a_twin"))
    assert twins == [b"id\nA\n", b"id\nB\n"]  # a different file of that name is kept beside it
    assert success["orders_c_taken.csv"] == b"id\nold\n"
    assert [name.rsplit("/", 1)[1] for name in one["error"]] == ["orders_c_empty.csv"]
    moves = [line for line in one["printed"] if line.startswith("source and destination paths are  /Volumes/CAT/")]
    assert len(moves) == 12 and [line for line in one["printed"] if line.startswith("index1")] == [
        "index1 0",
        "index1 8",
    ]
    names = [line.split()[5].rsplit("/", 1)[1] for line in moves]
    assert names[:4] == ["orders_a_dup.csv", "orders_a_twin.csv"] * 2  # both copies in the first batch


@pytest.mark.parametrize("workers", [1, 8])
def test_a_move_that_fails_is_that_files_outcome_alone(workspace, capsys, workers):
    ws = workspace(template(42, fv_needed=False, attributes=[], batch_size=10))
    names = [f"orders_{i}.csv" for i in range(6)]
    for name in names:
        ws.land_file(42, name, f"id\n{name}\n")

    with ws.database_faults(fail_move=lambda source, destination: "orders_3.csv" in source):
        with pytest.raises(IntakeRunError, match=r"move, orders_3\.csv: it could not be moved \(.*injected fault"):
            run(ws, 42, workers=workers)

    layers = ws.layer_folders(42)
    assert list(entries(layers["Landing"])) == ["orders_3.csv"]
    assert sorted(n.rsplit("/", 1)[1] for n in entries(layers["Success"])) == [n for n in names if n != "orders_3.csv"]
    copied = ws.metadata.query("SELECT File_Name, Copy_Activity_Status, Destination_Path FROM T_File_Deltas")
    # the batch's copy log was written, and says the truth about the file that stayed
    assert {r["File_Name"]: r["Copy_Activity_Status"] for r in copied} == {
        n: "not copied: still in landing" if n == "orders_3.csv" else "completed" for n in names
    }
    stayed = next(r for r in copied if r["File_Name"] == "orders_3.csv")
    assert stayed["Destination_Path"] == str(layers["Landing"] / "orders_3.csv")  # where the file really is
    (remark,) = [a["Remarks"] for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")]
    assert remark.startswith(" orders_3.csv: it could not be moved") and remark.endswith("so it stays in landing")

    run(ws, 42, workers=workers)  # the next run takes it
    assert entries(layers["Landing"]) == {}
    assert len(entries(layers["Success"])) == len(names)


@pytest.mark.parametrize("workers", [1, 8])
def test_brief_progress_prints_a_line_per_file_and_batch_and_a_summary_never_a_list(workspace, capsys, workers):
    ws = workspace(template(43, batch_size=2))
    for name, content in [
        ("orders_1.csv", "id\n1\n"),
        ("orders_2.csv", ""),
        ("orders_3.csv", "id\n3\n"),
        ("orders_4.csv", "id\n4\n"),
        ("orders_5.csv", "id\n5\n"),
    ]:
        ws.land_file(43, name, content)
    capsys.readouterr()

    with ws.database_faults(fail_move=lambda source, destination: "orders_4.csv" in source):
        with pytest.raises(IntakeRunError, match="orders_4.csv"):
            run(ws, 43, workers=workers, progress="brief")

    lines = capsys.readouterr().out.splitlines()
    layers = ws.layer_folders(43)
    success, error = (f"{layers[layer]}{PARTITION}" for layer in ("Success", "Error"))
    stayed = f"orders_4.csv not moved {layers['Landing']}/orders_4.csv - it could not be moved ("
    assert lines[4].startswith(stayed) and lines[4].endswith("injected fault).), so it stays in landing")
    assert lines[:4] + lines[5:8] == [
        f"orders_1.csv Success {success}orders_1.csv",
        f"orders_2.csv Error {error}orders_2.csv - size failed (0, expected gt_0: more than 0)",
        "batch 1 of 3: 2 files, moved to Success 1, Error 1, Suspense 0, alerts 1",
        f"orders_3.csv Success {success}orders_3.csv",
        "batch 2 of 3: 2 files, moved to Success 1, Error 0, Suspense 0, alerts 1, not moved 1",
        f"orders_5.csv Success {success}orders_5.csv",
        "batch 3 of 3: 1 file, moved to Success 1, Error 0, Suspense 0, alerts 0",
    ]
    assert re.fullmatch(
        r"intake run [0-9a-f-]{36} of template 43: files found 5, moved to Success 3, Error 1, "
        r"Suspense 0, alerts 2, not moved 1, seconds \d+\.\d",
        lines[8],
    )
    assert len(lines) == 9


@pytest.mark.parametrize(
    "setting, value, error, message",
    [
        ("move_workers", 0, ValueError, "IntakeRun.move_workers must be a whole number of 1 or more"),
        ("move_workers", -3, ValueError, "not int -3"),
        ("move_workers", True, TypeError, "IntakeRun.move_workers"),
        ("move_workers", 2.0, TypeError, "not float 2.0"),
        ("move_workers", "8", TypeError, "IntakeRun.move_workers"),
        ("progress", "Brief", ValueError, 'IntakeRun.progress must be "full" or "brief", not str \'Brief\''),
        ("progress", None, TypeError, "IntakeRun.progress"),
    ],
)
def test_a_bad_setting_is_refused_by_name_before_anything_is_touched(setting, value, error, message):
    intake = IntakeRun("crm", "False", "False", "7", "orders_")
    setattr(intake, setting, value)
    # No workspace is active: anything the run touched first would fail otherwise.
    with pytest.raises(error, match=re.escape(message)):
        intake.validate()
