"""Whole local runs refused before anything is registered: a bad configuration, contradicting
arguments, a missing library, and a second run of a template while another holds its lock."""

import functools
import importlib.abc
import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from fakes import standard_layers
from fakes import template as base_template
from my_package.harvest import RetriveListofFiles
from my_package.intake import IntakeRun

CSV_CHECKS = [{"name": "size", "datatype": "int", "validation_type": "gt_0"}]
FNT = 41


# one template of source system "crm", files checked by size only
template = functools.partial(base_template, FNT, source_system="crm", attributes=CSV_CHECKS)


@pytest.fixture
def workspace(workspace):
    """Makes an active workspace with one template and two landed files."""

    def make(config_template=None, layer_rows=None):
        config = {} if layer_rows is None else {"layers": layer_rows}
        ws = workspace(config_template or template(), **config)
        for name in ("orders_1.csv", "orders_2.csv"):
            ws.land_file(FNT, name, b"a,b\n1,2\n")
        return ws

    return make


def landing(ws):
    folder = ws.land_file(FNT, "probe.csv", b"").parent
    (folder / "probe.csv").unlink()
    return folder


def snapshot(folder):
    return {p.name: p.read_bytes() for p in sorted(Path(folder).rglob("*")) if p.is_file()}


def registered(ws):
    return ws.metadata.query("SELECT File_Name FROM T_File_Info")


def run(ws, hierarchy="False", iot="False", prefix="orders_", source="crm"):
    IntakeRun(source, hierarchy, iot, str(FNT), prefix).validate()


class Blocked(importlib.abc.MetaPathFinder):
    """Makes a package look uninstalled."""

    def __init__(self, package):
        self.package = package

    def find_spec(self, name, path=None, target=None):
        if name == self.package or name.startswith(self.package + "."):
            raise ModuleNotFoundError(f"No module named {self.package!r}", name=self.package)
        return None


def without_pillow(monkeypatch):
    for name in [n for n in sys.modules if n == "PIL" or n.startswith("PIL.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setattr(sys, "meta_path", [Blocked("PIL"), *sys.meta_path])


def two_bronze_rows(ws):
    ws.metadata.execute(
        "INSERT INTO T_MST_File_Path (FK_Dl_Layer_Id, Success_File_Path) "
        "SELECT PK_Dl_Layer_Id, 'elsewhere/{sourcesystem}' FROM T_MST_DL_Layer WHERE Dl_Layer_Name = 'Bronze'"
    )


F = f"template {FNT}"
CASES = {
    "unknown validation type": (
        dict(config_template=template(attributes=[{"name": "size", "datatype": "int", "validation_type": "GT_0"}])),
        {},
        ValueError,
        rf"{F}: attribute mapping \d+ \(attribute size\) has the unknown Validation_Type 'GT_0'",
    ),
    "NULL validation type": (
        dict(config_template=template(attributes=[{"name": "size", "datatype": "int", "validation_needed": True}])),
        {},
        ValueError,
        rf"{F}: attribute mapping \d+ \(attribute size\) needs validation but its Validation_Type is NULL",
    ),
    "no mappings": (
        dict(config_template=template(attributes=[])),
        {},
        LookupError,
        rf"{F} validates its files \(FV_Needed is not 0\) but has no attribute mappings",
    ),
    "Success into landing": (
        dict(layer_rows=standard_layers(Success_File_Path="{catalog}/bronze/../raw/landing/{sourcesystem}")),
        {},
        ValueError,
        rf"{F}: its Success folder .*/bronze/\.\./raw/landing/crm/orders_ \(from the row of layer Bronze in "
        r"T_MST_file_path\) resolves into its landing folder /Volumes/t_\w+/raw/landing/crm$",
    ),
    "Error outside the catalog": (
        dict(layer_rows=standard_layers(Error_File_Path="{catalog}/../elsewhere/{sourcesystem}")),
        {},
        ValueError,
        rf"{F}: its Error folder .* resolves to /Volumes/elsewhere/crm/orders_, outside its catalog /Volumes/t_\w+$",
    ),
    "two rows for one layer": (
        dict(),
        {"prepare": two_bronze_rows},
        ValueError,
        rf"{F}: the layer Bronze has 2 rows in T_MST_file_path",
    ),
    "prefix against the row": (
        dict(),
        {"prefix": "order"},
        ValueError,
        rf"the run's FileTemplate 'order' contradicts the row of {F} .* where File_Template is 'orders_'",
    ),
    "source system against the row": (
        dict(),
        {"source": "erp"},
        ValueError,
        rf"the run's SourceSystem 'erp' contradicts the row of {F} .* where Source_System is 'crm'",
    ),
    "hierarchy flag against the row": (
        dict(),
        {"hierarchy": "True"},
        ValueError,
        rf"the run's HierarchyFlag 'True' contradicts the row of {F} .* where Is_Hierarchy is 'False'",
    ),
    "a flag that is no flag text": (dict(), {"hierarchy": True}, TypeError, 'HierarchyFlag must be the text "True"'),
    "missing Pillow": (
        dict(config_template=template(attributes=[{"name": "imgresolution", "validation_type": "(300,300)"}])),
        {"blocked": without_pillow},
        ImportError,
        rf"^{F}: the attributes imgresolution are read with Pillow, which cannot be imported .*: install "
        r"Pillow>=9.4.0; nothing was registered or moved$",
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_a_run_that_cannot_work_is_refused_before_anything_is_registered(workspace, monkeypatch, case):
    made, how, error, message = CASES[case]
    ws = workspace(**made)
    how = dict(how)
    how.pop("prepare", lambda ws: None)(ws)
    how.pop("blocked", lambda mp: None)(monkeypatch)
    before = snapshot(landing(ws))
    with pytest.raises(error, match=message):
        run(ws, **how)
    assert registered(ws) == [] and snapshot(landing(ws)) == before


# ---- one run per template at a time ---------------------------------------------------------------

LOCKED = rf"another intake run of template {FNT} holds the lock my_package.intake/{FNT}, so this run stopped"


def test_a_second_run_stops_at_once_while_the_first_completes_and_a_later_run_works(workspace, monkeypatch):
    ws = workspace()
    second = {}
    discover = vars(RetriveListofFiles)["fn_Retrieve_list_of_files"]

    def second_run_meanwhile(self, end_date):
        def attempt():
            try:
                run(ws)
            except Exception as err:  # noqa: BLE001  (the outcome is what the test looks at)
                second["error"] = err
            second["registered"] = len(registered(ws))

        thread = threading.Thread(target=attempt)
        thread.start()
        thread.join()
        return discover.__get__(self)(end_date)

    monkeypatch.setattr(RetriveListofFiles, "fn_Retrieve_list_of_files", second_run_meanwhile)
    run(ws)  # the first completes
    assert re.search(LOCKED, str(second["error"])) and second["registered"] == 0
    assert sorted(r["File_Name"] for r in registered(ws)) == ["orders_1.csv", "orders_2.csv"]
    assert ws.metadata.query("SELECT * FROM T_Alerts") == []

    monkeypatch.setattr(RetriveListofFiles, "fn_Retrieve_list_of_files", discover)
    ws.land_file(FNT, "orders_3.csv", b"a\n1\n")
    run(ws)  # the lock went with the first run
    assert len(registered(ws)) == 3


HOLDER = """
import sys, time
sys.path.insert(0, {root!r})
from local_workspace.database import MetadataDatabase
session = MetadataDatabase({path!r}).session()
text = ("DECLARE @result int; EXEC @result = sp_getapplock @Resource = N'my_package.intake/{fnt}', "
        "@LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @result AS result")
print(session.run_statement(text).rows[0][0], flush=True)
time.sleep(600)
"""


def test_a_run_in_another_process_holds_the_lock_until_it_is_killed(workspace):
    ws = workspace()
    root = str(Path(__file__).resolve().parents[2])
    script = HOLDER.format(root=root, path=str(ws.metadata.path), fnt=FNT)
    with subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True) as holder:
        try:
            assert holder.stdout.readline().strip() == "0"
            before = snapshot(landing(ws))
            with pytest.raises(RuntimeError, match=LOCKED):
                run(ws)
            assert registered(ws) == [] and snapshot(landing(ws)) == before
        finally:
            holder.kill()
    run(ws)
    assert len(registered(ws)) == 2
