"""dbutils.fs of a workspace: listings in Databricks form, and moves that never lose a file."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from local_workspace.services.dbutils import DBUtils
from local_workspace.services.fs import WorkspacePathError
from local_workspace.services.javaerrors import one_line


@pytest.fixture
def fs(small_workspace):
    return DBUtils(None).fs


@pytest.fixture
def landing(small_workspace):
    folder = small_workspace.layer_folders(7)["Landing"]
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


@pytest.mark.parametrize("path", ["/Volumes/someone_elses_catalog/x", "/etc/passwd", "/Volumes/{cat}/../other"])
def test_paths_outside_the_workspace_catalog_are_refused(small_workspace, fs, path):
    with pytest.raises(WorkspacePathError, match="outside this workspace"):
        fs.ls(path.format(cat=small_workspace.catalog))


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


def java_class(error):
    return error.java_exception.getClass().getName()


def _taken(landing, existing):
    target = landing / "taken"
    if existing == "folder":
        target.mkdir()
    elif existing == "file":
        target.write_text("old")
    else:
        target.symlink_to(landing / "nowhere")
    return target


# Each failure of dbutils.fs as a cluster's Python gets it: a Py4J error with the Java class and message of the
# platform ({l} is the landing folder, {c} the catalog), never a Python OSError or ValueError.
FS_FAILURES = [
    ("ls", "{l}/2026/12/06/09", None, "java.io.FileNotFoundException", "File dbfs:{l}/2026/12/06/09 does not exist."),
    ("mv", "{l}/nope.csv", "{l}/x.csv", "java.io.FileNotFoundException", "File dbfs:{l}/nope.csv does not exist."),
    (
        "mv",
        "{l}/b.csv",
        "{l}/taken",
        "org.apache.hadoop.fs.FileAlreadyExistsException",
        "rename destination dbfs:{l}/taken already exists.",
    ),
    ("mv", "{l}/sub", "{l}/sub2", "java.io.IOException", "pass recurse=True"),
    ("mv", "{l}/b.csv", "/Volumes/{c}/raw/no_volume/x.csv", "java.io.FileNotFoundException", "volume"),
    ("mv", "{l}/b.csv", "/Volumes/{c}/no_schema/v/x.csv", "java.io.FileNotFoundException", "volume"),
    ("mv", "{l}/b.csv", "/Volumes/{c}/raw/x.csv", "java.lang.IllegalArgumentException", "is not inside a volume"),
    ("ls", "/Volumes/someone_elses_catalog/x", None, "java.lang.IllegalArgumentException", "outside this workspace"),
    ("mv", "{l}/b.csv", "{l}/faulty.csv", "java.io.IOException", "injected fault"),
]


@pytest.mark.parametrize("method, source, target, java, message", FS_FAILURES)
def test_failures_are_py4j_errors_of_the_platform_java_class(
    small_workspace, fs, landing, method, source, target, java, message
):
    def fill(text):
        return text.format(l=landing, c=small_workspace.catalog)

    _taken(landing, "file")
    with small_workspace.database_faults(fail_move=lambda src, dst: dst.endswith("faulty.csv")):
        with pytest.raises(Exception) as failure:
            if method == "ls":
                fs.ls(fill(source))
            else:
                fs.mv(fill(source), fill(target), recurse=not target.endswith("sub2"))
    error = failure.value
    assert type(error).__name__ in ("Py4JJavaError", "WorkspacePathError")
    assert not isinstance(error, (OSError, ValueError, KeyError))
    assert java_class(error) == java and fill(message) in one_line(error)
    assert one_line(error).startswith(java + ": ")
    assert (landing / "b.csv").read_text() == "1,2\n" and (landing / "taken").read_text() == "old"
    assert not Path("/Volumes", small_workspace.catalog, "no_schema").exists()


@pytest.mark.parametrize("existing", ["file", "folder", "dangling link"])
def test_move_refuses_to_replace_the_destination_and_keeps_the_source(fs, landing, existing):
    target = _taken(landing, existing)
    with pytest.raises(Exception) as failure:
        fs.mv(str(landing / "b.csv"), str(target), recurse=True)
    assert java_class(failure.value) == "org.apache.hadoop.fs.FileAlreadyExistsException"
    assert (landing / "b.csv").read_text() == "1,2\n"
    assert existing != "file" or target.read_text() == "old"
    assert existing != "dangling link" or (target.is_symlink() and not target.exists())


@pytest.mark.parametrize("existing", ["file", "folder", "dangling link"])
def test_with_the_replace_setting_a_move_replaces_the_destination_silently(small_workspace, fs, landing, existing):
    target = _taken(landing, existing)
    with small_workspace.dbutils_settings(mv_onto_existing="replace"):
        assert fs.mv(str(landing / "b.csv"), str(target), recurse=True) is True
    assert target.read_text() == "1,2\n" and not (landing / "b.csv").exists()
    with pytest.raises(Exception, match="already exists"):  # the setting ends with its block
        fs.mv(str(landing / "a.csv"), str(target), recurse=True)


def test_an_unknown_mv_setting_is_refused(small_workspace):
    with pytest.raises(Exception, match="choose one of refuse, replace"):
        with small_workspace.dbutils_settings(mv_onto_existing="overwrite"):
            pass


def test_a_folder_moves_with_recurse(fs, landing):
    (landing / "sub" / "x.csv").write_text("x")
    fs.mv(str(landing / "sub"), str(landing / "sub2"), recurse=True)
    assert (landing / "sub2" / "x.csv").read_text() == "x"


def test_errors_have_the_shape_of_the_cluster_and_print_as_one_line(fs, landing):
    with pytest.raises(Exception) as failure:
        fs.ls(f"{landing}/nope")
    lines = str(failure.value).splitlines()
    assert lines[0].startswith("An error occurred while calling o") and lines[0].endswith(".ls.")
    assert lines[1] == f": java.io.FileNotFoundException: File dbfs:{landing}/nope does not exist."
    assert lines[2].startswith("\tat ")
    assert one_line(failure.value) == f"java.io.FileNotFoundException: File dbfs:{landing}/nope does not exist."
