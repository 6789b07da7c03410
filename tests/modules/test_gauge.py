import datetime

import pytest

from my_package.gauge import AttributeValidator

CHECKS = {
    "gt_0": "fn_check_gt_0",
    "Within_domain": "fn_check_within_domain",
    "within_5_days": "fn_check_within_5_days",
    "(300,300)": "fn_check_img_resolution",
    "modes": "fn_check_imgclr_mode",
    "within_dim": "fn_check_vd_dimension",
    "duration_gt_0": "fn_check_vd_duration",
    "bit_gt_0": "fn_check_vd_bitrate",
}
STAMP = "%Y-%m-%d %H:%M:%S"


class FakePaths:
    """The path object: answers fn_get_file_params as pathkit's Dtbaseconnect does."""

    def __init__(self, params=None):
        self.params = params if params is not None else {"File_Type": "csv", "Batch_Size": 10}
        self.calls = []

    def fn_get_file_params(self, fnt_id):
        self.calls.append(fnt_id)
        return self.params


def row(vtype, value, attribute_id="1", needed=True):
    return {
        "File_Attribute_Name": "x",
        "File_Attribute_Value": value,
        "Value_DataType": "t",
        "FNT_File_Attribute_Mapping_Id": "5",
        "FK_File_Attribute_Id": attribute_id,
        "Validation_Needed": needed,
        "Validation_Type": vtype,
    }


def validate(rows, file_type="csv"):
    return AttributeValidator(FakePaths({"File_Type": file_type}), rows, 77, 7).fn_getattributesValidation()


def ago(**delta):
    return (datetime.datetime.now() - datetime.timedelta(**delta)).strftime(STAMP)


def test_constructor_fields(lines):
    paths = FakePaths()
    rows = [row("gt_0", 1)]
    v = AttributeValidator(dbcon=paths, attributes=rows, file_id=77, FNT_ID=7)

    assert (v.FNT_ID, v.attributes, v.file_id, v.a, v.format) == (7, rows, 77, paths, "csv")
    assert paths.calls == [7]
    assert list(v.function_mapper) == list(CHECKS)
    for vtype, check in CHECKS.items():
        assert v.function_mapper[vtype] == getattr(v, check)
    assert type(v).__doc__ == "This is a class for validating file attributes."
    assert lines() == []


def test_constructor_fails_without_file_type():
    with pytest.raises(KeyError):
        AttributeValidator(FakePaths({"Batch_Size": 1}), [], 1, 7)


@pytest.mark.parametrize(
    "vtype, value, passed",
    [
        ("gt_0", 0, False),
        ("gt_0", 1, True),
        ("gt_0", " 12 ", True),
        ("gt_0", "-3", False),
        ("gt_0", 0.9, False),
        ("gt_0", 1.9, True),
        ("duration_gt_0", 0, False),
        ("duration_gt_0", 12, True),
        ("bit_gt_0", 128, True),
        ("bit_gt_0", "0", False),
        ("Within_domain", ".csv", True),
        ("Within_domain", ".CSV", False),
        ("Within_domain", "csv", False),
        ("(300,300)", "(300, 300)", True),
        ("(300,300)", "(301, 1)", True),
        ("(300,300)", "(300, 299)", False),
        ("(300,300)", "(299, 4000)", False),
        ("(300,300)", "[640,480]", True),
        ("within_dim", "[1920, 1080]", True),
        ("within_dim", "[1000, 1000]", False),
        ("within_dim", "[1000, 1001]", True),
        ("within_dim", "[999, 4000]", False),
        ("modes", "RGB", True),
        ("modes", "L", True),
        ("modes", "Grey scale", True),
        ("modes", "P", False),
        ("modes", "rgb", False),
    ],
)
def test_check_table(vtype, value, passed):
    assert validate([row(vtype, value, "4")]) == (
        passed,
        [{"FK_File_Attribute_Id": "4", "File_id": 77, "validation_status": passed}],
    )


@pytest.mark.parametrize(
    "vtype, value, printed",
    [
        ("gt_0", 0, ["gt_0", "0", "size is 0"]),
        ("duration_gt_0", 3, ["duration_gt_0", "3", "video duration is 3"]),
        ("bit_gt_0", 9, ["bit_gt_0", "9", "bitrate 9"]),
        ("modes", "RGB", ["modes", "RGB", "RGB"]),
        ("(300,300)", "(640, 480)", ["(300,300)", "(640, 480)", "(640, 480)", "<class 'str'>"]),
        ("within_dim", "[1920, 1080]", ["within_dim", "[1920, 1080]", "Frame dimension [1920, 1080]"]),
        (
            "Within_domain",
            ".csv",
            [
                "Within_domain",
                ".csv",
                "selfformat csv",
                "other is .csv",
                "['.csv', '.txt', '.json', '.xml', '.parquet', '.jpg', '.jpeg', '.png', '.tif', 'mp4', 'mp3', 'avi']",
            ],
        ),
    ],
)
def test_printed_lines(lines, vtype, value, printed):
    validate([row(vtype, value)])
    assert lines() == printed


@pytest.mark.parametrize(
    "vtype, value, error, message",
    [
        ("gt_0", "1.5", ValueError, "'1.5'"),
        ("gt_0", None, TypeError, "None"),
        ("bit_gt_0", "", ValueError, "bit rate"),
        ("(300,300)", "(3x0, 4)", ValueError, r"\(3x0, 4\)"),
        ("(300,300)", "()", ValueError, "image resolution"),
        ("within_dim", [1920, 1080], TypeError, "frame dimension"),
        ("within_5_days", "yesterday", ValueError, "yesterday"),
        ("within_5_days", None, TypeError, ""),
    ],
)
def test_unreadable_values_raise(vtype, value, error, message):
    with pytest.raises(error, match=message):
        validate([row(vtype, value)])


def test_domain_check_without_a_file_type_raises():
    with pytest.raises(TypeError, match="template 7"):
        validate([row("Within_domain", ".csv")], file_type=None)


def test_unknown_validation_type_raises_after_printing(lines):
    with pytest.raises(KeyError, match="Gt_0"):
        validate([row("Gt_0", 5)])
    assert lines() == ["Gt_0", "5"]


@pytest.mark.parametrize("needed", [False, None, 0, ""])
def test_rows_without_validation_are_skipped(lines, needed):
    assert validate([row("gt_0", 0, needed=needed), row("no such type", 0, needed=needed)]) == (True, [])
    assert validate([]) == (True, [])
    assert lines() == []


def test_one_failure_fails_the_file_and_details_keep_row_order():
    verdict, details = validate([row("gt_0", 5, "1"), row("modes", "P", "2"), row("gt_0", 0, "3", needed=False)])
    assert verdict is False
    assert details == [
        {"FK_File_Attribute_Id": "1", "File_id": 77, "validation_status": True},
        {"FK_File_Attribute_Id": "2", "File_id": 77, "validation_status": False},
    ]
    assert [list(d) for d in details] == [["FK_File_Attribute_Id", "File_id", "validation_status"]] * 2


@pytest.mark.parametrize("first, second, verdict", [(0, 1, True), (1, 0, False)])
def test_a_later_row_with_the_same_attribute_id_decides(first, second, verdict):
    result, details = validate([row("gt_0", first, "3"), row("gt_0", second, "3")])
    assert result is verdict
    assert [d["validation_status"] for d in details] == [bool(first), bool(second)]


@pytest.mark.parametrize(
    "value, passed",
    [(lambda: ago(seconds=5), True), (lambda: ago(days=4, hours=23), True), (lambda: ago(days=6), False)],
)
def test_within_5_days(lines, value, passed):
    stamp = value()
    before = datetime.datetime.now() - datetime.timedelta(days=5)
    assert validate([row("within_5_days", stamp)])[0] is passed
    after = datetime.datetime.now() - datetime.timedelta(days=5)
    printed = lines()
    assert printed[:3] == ["within_5_days", stamp, stamp]
    assert before <= datetime.datetime.fromisoformat(printed[3]) <= after
