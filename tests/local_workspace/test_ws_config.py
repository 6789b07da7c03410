"""Workspace creation from a config: what the database, the volumes and the demo hold afterwards."""

from __future__ import annotations

import copy
import shutil
import subprocess

import pytest

from local_workspace import ConfigError, WorkspaceError, create_workspace, open_workspace
from local_workspace.demo import DEMO_CONFIG, land_demo_files
from lw_helpers import SMALL_CONFIG, unique_catalog


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    ws = create_workspace(tmp_path_factory.mktemp("demo") / "ws", catalog=unique_catalog(), config=DEMO_CONFIG)
    try:
        with ws.activate():
            yield ws
    finally:
        ws.destroy()


def test_demo_config_seeds_every_template_with_its_settings(demo):
    rows = demo.metadata.query(
        "SELECT s.FNT_Id, s.Source_System, s.File_Template, t.File_Type, s.Batch_Size, s.FV_Needed, s.Is_Hierarchy,"
        " s.IS_IOT, s.IOT_folder_name, s.IOT_partition_name FROM T_META_File_Standard_Schema s"
        " JOIN T_MST_File_Type t ON t.PK_File_Type_Id = s.FK_File_Type_Id ORDER BY s.FNT_Id"
    )
    assert [tuple(r.values()) for r in rows] == [
        (1, "crm", "orders_", "csv", 2, 1, "False", "False", None, None),
        (2, "media", "img_", "png", 10, 1, "False", "False", None, None),
        (3, "studio", "vid_", "mp4", 10, 1, "False", "False", None, None),
        (4, "telemetry", "tel_", "csv", 10, 1, "True", "False", None, None),
        (5, "plant", "iot_", "json", 10, 0, "False", "True", "devices", "readings"),
    ]


def test_demo_config_maps_the_validations_of_each_template(demo):
    rows = demo.metadata.query(
        "SELECT m.FK_FNT_Id, a.File_Attribute_Name, m.Validation_Needed, m.Validation_Type"
        " FROM T_META_FNT_File_Attribute_Mapping m JOIN T_MST_File_Attribute a"
        " ON a.PK_File_Attribute_Id = m.FK_File_Attribute_Id WHERE m.Validation_Needed = 1"
        " ORDER BY m.PK_FNT_File_Attribute_Mapping_Id"
    )
    assert [tuple(r.values()) for r in rows] == [
        (1, "size", 1, "gt_0"),
        (1, "filetype", 1, "Within_domain"),
        (1, "createdtime", 1, "within_5_days"),
        (2, "size", 1, "gt_0"),
        (2, "imgresolution", 1, "(300,300)"),
        (2, "imgclrmode", 1, "modes"),
        (3, "videoduration", 1, "duration_gt_0"),
        (3, "videodimension", 1, "within_dim"),
        (3, "videobitrate", 1, "bit_gt_0"),
        (4, "size", 1, "gt_0"),
    ]


def test_volume_folders_follow_the_layer_paths_the_run_resolves(demo):
    root = f"/Volumes/{demo.catalog}"
    assert {k: str(v) for k, v in demo.layer_folders(5).items()} == {
        "Landing": f"{root}/raw/landing/plant/devices/readings",
        "Success": f"{root}/bronze/success/plant/iot_",
        "Error": f"{root}/bronze/error/plant/iot_",
        "Suspense": f"{root}/bronze/suspense/plant/iot_",
    }
    assert all(folder.is_dir() for fnt in range(1, 6) for folder in demo.layer_folders(fnt).values())


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="needs the ffmpeg command")
def test_demo_files_land_where_each_template_looks_and_some_are_meant_to_fail(demo):
    from PIL import Image

    landed = land_demo_files(demo)
    failing = {f.name.split("_", 2)[-1] for f in landed if f.expected == "Error"}
    assert failing == {"003.csv", "004.txt", "small.png", "palette.png", "small.mp4", "002.csv"}
    by_name = {f.name: f for f in landed}
    landing = {fnt: demo.layer_folders(fnt)["Landing"] for fnt in range(1, 6)}
    for name, demo_file in by_name.items():
        matches = list(landing[demo_file.fnt_id].rglob(name))
        assert len(matches) == 1, name
        if demo_file.fnt_id == 4:
            assert len(matches[0].relative_to(landing[4]).parts) == 5  # YYYY/MM/DD/HH/name
    palette = next(landing[2].glob("*_palette.png"))
    with Image.open(palette) as image:
        assert image.mode == "P" and image.size == (320, 320)
    small_video = next(landing[3].glob("*_small.mp4"))
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of", "csv=p=0", small_video],
        capture_output=True,
        text=True,
        check=True,
    )
    assert sorted(probe.stdout.split()) == ["audio", "video,320,240"]
    assert (landing[1] / next(n for n in by_name if n.endswith("_003.csv"))).stat().st_size == 0


def test_a_workspace_reopens_from_its_folder_and_adds_templates(small_workspace):
    added = small_workspace.add_templates(
        [{"fnt_id": 11, "source_system": "erp", "file_template": "inv_", "file_type": "xml"}]
    )
    assert [t.fnt_id for t in added] == [11]
    reopened = open_workspace(small_workspace.folder)
    assert reopened.catalog == small_workspace.catalog
    assert [t.fnt_id for t in reopened.config.templates] == [7, 8, 9, 11]
    assert reopened.layer_folders(11)["Landing"].is_dir()
    assert reopened.metadata.query("SELECT File_Template FROM T_META_File_Standard_Schema WHERE FNT_Id = 11") == [
        {"File_Template": "inv_"}
    ]


def test_creation_refuses_an_existing_catalog_a_used_folder_and_an_existing_workspace(small_workspace, tmp_path):
    with pytest.raises(WorkspaceError, match=f"/Volumes/{small_workspace.catalog} already exists"):
        create_workspace(tmp_path / "second", catalog=small_workspace.catalog, config=SMALL_CONFIG)
    with pytest.raises(WorkspaceError, match="already holds a workspace"):
        create_workspace(small_workspace.folder, catalog=unique_catalog(), config=SMALL_CONFIG)
    (tmp_path / "used").mkdir()
    (tmp_path / "used" / "notes.txt").write_text("mine")
    with pytest.raises(WorkspaceError, match="the folder is not empty"):
        create_workspace(tmp_path / "used", catalog=unique_catalog(), config=SMALL_CONFIG)


def _broken(path: str, value):
    config = copy.deepcopy(SMALL_CONFIG)
    target = config
    *parents, last = path.split(".")
    for part in parents:
        target = target[int(part)] if part.isdigit() else target[part]
    if value is KeyError:
        del target[last]
    else:
        target[last] = value
    return config


@pytest.mark.parametrize(
    "config, message",
    [
        (_broken("templates.0.fnt_id", KeyError), "templates[0].fnt_id is missing"),
        (_broken("templates.0.fnt_id", "7"), "templates[0].fnt_id must be a whole number"),
        (_broken("templates.1.fnt_id", 7), "FNT id 7 is used by two templates"),
        (_broken("templates.0.file_type", ".csv"), "without its leading dot"),
        (_broken("templates.0.fv_needed", 1), "templates[0].fv_needed must be true or false"),
        (_broken("layers.0.Landing_Path", "/main/raw/{sourcesystem}"), "layers[0].Landing_Path is '/main/raw"),
        (_broken("templates.0.files", [{"name": "a.csv", "hours_ago": 2}]), "hours_ago only applies"),
        (_broken("dbutils_settings", {"mv_onto_existing": "overwrite"}), "mv_onto_existing is 'overwrite': choose"),
        (_broken("database_engine", "mssql"), "database_engine is 'mssql': choose one of sqlite, tsql-engine"),
        # a misspelt key is refused, not silently done without
        (
            _broken("databse_engine", "tsql-engine"),
            "has the unknown key 'databse_engine'; did you mean 'database_engine'",
        ),
        (
            _broken("templates.0.fv_neded", True),
            "templates[0] has the unknown key 'fv_neded'; did you mean 'fv_needed'",
        ),
        (_broken("dbutils_settings", {"mv_onto_existin": "refuse"}), "dbutils_settings has the unknown key"),
    ],
)
def test_config_errors_name_the_entry(tmp_path, config, message):
    with pytest.raises(ConfigError, match=message.replace("[", r"\[").replace("(", r"\(")):
        create_workspace(tmp_path / "ws", catalog=unique_catalog(), config=config)
    assert not (tmp_path / "ws").exists()


def test_catalog_must_be_a_plain_folder_name(tmp_path):
    with pytest.raises(ConfigError, match="plain folder name"):
        create_workspace(tmp_path / "ws", catalog="../etc", config=SMALL_CONFIG)


def test_a_config_without_layers_gets_the_landing_and_bronze_rows(tmp_path):
    config = {k: v for k, v in SMALL_CONFIG.items() if k != "layers"}
    ws = create_workspace(tmp_path / "ws", catalog=unique_catalog(), config=config)
    try:
        assert {k: str(v) for k, v in ws.layer_folders(7).items()} == {
            "Landing": f"/Volumes/{ws.catalog}/raw/landing/crm",
            "Success": f"/Volumes/{ws.catalog}/bronze/success/crm/orders_",
            "Error": f"/Volumes/{ws.catalog}/bronze/error/crm/orders_",
            "Suspense": f"/Volumes/{ws.catalog}/bronze/suspense/crm/orders_",
        }
    finally:
        ws.destroy()
