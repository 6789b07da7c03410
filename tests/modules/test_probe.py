import datetime
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest
from PIL import UnidentifiedImageError

import my_package
from media_fixtures import (
    CONTAINER_SAMPLES,
    IMAGE_MODES,
    MORE_CONTAINER_SAMPLES,
    ffprobe_expected,
    ffprobe_facts,
    ffprobe_format,
    junk,
    make_stream_samples,
    run_ffmpeg,
)
from my_package.probe import AttributeRetriever

OPERATIONS = {
    "size": "fn_getSize",
    "createdtime": "fn_get_createdTime",
    "modifiedtime": "fn_get_modifiedTime",
    "filetype": "fn_getType",
    "imgresolution": "fn_img_resolution",
    "imgclrmode": "fn_img_colormode",
    "videoduration": "fn_video_duration",
    "videobitrate": "fn_video_bit_rate",
    "videodimension": "fn_video_frame_dimension",
}
ROW_KEYS = [
    "File_Attribute_Name",
    "File_Attribute_Value",
    "Value_DataType",
    "FNT_File_Attribute_Mapping_Id",
    "FK_File_Attribute_Id",
    "Validation_Needed",
    "Validation_Type",
]


def record(name, datatype="int", mapping_id="11", attribute_id="3"):
    # Keys deliberately in another order than the rows use.
    return {
        "Validation_Type": "gt_0",
        "Validation_Needed": True,
        "FK_File_Attribute_Id": attribute_id,
        "FNT_File_Attribute_Mapping_Id": mapping_id,
        "Value_DataType": datatype,
        "File_Attribute_Name": name,
    }


def retriever_at(local_path, names=()):
    """A retriever whose local path is `local_path` (the stored path is made
    so that the leading "/" rule gives it back)."""
    return AttributeRetriever(str(local_path)[1:], [record(n) for n in names])


def value_of(local_path, name):
    rows = retriever_at(local_path, [name]).fn_getattributes()
    return rows[0]["File_Attribute_Value"]


def video_figures(retriever):
    """Duration, frame dimension and bit rate, ValueError for a value the file lacks."""
    figures = []
    for operation in (retriever.fn_video_duration, retriever.fn_video_frame_dimension, retriever.fn_video_bit_rate):
        try:
            figures.append(operation())
        except ValueError:
            figures.append(ValueError)
    return figures


# Videos whose frame size only the stream states (tests/media_fixtures.py
# makes them), and that size as ffprobe reads it.
STREAM_SAMPLES = {
    "av1 obu": "[208, 120]",
    "av1 annex b": "[208, 120]",
    "av1 ivf, header says 640x360": "[176, 96]",
    "vp9 ivf, header says 64x64": "[144, 112]",
    "vp8 ivf, header says 0x0": "[112, 80]",
    "vp6 flv": "[640, 480]",
    "vp6a flv": "[640, 480]",
    "vp6 flv, cropped by 6x3": "[634, 477]",
}


@pytest.fixture(scope="module")
def stream_samples(tmp_path_factory):
    import media_fixtures

    media_fixtures.require_ffmpeg_commands()
    return make_stream_samples(tmp_path_factory.mktemp("streams"))


@pytest.fixture
def local_tz():
    """Switches the process's time zone for one test."""
    saved = os.environ.get("TZ")

    def switch(zone):
        os.environ["TZ"] = zone
        time.tzset()

    yield switch
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()


class TestConstruction:
    def test_fields_mapper_and_printed_line(self, lines):
        records = [record("size", "int"), record("colour", "str"), record("size", "bigint")]
        r = AttributeRetriever("/Volumes/c/s/v/in/a.b.json", records)

        assert lines() == ["attributes are  " + str(records)]
        assert r.file_path == "/Volumes/c/s/v/in/a.b.json"
        assert r.attributes == ["size", "colour", "size"]
        assert r.datatypes == {"size": "bigint", "colour": "str"}
        assert r.all_attributes is records
        assert list(r.function_mapper) == list(OPERATIONS)
        for name, operation in OPERATIONS.items():
            assert r.function_mapper[name] == getattr(r, operation)
        assert type(r).__doc__ == "This is the class to Retrive the attributes."

    @pytest.mark.parametrize(
        "stored, local",
        [
            ("/Volumes/c/s/v/in/a.b.json", "//Volumes/c/s/v/in/a.b.json"),
            ("dbfs:/mnt/in/a.csv", "/dbfs/mnt/in/a.csv"),
            ("abfss://in@acct/x:y.csv", "/abfss//in@acct/x:y.csv"),  # a colon in a name stays
        ],
    )
    def test_local_path_rule(self, stored, local):
        assert AttributeRetriever(stored, []).path == local

    def test_keyword_arguments_and_empty_list(self, lines):
        r = AttributeRetriever(file_path="/nowhere/x.csv", attributes=[])
        assert r.fn_getattributes() == []
        assert lines() == ["attributes are  []"]

    @pytest.mark.parametrize(
        "attributes, error",
        [(None, TypeError), ([{"File_Attribute_Name": "size"}], KeyError), ([{"Value_DataType": "x"}], KeyError)],
    )
    def test_unusable_mapping_list_fails(self, attributes, error):
        with pytest.raises(error):
            AttributeRetriever("/x/a.csv", attributes)


class TestRows:
    def test_rows_keys_order_and_unknown_names(self, tmp_path, lines):
        f = tmp_path / "a.csv"
        f.write_bytes(b"x" * 1234)
        r = retriever_at(f, [])
        r.all_attributes = [record("size", "int", "7", "1"), record("colour"), record("filetype", "str", "8", "2")]
        lines()

        rows = r.fn_getattributes()

        assert [list(row) for row in rows] == [ROW_KEYS, ROW_KEYS]
        assert rows[0] == {
            "File_Attribute_Name": "size",
            "File_Attribute_Value": 1234,
            "Value_DataType": "int",
            "FNT_File_Attribute_Mapping_Id": "7",
            "FK_File_Attribute_Id": "1",
            "Validation_Needed": True,
            "Validation_Type": "gt_0",
        }
        assert rows[1]["File_Attribute_Value"] == ".csv"
        assert lines() == [
            "retrieivng  size",
            "size 1 is 1234",
            "Attribute colour not found in function_mapper.",
            "retrieivng  filetype",
            "path is " + r.path,
        ]

    def test_a_name_configured_twice_gives_two_rows(self, tmp_path):
        f = tmp_path / "a.bin"
        f.write_bytes(b"12345")
        rows = retriever_at(f, ["size", "size"]).fn_getattributes()
        assert [row["File_Attribute_Value"] for row in rows] == [5, 5]

    def test_mapper_is_looked_up_on_the_object(self, tmp_path):
        r = retriever_at(tmp_path / "a.csv", ["custom"])
        r.function_mapper = {"custom": lambda: "made here"}
        assert r.fn_getattributes()[0]["File_Attribute_Value"] == "made here"

    def test_a_failing_operation_drops_the_rows_made_so_far(self, tmp_path):
        f = tmp_path / "a.csv"
        f.write_text("x")
        r = retriever_at(f, ["size", "imgresolution"])
        with pytest.raises(UnidentifiedImageError) as raised:
            r.fn_getattributes()
        assert raised.value.failed_attribute == "imgresolution"  # trouble reading the file, noted

    def test_a_mapped_record_missing_a_copied_key_fails(self, tmp_path):
        f = tmp_path / "a.csv"
        f.write_text("x")
        r = retriever_at(f, ["size"])
        del r.all_attributes[0]["Validation_Type"]
        with pytest.raises(KeyError) as raised:
            r.fn_getattributes()
        assert not hasattr(raised.value, "failed_attribute")  # the mapping's trouble, not the file's


class TestFileFacts:
    def test_times_are_local_and_printed(self, tmp_path, lines, local_tz):
        f = tmp_path / "a.csv"
        f.write_text("x")
        os.utime(f, (0, 0))
        local_tz("Asia/Kolkata")
        r = retriever_at(f)
        lines()

        assert r.fn_get_modifiedTime() == "1970-01-01 05:30:00"
        ctime = os.stat(f).st_ctime
        assert r.fn_get_createdTime() == datetime.datetime.fromtimestamp(int(ctime)).strftime("%Y-%m-%d %H:%M:%S")
        printed = lines()
        assert printed[0] == "path is " + r.path
        assert float(printed[1]) == pytest.approx(ctime, abs=1e-6)
        assert len(printed) == 2

    @pytest.mark.parametrize("operation", ["fn_getSize", "fn_get_createdTime", "fn_get_modifiedTime"])
    def test_missing_file_raises(self, tmp_path, operation):
        r = retriever_at(tmp_path / "gone.csv")
        with pytest.raises(FileNotFoundError, match="gone.csv"):
            getattr(r, operation)()

    @pytest.mark.parametrize(
        "name, suffix",
        [
            ("a.b.json", ".json"),
            (".bashrc", ""),
            ("name.", ""),
            ("README", ""),
            ("report.CSV", ".CSV"),
            ("a.tar.gz", ".gz"),
            ("dir.d/file", ""),
        ],
    )
    def test_suffix_rule_for_files_and_absent_paths(self, tmp_path, lines, name, suffix):
        r = AttributeRetriever("/Volumes/c/s/v/in/" + name, [])
        lines()
        assert r.fn_getType() == suffix
        assert lines() == ["path is //Volumes/c/s/v/in/" + name]

    def test_suffix_of_stored_dbfs_path(self):
        assert AttributeRetriever("dbfs:/mnt/in/a.csv", []).fn_getType() == ".csv"

    @pytest.mark.parametrize(
        "folder, suffix, shown",
        [("parquet_dir", ".parquet", ".parquet"), ("mixed_dir", ".csv", ".csv"), ("bare_dir", None, "None")],
    )
    def test_directory_rule(self, media, lines, folder, suffix, shown):
        r = retriever_at(getattr(media, folder))
        lines()
        assert r.fn_getType() == suffix
        assert lines() == ["path is " + r.path, "***file format is " + shown]

    @pytest.mark.parametrize(
        "path",
        ["//Volumes/a/../b/./c", "///x//y/", "/a/b/../../..", "rel/./x/../y", "", "//"],
    )
    def test_get_path_is_the_absolute_normal_form(self, path):
        r = AttributeRetriever("x", [])
        r.path = path
        assert r.fn_getPath() == os.path.abspath(path)


class TestImages:
    @pytest.mark.parametrize("mode", IMAGE_MODES)
    def test_resolution_and_mode(self, media, mode):
        path = media.images[mode]
        assert value_of(path, "imgresolution") == "(640, 480)"
        assert value_of(path, "imgclrmode") == mode

    @pytest.mark.parametrize("operation", ["fn_img_resolution", "fn_img_colormode"])
    def test_non_image_raises(self, media, operation):
        with pytest.raises(UnidentifiedImageError):
            getattr(retriever_at(media.not_media), operation)()


class TestVideos:
    def test_duration_is_cut_toward_zero(self, media):
        assert ffprobe_format(media.clip_12_9)["duration"].startswith("12.9")
        assert value_of(media.clip_12_9, "videoduration") == 12

    @pytest.mark.parametrize(
        "clip, dimension",
        [
            ("sized", "[320, 240]"),
            ("rotated_90", "[240, 320]"),
            ("rotated_180", "[320, 240]"),
            ("with_audio", "[160, 120]"),
        ],
    )
    def test_frame_dimension_as_displayed(self, media, clip, dimension):
        assert value_of(getattr(media, clip), "videodimension") == dimension

    @pytest.mark.parametrize("clip", ["clip_12_9", "sized", "with_audio"])
    def test_bit_rate_is_the_overall_rate_in_whole_kbits(self, media, clip):
        path = getattr(media, clip)
        assert value_of(path, "videobitrate") == int(ffprobe_format(path)["bit_rate"]) // 1000

    def test_an_audio_file_is_not_a_video(self, media, lines):
        r = retriever_at(media.audio_only)
        lines()
        assert r.fn_video_duration() == 0
        assert lines() == [f"no video stream in {r.path}"]
        for operation in (r.fn_video_frame_dimension, r.fn_video_bit_rate):
            with pytest.raises(ValueError, match="no video stream in .*tone.m4a"):
                operation()

    def test_unreadable_file_duration_is_0_but_dimension_fails_the_call(self, media, lines):
        r = retriever_at(media.not_media, ["videoduration", "videodimension"])
        lines()
        assert r.fn_video_duration() == 0
        assert lines() == [f"cannot read {r.path} as media: not a media file, or a container not read by this build"]
        with pytest.raises(OSError, match="notes.mp4"):
            r.fn_getattributes()
        with pytest.raises(OSError, match="notes.mp4"):
            r.fn_video_bit_rate()

    @pytest.mark.parametrize("container", CONTAINER_SAMPLES)
    def test_the_three_facts_equal_ffprobes_in_every_container(self, container_samples, container):
        path = container_samples[container]
        r = retriever_at(path)
        assert [r.fn_video_duration(), r.fn_video_frame_dimension(), r.fn_video_bit_rate()] == ffprobe_facts(path)

    @pytest.mark.parametrize("container", MORE_CONTAINER_SAMPLES)
    def test_the_other_common_containers_agree_with_ffprobe(self, more_container_samples, container, lines):
        """Audio-only files are not videos; raw streams have a frame size but no duration or bit rate."""
        path = more_container_samples[container]
        r = retriever_at(path)
        assert video_figures(r) == ffprobe_expected(path)
        if MORE_CONTAINER_SAMPLES[container][1] is None:
            assert f"no video stream in {r.path}" in lines()

    @pytest.mark.parametrize("sample, dimension", STREAM_SAMPLES.items())
    def test_frame_sizes_only_the_stream_states_agree_with_ffprobe(self, stream_samples, sample, dimension):
        """Raw AV1 (low-overhead and Annex B), IVF whose header states another
        size than the stream, VP6 and VP6A in FLV (whose tags may crop)."""
        path = stream_samples[sample]
        figures = video_figures(retriever_at(path))
        assert figures == ffprobe_expected(path)
        assert figures[1] == dimension

    @pytest.mark.parametrize(
        "name, ffprobe_fails",
        [("clip.h264", True), ("clip.hevc", True), ("clip.m4v", False), ("clip.vc1", True), ("clip.mp4", True)],
    )
    def test_a_file_nothing_is_read_from_cannot_be_read_whatever_its_name(self, tmp_path, lines, name, ffprobe_fails):
        """Past its probe window libavformat tries a raw-stream reader on the
        name alone (.h264, .m4v ...); a reader that then reads no frame size
        has read nothing. ffprobe fails on some of these and reports a stream
        without a size for the others."""
        path = junk(tmp_path / name)
        probe = subprocess.run(["ffprobe", "-v", "quiet", str(path)], check=False)
        assert (probe.returncode != 0) == ffprobe_fails
        r = retriever_at(path)
        lines()
        reason = f"cannot read {r.path} as media: not a media file, or a container not read by this build"
        assert r.fn_video_duration() == 0
        assert lines() == [reason]
        for operation in (r.fn_video_frame_dimension, r.fn_video_bit_rate):
            with pytest.raises(OSError) as raised:
                operation()
            assert str(raised.value) == reason

    def test_a_container_this_build_leaves_out_is_not_called_invalid(self, tmp_path, lines):
        flash = tmp_path / "clip.swf"
        run_ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "flv", "-f", "swf", flash)
        r = retriever_at(flash)
        lines()
        assert r.fn_video_duration() == 0
        assert lines() == [f"cannot read {r.path} as media: not a media file, or a container not read by this build"]
        with pytest.raises(OSError, match="container not read by this build"):
            r.fn_video_frame_dimension()

    def test_a_damaged_file_of_a_container_read_keeps_ffmpegs_reason(self, media, tmp_path):
        damaged = tmp_path / "damaged.mp4"
        damaged.write_bytes(Path(media.sized).read_bytes()[:48])
        with pytest.raises(OSError) as raised:
            retriever_at(damaged).fn_video_frame_dimension()
        assert "container not read" not in str(raised.value)

    def test_missing_file(self, tmp_path, lines):
        r = retriever_at(tmp_path / "gone.mp4")
        lines()
        assert r.fn_video_duration() == 0
        assert lines() == [f"[Errno 2] No such file or directory: '{r.path}'"]
        for operation in (r.fn_video_bit_rate, r.fn_video_frame_dimension):
            with pytest.raises(FileNotFoundError):
                operation()


@pytest.mark.parametrize(
    "target, operation",
    [
        ("sized", "fn_video_frame_dimension"),
        ("not_media", "fn_video_frame_dimension"),
        ("not_media", "fn_video_bit_rate"),
        ("not_media", "fn_img_colormode"),
        ("audio_only", "fn_video_frame_dimension"),
    ],
)
def test_no_file_stays_open(media, target, operation):
    r = retriever_at(getattr(media, target))
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(5):
        try:
            getattr(r, operation)()
        except (OSError, ValueError):
            pass
    assert len(os.listdir("/proc/self/fd")) == before


BROKEN_LIBRARY_RUN = """
import sys
from my_package.probe import AttributeRetriever
r = AttributeRetriever(sys.argv[1][1:], [])
for operation in ("fn_video_duration", "fn_video_frame_dimension", "fn_video_bit_rate"):
    try:
        print(operation, "returned", getattr(r, operation)())
    except ImportError as err:
        print(operation, "ImportError", err.path, "|", err)
"""


@pytest.mark.parametrize("damage", ["missing", "not a library"])
def test_a_media_library_that_cannot_be_loaded_raises_import_error_never_duration_0(media, tmp_path, damage):
    """A copy of the built package whose libavcodec is gone or broken."""
    shutil.copytree(Path(my_package.__file__).parent, tmp_path / "my_package", ignore=shutil.ignore_patterns("*.p"))
    library = next((tmp_path / "my_package" / "_ffmpeg").glob("libavcodec*"))
    if damage == "missing":
        library.unlink()
    else:
        library.write_bytes(b"not a shared library\n" * 100)
    out = subprocess.run(
        [sys.executable, "-c", BROKEN_LIBRARY_RUN, str(media.sized)],
        capture_output=True,
        text=True,
        check=True,
        cwd=tmp_path,
        env={**os.environ, "PYTHONPATH": str(tmp_path)},
    )
    results = out.stdout.splitlines()[1:]
    assert len(results) == 3
    for result in results:
        operation, outcome, path, message = result.split(" ", 3)
        assert (outcome, path) == ("ImportError", str(library))
        assert message.startswith(
            f"| reading video metadata needs the package's FFmpeg library {library}, which could not be loaded ("
        )
