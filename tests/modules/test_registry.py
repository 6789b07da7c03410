"""databasereaders: schema details, late arrivals, attribute mappings and
the listing since the last pickup."""


import pytest

from fakes import FakeProvider
from my_package.registry import databasereaders


@pytest.fixture
def make_reader(lines):
    def make(answers=None, fnt_id=7):
        provider = FakeProvider(answers)
        reader = databasereaders(provider, fnt_id, "job-1")
        lines()  # drop the constructor's line
        return reader

    return make


def test_constructor_opens_one_connection(lines):
    provider = FakeProvider()
    reader = databasereaders(dbcon=provider, FNT_ID=7, job_run_id="job-1")
    assert provider.calls == 1
    assert (reader.a, reader.con, reader.FNT_ID, reader.job_run_id) == (provider, provider.connection, 7, "job-1")
    assert lines() == ["RetriveListOfFIles file"]


@pytest.mark.parametrize(
    "unit, value, seconds",
    [("min", 5, 300), ("hr", 2, 7200), ("day", 3, 3), ("MIN", 3, 3), ("Hr", 3, 3), (None, 3, 3)],
)
def test_arrival_interval_in_seconds(make_reader, unit, value, seconds):
    row = {"FK_Incoming_frequnit": unit, "Incoming_freqvalue": value, "FV_Needed": 1}
    reader = make_reader({"T_META_File_Standard_Schema": [row]})
    details = reader.fn_get_file_schema_details()
    assert details == [{"FK_Incoming_frequnit": unit, "Incoming_freqvalue": seconds, "FV_Needed": 1}]
    assert list(details[0]) == ["FK_Incoming_frequnit", "Incoming_freqvalue", "FV_Needed"]


@pytest.mark.parametrize("fnt_id", [7, "7"])
def test_schema_select_text(make_reader, fnt_id):
    reader = make_reader({}, fnt_id=fnt_id)
    assert reader.fn_get_file_schema_details() == []
    assert reader.con.texts == [
        "select Incoming_freqvalue, FK_Incoming_frequnit,FV_Needed from T_META_File_Standard_Schema where fnt_id='7'"
    ]


def test_landing_time_reads_text_columns_and_prints_the_call(make_reader, lines):
    rows = [
        {"Landing_Time": "2026-12-06 09:00:00", "Pk_file_id": 41, "TimeDiffinSeconds": 12},
        {"Landing_Time": None, "Pk_file_id": 42, "TimeDiffinSeconds": 0},
    ]
    reader = make_reader({"sp_get_Late_Arriving_Files": rows})
    result = reader.fn_get_landing_time(41)
    assert result == [
        {"Landing_Time": "2026-12-06 09:00:00", "Pk_file_id": "41", "TimeDiffinSeconds": "12"},
        {"Landing_Time": None, "Pk_file_id": "42", "TimeDiffinSeconds": "0"},
    ]
    text = "exec [dbo].[sp_get_Late_Arriving_Files] @file_id='41'"
    assert reader.con.texts == [text] and lines() == [text]


def test_quotes_in_values_are_doubled(make_reader):
    reader = make_reader({}, fnt_id="7'; drop table x --")
    reader.fn_get_file_schema_details()
    reader.fn_get_landing_time("1'")
    assert reader.con.texts[0].endswith("fnt_id='7''; drop table x --'")
    assert reader.con.texts[1].endswith("@file_id='1'''")


ATTRIBUTE_ROW = {
    "File_Attribute_Name": "File_Size",
    "Validtion_Needed": 1,
    "Validation_Type": "Range",
    "Value_DataType": "int",
    "FNT_File_Attribute_Mapping_Id": 3,
    "FK_File_Attribute_Id": 9,
}


def test_attribute_mappings(make_reader):
    reader = make_reader({"sp_get_mapped_attributes": [ATTRIBUTE_ROW]})
    result = reader.fn_get_list_of_attributes(12)
    assert result == [
        {
            "File_Attribute_Name": "File_Size",
            "Validation_Needed": True,
            "Validation_Type": "Range",
            "Value_DataType": "int",
            "FNT_File_Attribute_Mapping_Id": "3",
            "FK_File_Attribute_Id": "9",
        }
    ]
    assert list(result[0])[1] == "Validation_Needed"
    assert reader.con.texts == ["EXEC dbo.sp_get_mapped_attributes @fnt_id = 12"]
    assert reader.con.statements[0].closed


@pytest.mark.parametrize("fnt_id", ["12", True, None, 12.0])
def test_attribute_template_id_must_be_an_integer(make_reader, fnt_id):
    reader = make_reader()
    with pytest.raises(TypeError, match="fnt_id"):
        reader.fn_get_list_of_attributes(fnt_id)
    assert reader.con.texts == []


@pytest.mark.parametrize("answer", [RuntimeError("procedure failed"), [{"File_Attribute_Name": "x"}]])
def test_failed_attribute_read_prints_and_gives_none(make_reader, lines, answer):
    reader = make_reader({"sp_get_mapped_attributes": answer})
    assert reader.fn_get_list_of_attributes(12) is None
    assert lines() == [
        str(answer) if isinstance(answer, Exception) else "The column name Validtion_Needed is not valid."
    ]


# ---- fn_get_hierarchypath --------------------------------------------------------


class Lister:
    def __init__(self):
        self.listings = []

    def fn_get_list_of_paths(self, path, start, end):
        self.listings.append((path, start, end))
        return [{"FileName": f"listing-{len(self.listings)}"}]


class ProviderWithListing(FakeProvider, Lister):
    def __init__(self, answers):
        FakeProvider.__init__(self, answers)
        Lister.__init__(self)


PICKUP_CALL = "exec [dbo].[sp_get_filepickuptime] @fntid='7'"


@pytest.mark.parametrize("fnt_id", [7, "7"])
def test_pickup_listing_runs_once_per_row_from_the_first_time(make_reader, lines, fnt_id):
    rows = [{"LastFilePickup_Ts": "2026-12-06 07:00:00.0"}, {"LastFilePickup_Ts": "2026-12-06 08:00:00.0"}]
    reader = make_reader({"sp_get_filepickuptime": rows}, fnt_id=fnt_id)
    reader.path_lister = Lister()
    reader.lookback_hours = 0  # exactly the window from the pickup time
    result = reader.fn_get_hierarchypath("2026-12-06 10:00:00", "/Volumes/l")
    assert result == [{"FileName": "listing-2"}]
    assert reader.path_lister.listings == [("/Volumes/l", "2026-12-06 07:00:00.0", "2026-12-06 10:00:00")] * 2
    assert reader.con.texts == [PICKUP_CALL]
    assert lines() == [PICKUP_CALL] + [
        "Start_date is  2026-12-06 07:00:00.0",
        "lst_json [{'FileName': 'listing-1'}]",
        "Start_date is  2026-12-06 07:00:00.0",
        "lst_json [{'FileName': 'listing-2'}]",
    ]


@pytest.mark.parametrize(
    "lookback, pickup, start",
    [
        (None, "2026-12-06 07:00:00.0", "2026-12-05 07:00:00"),  # the class default: a day
        (3, "2026-03-01 01:30:00", "2026-02-28 22:30:00"),
        (0, "2026-12-06 07:00:00.0", "2026-12-06 07:00:00.0"),
        (24, None, None),  # never picked up: the whole folder is listed anyway
    ],
)
def test_the_listing_looks_back_before_the_pickup_time(make_reader, lines, lookback, pickup, start):
    reader = make_reader({"sp_get_filepickuptime": [{"LastFilePickup_Ts": pickup}]})
    reader.path_lister = Lister()
    if lookback is not None:
        reader.lookback_hours = lookback
    reader.fn_get_hierarchypath("2026-12-06 10:00:00", "/Volumes/l")
    assert reader.path_lister.listings == [("/Volumes/l", start, "2026-12-06 10:00:00")]
    looked_back = start != pickup
    assert any(line.startswith(f"Listing from {start} (") for line in lines()) == looked_back


@pytest.mark.parametrize("lookback", [-1, True, 1.5, "24", None])
def test_a_look_back_that_is_not_a_whole_number_of_hours_is_refused(make_reader, lookback):
    reader = make_reader({"sp_get_filepickuptime": [{"LastFilePickup_Ts": "2026-12-06 07:00:00"}]})
    reader.path_lister = Lister()
    reader.lookback_hours = lookback
    with pytest.raises(ValueError, match="databasereaders.lookback_hours must be a whole number of hours"):
        reader.fn_get_hierarchypath("2026-12-06 10:00:00", "/Volumes/l")
    assert reader.path_lister.listings == []


def test_the_problems_of_the_listing_are_passed_on(make_reader):
    problem = {"step": "discovery", "item": "/Volumes/l/2026/12/06/07", "message": "cannot be listed"}
    lister = Lister()
    lister.listing_problems = [problem]
    reader = make_reader({"sp_get_filepickuptime": [{"LastFilePickup_Ts": "2026-12-06 07:00:00"}]})
    reader.path_lister = lister
    reader.fn_get_hierarchypath("2026-12-06 10:00:00", "/Volumes/l")
    assert reader.listing_problems == [problem]


def test_a_provider_that_lists_is_used_itself(lines):
    provider = ProviderWithListing({"sp_get_filepickuptime": [{"LastFilePickup_Ts": None}]})
    reader = databasereaders(provider, 7, "job-1")
    reader.path_lister = Lister()
    reader.fn_get_hierarchypath("2026-12-06 10:00:00", "/Volumes/l")
    assert provider.listings == [("/Volumes/l", None, "2026-12-06 10:00:00")]
    assert reader.path_lister.listings == []


@pytest.mark.parametrize(
    "rows, lister, error",
    [
        ([], Lister(), LookupError),  # never picked up: no row at all
        ([{"LastFilePickup_Ts": "2026-12-06 07:00:00"}], None, AttributeError),  # nothing to list with
    ],
)
def test_pickup_listing_failures(make_reader, rows, lister, error):
    reader = make_reader({"sp_get_filepickuptime": rows})
    reader.path_lister = lister
    with pytest.raises(error, match="template 7"):
        reader.fn_get_hierarchypath("2026-12-06 10:00:00", "/Volumes/l")


# ---- against the local workspace -----------------------------------------------

LOCAL_CONFIG = {
    "templates": [
        {
            "fnt_id": 7,
            "source_system": "crm",
            "file_template": "orders_",
            "file_type": "csv",
            "frequency": {"value": 2, "unit": "hr"},
            "fv_needed": True,
            "attributes": [
                {"name": "size", "datatype": "int", "validation_type": "gt_0"},
                {"name": "modifiedtime", "datatype": "datetime"},
            ],
        },
    ],
}


def test_reads_from_the_metadata_database(local_run):
    _, dbcon, _ = local_run
    reader = databasereaders(dbcon, "7", "job-1")
    assert reader.fn_get_file_schema_details() == [
        {"FK_Incoming_frequnit": "hr", "Incoming_freqvalue": 7200, "FV_Needed": 1}
    ]
    attributes = reader.fn_get_list_of_attributes(7)
    assert [(a["File_Attribute_Name"], a["Validation_Needed"], a["Validation_Type"]) for a in attributes] == [
        ("size", True, "gt_0"),
        ("modifiedtime", False, None),
    ]
    assert reader.fn_get_landing_time(404) == []
