import pytest

from fakes import FakeProvider
from my_package import probebatch
from my_package.probe import AttributeRetriever


def mapping(name, attribute_id="1"):
    return {
        "File_Attribute_Name": name,
        "Validation_Needed": True,
        "Validation_Type": "gt_0",
        "Value_DataType": "int",
        "FNT_File_Attribute_Mapping_Id": "9",
        "FK_File_Attribute_Id": attribute_id,
    }


class FakeReader:
    """Stands in for registry.databasereaders: scripted answers per template id."""

    instances = []

    def __init__(self, dbcon, FNT_ID, job_run_id):
        self.args = (dbcon, FNT_ID, job_run_id)
        self.answers = {}
        self.reads = []
        FakeReader.instances.append(self)

    def fn_get_list_of_attributes(self, fnt_id):
        self.reads.append(fnt_id)
        return self.answers.get(fnt_id)


@pytest.fixture
def reader(monkeypatch):
    FakeReader.instances = []
    monkeypatch.setattr(probebatch, "databasereaders", FakeReader)
    return FakeReader


def entry(path, file_id=42, fnt_id=7):
    return {"FileName": path.rsplit("/", 1)[-1], "FK_FNT_Id": fnt_id, "PK_file_id": file_id, "FilePath": path}


def local_file(tmp_path, name, size):
    f = tmp_path / name
    f.write_bytes(b"x" * size)
    return str(f)[1:]  # the retriever puts the leading "/" back


def test_binds_its_collaborators_at_load():
    from my_package import registry

    assert probebatch.AttributeRetriever is AttributeRetriever
    assert probebatch.databasereaders is registry.databasereaders


def test_constructor_fields_and_reader(reader, lines):
    provider = FakeProvider()
    r = probebatch.Retrivelistattributes(dbcon=provider, FNT_ID=7, job_run_id="run-1")

    assert (r.job_run_id, r.fnt_attributes_master, r.FNT_ID, r.a) == ("run-1", {}, 7, provider)
    assert r.dbread is reader.instances[0]
    assert r.dbread.args == (provider, 7, "run-1")
    assert lines() == []


def test_one_read_per_template_and_rows_per_file(reader, tmp_path, lines):
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    r.dbread.answers = {7: [mapping("size")], 8: [mapping("size"), mapping("filetype", "2")]}
    a = entry(local_file(tmp_path, "a.csv", 3), file_id=1, fnt_id=7)
    b = entry(local_file(tmp_path, "b.csv", 5), file_id=2, fnt_id=7)
    c = entry(local_file(tmp_path, "c.json", 8), file_id=3, fnt_id=8)

    values = [r.fn_file_process_slave_get_attributes(e) for e in (a, b, c, a)]

    assert r.dbread.reads == [7, 8]
    assert r.fnt_attributes_master == {7: [mapping("size")], 8: [mapping("size"), mapping("filetype", "2")]}
    assert [[row["File_Attribute_Value"] for row in rows] for rows in values] == [[3], [5], [8, ".json"], [3]]


def test_the_entry_template_is_used_not_the_objects(reader, tmp_path):
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    r.dbread.answers = {12: [mapping("size")]}
    rows = r.fn_file_process_slave_get_attributes(entry(local_file(tmp_path, "a.csv", 4), fnt_id=12))
    assert r.dbread.reads == [12]
    assert rows[0]["File_Attribute_Value"] == 4


def test_cache_keys_use_dict_equality(reader, tmp_path):
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    r.dbread.answers = {5: [], "5": []}
    path = local_file(tmp_path, "a.csv", 1)
    for fnt_id in (5, "5", 5.0):
        r.fn_file_process_slave_get_attributes(entry(path, fnt_id=fnt_id))
    assert r.dbread.reads == [5, "5"]


def test_a_failed_read_is_cached_as_none_and_fails_every_file(reader, tmp_path, lines):
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    path = local_file(tmp_path, "a.csv", 1)
    lines()
    for _ in range(2):
        with pytest.raises(LookupError, match="attribute mappings of template 9 could not be read"):
            r.fn_file_process_slave_get_attributes(entry(path, file_id=42, fnt_id=9))
    assert r.dbread.reads == [9]
    assert r.fnt_attributes_master == {9: None}
    assert lines()[:3] == [f"inside fn {path} 42 9", "attributes are None", f"inside fn {path} 42 9"]


def test_printed_lines_and_retriever_substitution(reader, monkeypatch, lines):
    made = []

    class FakeRetriever:
        def __init__(self, file_path, attributes):
            made.append((file_path, attributes))

        def fn_getattributes(self):
            return [{"File_Attribute_Name": "size", "File_Attribute_Value": 1}]

    monkeypatch.setattr(probebatch, "AttributeRetriever", FakeRetriever)
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    r.dbread.answers = {7: [mapping("size")]}

    rows = r.fn_file_process_slave_get_attributes(entry("/Volumes/c/s/v/in/a.csv", file_id=42, fnt_id=7))

    assert made == [("/Volumes/c/s/v/in/a.csv", [mapping("size")])]
    assert rows == [{"File_Attribute_Name": "size", "File_Attribute_Value": 1}]
    assert lines() == [
        "inside fn /Volumes/c/s/v/in/a.csv 42 7",
        "attributes are " + str([mapping("size")]),
        "values are " + str(rows),
    ]


class Shown:
    """An object of its own type: its repr is its own code's."""

    def __repr__(self):
        return "Shown()"


class Text(str):
    pass


looped = [1]
looped.append(looped)


@pytest.mark.parametrize(
    "value",
    [
        [{"a": "it's", "b": 'say "hi"', "c": "both ' and \"", "d": "tab\t\n\r\x00\x1f\x7f back\\slash"}],
        [{"name": "naïve 文件 \U0001f600", "raw": "not UTF-8 \udcff", "hidden": "\u200b\x85"}],
        [0, -1, 2**63, -(2**70), 0.1, 1e16, -0.0, float("nan"), float("inf"), True, False, None],
        [(), (1,), (1, "x"), [], {}, {1: [2, (3,)], None: {"k": 0.5}, (1, 2): "tuple key"}],
        [Shown(), Text("a str of its own type")],  # left to Python whole
        looped,
    ],
    ids=["quotes-and-controls", "non-ascii", "numbers", "nesting", "other-types", "a-list-holding-itself"],
)
def test_printed_values_read_as_python_prints_them(reader, monkeypatch, lines, value):
    class FakeRetriever:
        def __init__(self, file_path, attributes):
            pass

        def fn_getattributes(self):
            return value

    monkeypatch.setattr(probebatch, "AttributeRetriever", FakeRetriever)
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    r.fn_retrieve_individual_files_Attributes(7, 42, "/Volumes/c/a.csv", value)
    assert lines()[1:] == ["attributes are " + str(value), "values are " + str(value)]


def test_entry_without_file_path_fails_before_the_cache(reader):
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    with pytest.raises(KeyError, match="FilePath"):
        r.fn_file_process_slave_get_attributes({"FK_FNT_Id": 7, "PK_file_id": 1})
    assert r.dbread.reads == []
    assert r.fnt_attributes_master == {}


def test_empty_mapping_gives_empty_rows_with_the_progress_lines(reader, tmp_path, lines):
    r = probebatch.Retrivelistattributes(FakeProvider(), 7, "run-1")
    r.dbread.answers = {7: []}
    path = local_file(tmp_path, "a.csv", 1)
    assert r.fn_file_process_slave_get_attributes(entry(path, file_id=1)) == []
    assert lines() == [f"inside fn {path} 1 7", "attributes are []", "attributes are  []", "values are []"]
