"""dbutils.fs of a workspace: listings in Databricks form, and moves that never lose a file."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from local_workspace.dbutils import DBUtils
from local_workspace.fs import WorkspacePathError
from local_workspace.javaerrors import one_line


@pytest.fixture
def fs(workspace):
    return DBUtils(None).fs


@pytest.fixture
def landing(workspace):
    folder = workspace.layer_folders(7)["Landing"]
    (folder / "b.csv").write_text("1,2\n")
    (folder / "a.csv").write_text("")
    (folder / "sub").mkdir()
    return folder


@pytest.mark.parametrize("form", ["{p}", "dbfs:{p}", "{p}/", "dbfs:{p}/"])
def test_listing_gives_dbfs_uris_sorted_by_name_with_folders_ending_in_a_slash(fs, landing, form):
    entries = fs.ls(form.format(p=landing))
    assert [(e.path, e.name, e.isDir(), e.size) for e in entries] == [
        (f"dbfs:{landing}/a.csv", "a.csv", False, 0),
        (f"dbfs:{landing}/b.csv", "b.csv", False, 4),
        (f"dbfs:{landing}/sub/", "sub/", True, 0),
    ]
    assert entries[1].modificationTime == int(os.stat(landing / "b.csv").st_mtime * 1000)


def test_a_link_whose_target_is_missing_lists_as_itself(fs, landing):
    os.symlink(landing / "nowhere.csv", landing / "c.csv")
    assert [(e.name, e.isDir()) for e in fs.ls(str(landing))] == [
        ("a.csv", False),
        ("b.csv", False),
        ("c.csv", False),
        ("sub/", True),
    ]


def test_listing_a_file_gives_the_file_itself(fs, landing):
    assert [e.name for e in fs.ls(str(landing / "b.csv"))] == ["b.csv"]


def test_listing_a_missing_folder_says_it_does_not_exist(fs, landing):
    with pytest.raises(FileNotFoundError, match=f"File dbfs:{landing}/2026/12/06/09 does not exist"):
        fs.ls(f"{landing}/2026/12/06/09")


@pytest.mark.parametrize("path", ["/Volumes/someone_elses_catalog/x", "/etc/passwd", "/Volumes/{cat}/../other"])
def test_paths_outside_the_workspace_catalog_are_refused(workspace, fs, path):
    with pytest.raises(WorkspacePathError, match="outside this workspace"):
        fs.ls(path.format(cat=workspace.catalog))


def test_move_creates_missing_parent_folders(fs, landing):
    target = landing.parent / "moved" / "2026" / "12" / "06" / "09" / "b.csv"
    assert fs.mv(f"dbfs:{landing}/b.csv", str(target), recurse=True) is True
    assert target.read_text() == "1,2\n" and not (landing / "b.csv").exists()


@pytest.mark.parametrize(
    "form, refusal",
    [
        ("/Volumes/{rest}", None),
        ("dbfs:/Volumes/{rest}", None),
        ("dbfs:///Volumes/{rest}", None),  # an empty URI authority
        ("/Volumes//{rest}", None),  # runs of slashes inside a path count as one
        ("//Volumes/{rest}", "makes 'Volumes' a URI authority"),
        ("dbfs://Volumes/{rest}", "makes 'Volumes' a URI authority"),
        ("dbfs//Volumes/{rest}", "is relative"),
        ("dbfs/Volumes/{rest}", "is relative"),
        ("Volumes/{rest}", "is relative"),
        ("/dbfs/Volumes/{rest}", "names the DBFS root"),
        ("dbfs:/dbfs/Volumes/{rest}", "names the DBFS root"),
        ("file:/Volumes/{rest}", "another file system"),
    ],
)
def test_only_the_volume_path_forms_of_a_cluster_are_accepted(fs, landing, form, refusal):
    rest = str(landing / "b.csv").removeprefix("/Volumes/")
    if refusal is None:
        assert [e.name for e in fs.ls(form.format(rest=rest))] == ["b.csv"]
        fs.mv(form.format(rest=rest), str(landing / "c.csv"), recurse=True)
        assert (landing / "c.csv").exists() and not (landing / "b.csv").exists()
        return
    for call in (
        lambda: fs.ls(form.format(rest=rest)),
        lambda: fs.mv(form.format(rest=rest), str(landing / "c.csv"), recurse=True),
    ):
        with pytest.raises(WorkspacePathError, match=refusal):
            call()
    assert (landing / "b.csv").exists()


@pytest.mark.parametrize("target", ["{cat}/raw/no_volume/x.csv", "{cat}/no_schema/v/x.csv", "{cat}/raw/x.csv"])
def test_a_move_needs_the_schema_and_volume_of_its_destination(workspace, fs, landing, target):
    with pytest.raises((FileNotFoundError, WorkspacePathError), match="volume"):
        fs.mv(str(landing / "b.csv"), "/Volumes/" + target.format(cat=workspace.catalog), recurse=True)
    assert (landing / "b.csv").exists()
    assert not Path("/Volumes", workspace.catalog, "no_schema").exists()


@pytest.mark.parametrize("existing", ["file", "folder", "dangling link"])
def test_move_refuses_to_replace_the_destination_and_keeps_the_source(fs, landing, existing):
    target = landing / "taken"
    if existing == "folder":
        target.mkdir()
    elif existing == "file":
        target.write_text("old")
    else:
        target.symlink_to(landing / "nowhere")
    with pytest.raises(FileExistsError) as failure:
        fs.mv(str(landing / "b.csv"), str(target), recurse=True)
    assert f"dbfs:{landing}/b.csv" in str(failure.value) and f"dbfs:{target}" in str(failure.value)
    assert (landing / "b.csv").read_text() == "1,2\n"
    assert existing != "file" or target.read_text() == "old"
    assert existing != "dangling link" or (target.is_symlink() and not target.exists())


def test_a_folder_moves_only_with_recurse(fs, landing):
    (landing / "sub" / "x.csv").write_text("x")
    with pytest.raises(IsADirectoryError, match="recurse=True"):
        fs.mv(str(landing / "sub"), str(landing / "sub2"))
    fs.mv(str(landing / "sub"), str(landing / "sub2"), recurse=True)
    assert (landing / "sub2" / "x.csv").read_text() == "x"


def test_moving_a_missing_file_fails_naming_it(fs, landing):
    with pytest.raises(FileNotFoundError, match=f"Cannot move dbfs:{landing}/nope.csv"):
        fs.mv(str(landing / "nope.csv"), str(landing / "x.csv"), recurse=True)


def test_injected_move_fault_leaves_the_file_in_place(workspace, fs, landing):
    with workspace.database_faults(fail_move=lambda src, dst: src.endswith("b.csv")):
        with pytest.raises(OSError, match="injected fault"):
            fs.mv(str(landing / "b.csv"), str(landing / "c.csv"), recurse=True)
    assert (landing / "b.csv").exists()


def test_errors_have_the_shape_of_the_cluster_and_print_as_one_line(fs, landing):
    with pytest.raises(FileNotFoundError) as failure:
        fs.ls(f"{landing}/nope")
    lines = str(failure.value).splitlines()
    assert lines[0].startswith("An error occurred while calling o") and lines[0].endswith(".ls.")
    assert lines[1] == f": java.io.FileNotFoundException: File dbfs:{landing}/nope does not exist."
    assert lines[2].startswith("\tat ")
    assert one_line(failure.value) == f"java.io.FileNotFoundException: File dbfs:{landing}/nope does not exist."
