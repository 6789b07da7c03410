"""Files moved and named side by side (IntakeRun.move_workers above 1) against the sequential run, in
whole local runs whose moves and volume calls (renames, links, status calls) finish in random order: the
same files under the same names, the same log rows, alerts and printed lines, also where the names of
files of one batch meet, and on a volume mount that has neither a no-replace rename nor hard links."""

import json
import re
import uuid
from pathlib import Path

import pytest

from fakes import run_with_stat_model
from local_workspace import create_workspace

pytestmark = pytest.mark.slow

FNT_ID = 52
PARTITION = "/2030/01/01/00/"
CHECKS = [{"name": "size", "datatype": "int", "validation_type": "gt_0"}]

DELTAS = """SELECT FK_File_Id, File_Name, Routing_Result, Destination_Path, Copy_Activity_Status
            FROM T_File_Deltas ORDER BY FK_File_Id"""
ALERTS = "SELECT FK_File_Id, Alert_Validation_Type, Remarks FROM T_Alerts ORDER BY PK_Alert_Id"


def land(ws):
    """Names that meet, in one batch, among files whose names do not:
    - orders_taken.csv, whose name is taken at its destination by other bytes, beside orders_taken~1.csv to
      orders_taken~36.csv with its bytes: one of them wants its distinct name orders_taken~<its id>.csv, and
      whichever is named first decides which of the two is renamed and which is already there;
    - orders_dup.csv three times, from three hour folders of landing: twice the same bytes, once others;
    - ordinary files and an empty one (Error)."""
    success = Path(f"{ws.layer_folders(FNT_ID)['Success']}{PARTITION}")
    success.mkdir(parents=True)
    (success / "orders_taken.csv").write_text("old\n")
    ws.land_file(FNT_ID, "orders_taken.csv", "new\n")
    for k in range(1, 37):
        ws.land_file(FNT_ID, f"orders_taken~{k}.csv", "new\n")
    for hours_ago, text in enumerate(("A\n", "A\n", "B\n")):
        ws.land_file(FNT_ID, "orders_dup.csv", text, hours_ago=hours_ago)
    for i in range(8):
        ws.land_file(FNT_ID, f"orders_{i}.csv", f"id\n{i}\n")
    ws.land_file(FNT_ID, "orders_empty.csv", b"")


# A run in a child process that preloads the stat model: every status and volume call under /Volumes waits a
# random 0 to 3 ms more, and each move a random 0 to 10 ms, so calls side by side finish in no set order.
# With "plain" the mount refuses no-replace renames and links. Prints the run's lines, then one JSON line:
# what the run raised, and whether a link under /Volumes was refused.
CHILD = r"""
import ctypes, json, os, random, sys, time
from local_workspace import open_workspace
from my_package.intake import IntakeRun
from my_package.pathkit import Dtbaseconnect

folder, fnt_id, partition, workers, plain = sys.argv[1:]
Dtbaseconnect.fn_put_datepartition = lambda self: partition
model = ctypes.CDLL(os.environ["STAT_MODEL"])
model.stat_model_set.argtypes = model.stat_model_set_volume.argtypes = [ctypes.c_double]
model.stat_model_jitter.argtypes = [ctypes.c_double]
model.stat_model_plain_renames.argtypes = [ctypes.c_int]
rng = random.Random(int(workers) + len(plain))

def slow_move(source, destination):
    time.sleep(rng.random() / 100)
    return False

ws = open_workspace(folder)
model.stat_model_plain_renames(plain == "plain")
probe = os.path.join(ws.layer_folders(int(fnt_id))["Success"], partition.strip("/"), "orders_taken.csv")
try:
    os.link(probe, probe + ".link")
    os.unlink(probe + ".link")
    links_refused = False
except PermissionError:
    links_refused = True
run = IntakeRun("crm", "True", "False", fnt_id, "orders_")
run.move_workers = int(workers)
raised = None
model.stat_model_set(0.0)
model.stat_model_set_volume(0.0)
model.stat_model_jitter(3.0)
with ws.activate(), ws.database_faults(fail_move=slow_move):
    try:
        run.validate()
    except Exception as error:
        raised = f"{type(error).__name__}: {error}"
model.stat_model_off()
print(json.dumps({"raised": raised, "links_refused": links_refused}))
"""


def run_in_child(tmp_path, stat_model, workers, mount):
    """What a whole run gave: its files, log rows, alerts, printed lines and error, with the catalog's name
    and the run's identifiers made the same for every run."""
    catalog = f"t_{uuid.uuid4().hex[:10]}"
    config = {
        "catalog": catalog,
        "templates": [
            {
                "fnt_id": FNT_ID,
                "source_system": "crm",
                "file_template": "orders_",
                "file_type": "csv",
                "batch_size": 60,
                "hierarchy": True,
                "fv_needed": True,
                "attributes": CHECKS,
            }
        ],
    }
    ws = create_workspace(tmp_path / catalog, catalog=catalog, config=config)
    try:
        land(ws)
        *printed, last = run_with_stat_model(
            CHILD, [str(ws.folder), str(FNT_ID), PARTITION, str(workers), mount], stat_model
        )
        ended = json.loads(last)
        assert ended["links_refused"] == (mount == "plain")
        folders = ws.layer_folders(FNT_ID)
        return {
            "raised": same(catalog, ended["raised"] or ""),
            "files": {
                layer: sorted(
                    (str(p.relative_to(folders[layer])), p.read_text())
                    for p in Path(folders[layer]).rglob("*")
                    if p.is_file()
                )
                for layer in ("Landing", "Success", "Error")
            },
            "deltas": [same(catalog, str(row)) for row in ws.metadata.query(DELTAS)],
            "alerts": [same(catalog, str(row)) for row in ws.metadata.query(ALERTS)],
            "printed": [same(catalog, line) for line in printed],
        }
    finally:
        ws.destroy()


def same(catalog, text):
    """The text with what differs between two runs of the same files made the same."""
    text = text.replace(catalog, "CAT")
    text = re.sub(r"'/tmp/[^']*/CAT'", "'WORKSPACE'", text)
    text = re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "UUID", text)
    text = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?", "TIME", text)
    text = re.sub(r"\.intake-moving~[0-9a-f]{8}~", ".intake-moving~BATCH~", text)
    text = re.sub(r"^\d{10}\.\d+$", "EPOCH", text)
    text = re.sub(r"modificationTime=\d+", "modificationTime=MS", text)
    return re.sub(r"seconds \d+\.\d+", "seconds S", text)


@pytest.fixture(scope="module")
def sequential(tmp_path_factory, stat_model):
    return run_in_child(tmp_path_factory.mktemp("sequential"), stat_model, 1, "claims")


@pytest.mark.parametrize(
    "workers, mount", [(8, "claims"), (32, "claims"), (1, "plain"), (8, "plain")], ids=lambda v: str(v)
)
def test_side_by_side_gives_the_sequential_outcome_whatever_the_timing(
    tmp_path, stat_model, sequential, workers, mount
):
    assert run_in_child(tmp_path, stat_model, workers, mount) == sequential


def test_names_that_meet_are_given_as_one_file_after_another_gives_them(sequential):
    placed = [(name.rsplit("/", 1)[-1], text) for name, text in sequential["files"]["Success"]]
    assert sequential["files"]["Landing"] == []
    assert ("orders_taken.csv", "old\n") in placed  # never replaced
    assert sorted(text for name, text in placed if name.startswith("orders_dup")) == ["A\n", "A\n", "B\n"]
    assert sum(name.startswith("orders_taken~") for name, _ in placed) == 36  # 37 files, one already there
    assert sum("the same file was already at" in line for line in sequential["printed"]) == 1
