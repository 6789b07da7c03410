"""The type stubs and the docstrings keep in step with the modules.

Each module ships a stub beside it: it must name what the module holds, give
each method the parameters the module takes (names, order, defaults) and
declare the attributes a class and its objects really have. Every class and
method explains itself, and its docstring lists the parameters it takes.
"""

import ast
import importlib
import importlib.util
import inspect
import re
from pathlib import Path
from types import SimpleNamespace

import pytest

from fakes import MODULES, CallRecorder, FakeProvider, VolumeDbutils, touch


def module(name):
    return importlib.import_module(f"my_package.{name}")


def stub(name):
    """The parsed stub that sits beside the imported module."""
    return ast.parse(Path(module(name).__file__).with_name(f"{name}.pyi").read_text())


def stub_classes(name):
    return {node.name: node for node in stub(name).body if isinstance(node, ast.ClassDef)}


CLASSES = [(name, cls) for name in MODULES for cls in stub_classes(name)]


def public(names):
    return {n for n in names if not n.startswith("_")}


# ---- what the module holds ---------------------------------------------------


def stub_names(tree):
    """Classes, re-exports ("import X as X") and assignments of a stub."""
    names = set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names |= {a.asname for a in node.names if a.asname == a.name.rsplit(".", 1)[-1]}
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names |= {t.id for t in node.targets if isinstance(t, ast.Name)}
    return public(names)


@pytest.mark.parametrize("name", MODULES)
def test_the_stub_names_what_the_module_holds(name):
    assert stub_names(stub(name)) == public(vars(module(name)))
    assert Path(module(name).__file__).with_name("py.typed").is_file()


# ---- methods and their parameters --------------------------------------------

NO_DEFAULT = inspect.Parameter.empty
ANY_DEFAULT = "a default the stub does not spell out"


def stub_default(node):
    if node is None:
        return NO_DEFAULT
    if isinstance(node, ast.Constant) and node.value is Ellipsis:
        return ANY_DEFAULT
    return ast.literal_eval(node)


def stub_parameters(function):
    """(name, kind, default) of each parameter of a stub's function."""
    P = inspect.Parameter
    a = function.args
    positional = [(p, P.POSITIONAL_ONLY) for p in a.posonlyargs] + [(p, P.POSITIONAL_OR_KEYWORD) for p in a.args]
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    params = [(p.arg, kind, stub_default(d)) for (p, kind), d in zip(positional, defaults)]
    if a.vararg:
        params.append((a.vararg.arg, P.VAR_POSITIONAL, NO_DEFAULT))
    params += [(p.arg, P.KEYWORD_ONLY, stub_default(d)) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        params.append((a.kwarg.arg, P.VAR_KEYWORD, NO_DEFAULT))
    return params


def runtime_parameters(function, stub_params):
    """(name, kind, default) as inspect reads them; a default the stub leaves
    as "..." only has to exist."""
    spelled = {name: default for name, _, default in stub_params}
    params = []
    for p in inspect.signature(function).parameters.values():
        default = p.default
        if default is not NO_DEFAULT and spelled.get(p.name) is ANY_DEFAULT:
            default = ANY_DEFAULT
        params.append((p.name, p.kind, default))
    return params


def methods(cls):
    return {
        n: getattr(cls, n) for n, v in vars(cls).items() if callable(v) and (n == "__init__" or not n.startswith("_"))
    }


def stub_methods(class_node):
    return {n.name: n for n in class_node.body if isinstance(n, ast.FunctionDef)}


@pytest.mark.parametrize("name, class_name", CLASSES)
def test_each_method_takes_the_parameters_its_stub_gives(name, class_name):
    cls = getattr(module(name), class_name)
    declared = stub_methods(stub_classes(name)[class_name])
    assert set(methods(cls)) == set(declared)
    for method_name, function in methods(cls).items():
        expected = stub_parameters(declared[method_name])
        assert runtime_parameters(function, expected) == expected, method_name


# ---- attributes ----------------------------------------------------------------


def without_platform(cls, *operations):
    """`cls` whose operations that reach the platform's dbutils give None."""
    return type(cls.__name__, (cls,), {op: lambda self: None for op in operations})


def raised_run_error(error_class):
    """The error as a run raises it: with its own list of failures."""
    error = error_class("a run failed")
    error.failures = [{"step": "move", "item": "a.csv", "message": "every name was taken"}]
    error.report = None  # the run's IntakeReport
    return error


FILE_PARAMS = SimpleNamespace(fn_get_file_params=lambda fnt_id: {"File_Type": "csv", "Batch_Size": 10})

# One object of each class, made without the platform.
SAMPLES = {
    "IntakeRun": lambda m: m.IntakeRun("crm", "False", "False", "7", "orders_"),
    "IntakeRunError": lambda m: raised_run_error(m.IntakeRunError),
    "IntakeReport": lambda m: m.IntakeReport("7", "job"),
    "DBconnection": lambda m: m.DBconnection("db", "server", None),
    "getworkspace": lambda m: without_platform(m.getworkspace, "get_db_utils")(None),
    "Dtbaseconnect": lambda m: m.Dtbaseconnect(
        FakeProvider(), "crm", "Landing", "Bronze", "7", "orders_", "job", "False", None, "False"
    ),
    "databasereaders": lambda m: m.databasereaders(FakeProvider(), 7, "job"),
    "RetriveListofFiles": lambda m: without_platform(m.RetriveListofFiles, "get_dbutils")(
        object(), FakeProvider(), "crm", "Landing", "Bronze", "False", 7, "orders_", "job", None
    ),
    "AttributeRetriever": lambda m: m.AttributeRetriever(
        "Volumes/a.csv", [{"File_Attribute_Name": "size", "Value_DataType": "int"}]
    ),
    "Retrivelistattributes": lambda m: m.Retrivelistattributes(FakeProvider(), 7, "job"),
    "AttributeValidator": lambda m: m.AttributeValidator(FILE_PARAMS, [], 1, 7),
    "commonlogs": lambda m: m.commonlogs(
        FakeProvider(), "crm", "Bronze", "IntakeRun", 7, "job", "False", "orders_", None
    ),
    "updatinglogs": lambda m: m.updatinglogs(FakeProvider(), "crm", "Bronze", 7, "job", "False", "orders_", None),
    "TabCheck": lambda m: m.TabCheck(),
}


def is_class_level(annotation):
    """ClassVar[...] and Final: the attribute lives on the class."""
    head = annotation.value if isinstance(annotation, ast.Subscript) else annotation
    return isinstance(head, ast.Name) and head.id in ("ClassVar", "Final")


def stub_attributes(class_node):
    """Every declared attribute, and the class-level ones with their value
    (None when the stub leaves it out)."""
    declared, class_level = set(), {}
    for node in class_node.body:
        if isinstance(node, ast.AnnAssign):
            declared.add(node.target.id)
            if is_class_level(node.annotation):
                class_level[node.target.id] = stub_default(node.value) if node.value else None
    return declared, class_level


@pytest.mark.parametrize("name, class_name", CLASSES)
def test_each_class_holds_the_attributes_its_stub_declares(name, class_name):
    cls = getattr(module(name), class_name)
    obj = SAMPLES[class_name](module(name))
    declared, class_level = stub_attributes(stub_classes(name)[class_name])

    on_class = public(n for n, v in vars(cls).items() if not callable(v))
    assert declared == on_class | public(vars(obj))
    # What only the class holds is declared ClassVar or Final, so a type
    # checker refuses a setting made on one object, which would go unread.
    assert set(class_level) == on_class - public(vars(obj))
    for setting, value in class_level.items():
        if value is not None:
            assert vars(cls)[setting] == value, setting


# ---- docstrings ---------------------------------------------------------------


def section(doc, title):
    """The names an indented "Title:" section of a docstring lists, or None
    when it has no such section."""
    lines = inspect.cleandoc(doc).splitlines()
    if f"{title}:" not in lines:
        return None
    names = []
    for line in lines[lines.index(f"{title}:") + 1 :]:
        if not line.strip():
            break
        entry = re.match(r" {4}(\w+):", line)
        if entry:
            names.append(entry.group(1))
    return names


@pytest.mark.parametrize("name, class_name", CLASSES)
def test_every_class_and_method_explains_itself(name, class_name):
    cls = getattr(module(name), class_name)
    assert (cls.__doc__ or "").strip(), f"{class_name} has no docstring"
    for method_name, function in methods(cls).items():
        doc = function.__doc__ or ""
        assert doc.strip(), f"{class_name}.{method_name} has no docstring"
        parameters = [p for p in inspect.signature(function).parameters if p != "self"]
        assert (section(doc, "Args") or []) == parameters, f"{class_name}.{method_name}"
        if method_name != "__init__":
            assert section(doc, "Returns") is not None, f"{class_name}.{method_name}"

    # The class or its constructor tells what each attribute holds.
    told = cls.__doc__ + (getattr(cls.__init__, "__doc__", None) or "")
    declared, _ = stub_attributes(stub_classes(name)[class_name])
    untold = {a for a in declared if not re.search(rf"\b{re.escape(a)}\b", told)}
    assert not untold, f"{class_name} does not explain {sorted(untold)}"


@pytest.mark.parametrize("name", MODULES)
def test_the_stub_carries_the_docstrings(name):
    """An editor shows a stub's words: each class and method docstring there is the module's
    (scripts/stub_docs.py writes them)."""
    path = Path(__file__).resolve().parents[2] / "scripts" / "stub_docs.py"
    found = importlib.util.spec_from_file_location("stub_docs", path)
    stub_docs = importlib.util.module_from_spec(found)
    found.loader.exec_module(stub_docs)
    stub_path = Path(module(name).__file__).with_name(f"{name}.pyi")
    text = stub_path.read_text()
    assert stub_docs.documented_stub(text, module(name)) == text, f"run scripts/stub_docs.py ({stub_path.name})"


def documented_raises(doc):
    """The "Raises:" entries of a docstring: error type name -> the text that follows it."""
    section = doc.split("Raises:", 1)[1]
    entries = re.split(r"\n    (?=[A-Z]\w*(?:, [A-Z]\w*)*:)", "\n" + section)
    raises = {}
    for entry in entries:
        head, _, text = entry.strip().partition(":")
        for name in head.split(", "):
            raises[name] = raises.get(name, "") + " " + " ".join(text.split())
    return raises


RUN_SETTINGS = [
    ("move_workers", 0),
    ("progress", "loud"),
    ("min_file_age_seconds", -1),
    ("reuse_file_params", "yes"),
    ("reuse_connection", 1),
    ("reuse_file_status", None),
]


@pytest.mark.parametrize("setting, bad", RUN_SETTINGS)
def test_validate_raises_for_a_bad_setting_what_its_docstring_claims(setting, bad):
    from my_package.intake import IntakeRun

    run = IntakeRun("crm", "False", "False", "7", "orders_")
    setattr(run, setting, bad)
    with pytest.raises(Exception) as raised:
        run.validate()  # refused before anything is touched: no workspace is needed
    assert f"IntakeRun.{setting}" in str(raised.value)
    claims = documented_raises(IntakeRun.validate.__doc__)
    kind = type(raised.value).__name__
    assert kind in claims, f"validate() raises {kind} for {setting} but its docstring does not say so"
    assert setting in claims[kind], f"the docstring does not name {setting} under {kind}"


# ---- what the docstrings claim about errors and returned values -----------------


def said(doc):
    return " ".join((doc or "").split())


class Raises:
    """The call raises `kind` (or a subclass `actual`), listed under `kind` in the "Raises:" section with
    the claim's words; `shown` must be in the message and `hidden` must not."""

    def __init__(self, kind, actual=None, shown=(), hidden=()):
        self.kind, self.actual, self.shown, self.hidden = kind, actual or kind, shown, hidden

    def check(self, doc, words, call):
        claims = documented_raises(doc)
        assert words in claims.get(self.kind.__name__, ""), f"no longer documented under {self.kind.__name__}"
        with pytest.raises(self.actual) as raised:
            call()
        for text in self.shown:
            assert text in str(raised.value)
        for text in self.hidden:
            assert text not in str(raised.value)


class Gives:
    """The call returns; `holds(result)` says whether what it gave is what the docstring's words claim."""

    def __init__(self, holds):
        self.holds = holds

    def check(self, doc, words, call):
        assert words in said(doc), "no longer documented"
        result = call()
        assert self.holds(result), result


HOUR_WINDOW = ("2026-12-06 07:00:00", "2026-12-06 09:00:00")  # hours 7, 8 and 9
PICKUP = {"sp_get_filepickuptime": [{"LastFilePickup_Ts": "2026-12-06 07:00:00"}]}


def path_object(answers=None, dbutils=None):
    from my_package.pathkit import Dtbaseconnect

    obj = Dtbaseconnect(FakeProvider(answers), "crm", "Landing", "Bronze", 7, "orders_", "job", "True", None, "False")
    if dbutils is not None:
        obj.get_dbutils = lambda: dbutils
    return obj


def listing(volume, refused=(), files=True):
    """An hour-partitioned landing folder: hour 7 holds a.csv, hour 8 b.csv, hour 9 has no folder (without
    `files`, no hour has one); gives (the names the path object lists over the window, its listing_problems)."""
    for hour, name in (("07", "a.csv"), ("08", "b.csv")) if files else ():
        touch(f"{volume}/2026/12/06/{hour}/{name}")
    obj = path_object(dbutils=VolumeDbutils(refused=[f"{volume}/2026/12/06/{h}" for h in refused]))
    return [r["FileName"] for r in obj.fn_get_list_of_paths(volume, *HOUR_WINDOW)], obj.listing_problems


def discovery(answers=None, lister=None):
    """File discovery of a hierarchy template; its path object gives no layer folders unless `lister` is
    given."""
    from my_package.harvest import RetriveListofFiles

    cls = without_platform(RetriveListofFiles, "get_dbutils")
    lister = lister or SimpleNamespace(func_get_paths=lambda: None)
    return cls(lister, FakeProvider(answers), "crm", "Landing", "Bronze", "True", 7, "orders_", "job", None)


def reader(answers=None):
    from my_package.registry import databasereaders

    return databasereaders(FakeProvider(answers), 7, "job")


def refused_statement(text):
    return RuntimeError("com.microsoft.sqlserver.jdbc.SQLServerException: the database refused it")


def quick_retries(call):
    """call() with DBconnection's retry pauses of a millisecond or two, put back afterwards."""
    cls = module("sqllink").DBconnection
    names = ("retry_base_delay", "retry_max_delay")
    saved = {name: cls.__dict__[name] for name in names if name in cls.__dict__}
    cls.retry_base_delay, cls.retry_max_delay = 0.001, 0.002
    try:
        return call()
    finally:
        for name in names:
            if name in saved:
                setattr(cls, name, saved[name])
            else:
                delattr(cls, name)


def iot_folder_after_a_transient_error():
    """fn_iotfolder whose first read fails as Azure SQL does when it is busy; gives its pair and whether
    each statement it sent was closed."""
    sent = []

    def answer(text):
        sent.append(text)
        if len(sent) == 1:
            return RuntimeError("Msg 40501, Level 16: the service is currently busy")
        return [{"IOT_partition_name": "p1", "IOT_folder_name": "f1"}]

    obj = path_object(answer)
    return quick_retries(obj.fn_iotfolder), [statement.closed for statement in obj.con.statements]


def copy_statuses_of_a_vanished_file(volume):
    """fn_copyfiles of one routed file that left landing before its move; gives the copy statuses logged."""

    def mv(src, dst, recurse=False):
        raise FileNotFoundError(src)

    record = {
        "File_val_res": True,
        "File_Name": "a.csv",
        "sourcepath": f"{volume}/landing/a.csv",
        "destinationpath": f"{volume}/dest/a.csv",
        "File_id": 1,
        "result": "Success",
    }
    cmnlogs = CallRecorder()
    module("intake").IntakeRun("crm", "False", "False", "7", "orders_").fn_copyfiles(
        [record],
        cmnlogs=cmnlogs,
        job_run_id="job-1",
        dest_dl_layer="Bronze",
        dbutils=SimpleNamespace(fs=SimpleNamespace(mv=mv)),
    )
    return [
        kwargs["copy_activity_status"] for name, _, kwargs in cmnlogs.calls if name == "fn_update_delta_logs_newcopy"
    ]


def run_with(setting, value):
    run = module("intake").IntakeRun("crm", "False", "False", "7", "orders_")
    setattr(run, setting, value)
    return run


RUN_COLLABORATORS = [
    "DBconnection",
    "Dtbaseconnect",
    "RetriveListofFiles",
    "updatinglogs",
    "commonlogs",
    "databasereaders",
    "Retrivelistattributes",
    "AttributeValidator",
    "AttributeRetriever",
    "workspace",
]

LANDED = [{"CreatedTime": "2026-12-06 07:00:00", "FileName": "a.csv", "FilePath": "/Volumes/c/a.csv"}]
SAS_SIGNATURE = "c2VjcmV0LXNpZ25hdHVyZQ"

# (class, method, the docstring's words, the call that puts them to the test, what must happen)
CLAIMS = {
    "a run refuses a template number that is not all digits": (
        "intake.IntakeRun",
        "__init__",
        "FNT_ID is negative or a text that is not all digits",
        lambda volume: module("intake").IntakeRun("crm", "False", "False", "7a", "orders_"),
        Raises(ValueError, shown=["7a"]),
    ),
    "a run flag other than the texts True and False is refused": (
        "intake.IntakeRun",
        "__init__",
        'HierarchyFlag or IOTFlag is a text other than "True" and "False"',
        lambda volume: module("intake").IntakeRun("crm", "true", "False", "7", "orders_"),
        Raises(ValueError, shown=["HierarchyFlag"]),
    ),
    "a run flag that is not text is refused": (
        "intake.IntakeRun",
        "__init__",
        "SourceSystem, FileTemplate, HierarchyFlag or IOTFlag is not text",
        lambda volume: module("intake").IntakeRun("crm", "False", True, "7", "orders_"),
        Raises(TypeError, shown=["IOTFlag"]),
    ),
    "a setting of the wrong type is refused before anything is touched": (
        "intake.IntakeRun",
        "validate",
        "move_workers not an int",
        lambda volume: run_with("move_workers", "4").validate(),  # no workspace: nothing is touched
        Raises(TypeError, shown=["IntakeRun.move_workers"]),
    ),
    "the copy log tells a file that vanished from one that arrived": (
        "intake.IntakeRun",
        "fn_copyfiles",
        '"not copied: gone from landing" for those that vanished',
        copy_statuses_of_a_vanished_file,
        Gives(lambda got: got == ["not copied: gone from landing"]),
    ),
    "every collaborator the run names is replaceable on the module": (
        "intake.IntakeRun",
        None,
        "Retrivelistattributes, AttributeValidator, AttributeRetriever) and the module workspace are "
        "attributes of this module",
        lambda volume: [name for name in RUN_COLLABORATORS if not hasattr(module("intake"), name)],
        Gives(lambda got: got == []),
    ),
    "the IoT folder is read again after a transient error, and its statements closed": (
        "pathkit.Dtbaseconnect",
        "fn_iotfolder",
        "The read is sent again after a transient database error",
        lambda volume: iot_folder_after_a_transient_error(),
        Gives(lambda got: got == (("p1", "f1"), [True, True])),
    ),
    "a session without a JVM gateway cannot connect": (
        "sqllink.DBconnection",
        "fn_get_connection",
        "the Spark session has no JVM gateway",
        lambda volume: module("sqllink").DBconnection("db", "server", SimpleNamespace()).fn_get_connection(),
        Raises(RuntimeError, shown=["dedicated"]),
    ),
    "a window without deliveries lists nothing and reports nothing": (
        "pathkit.Dtbaseconnect",
        "fn_get_list_of_paths",
        "a window in which every hour folder is absent gives []",
        lambda volume: listing(volume, files=False),
        Gives(lambda got: got == ([], [])),
    ),
    "an hour folder that cannot be listed is reported while the rest is listed": (
        "pathkit.Dtbaseconnect",
        "fn_get_list_of_paths",
        "is reported in the object's `listing_problems`",
        lambda volume: listing(volume, refused=["07"]),
        Gives(lambda got: got[0] == ["b.csv"] and [p["item"][-14:] for p in got[1]] == ["/2026/12/06/07"]),
    ),
    "a window below a landing folder that is not there": (
        "pathkit.Dtbaseconnect",
        "fn_get_list_of_paths",
        "the folder `path` itself does not exist",
        lambda volume: path_object(dbutils=VolumeDbutils()).fn_get_list_of_paths(volume + "/gone", *HOUR_WINDOW),
        Raises(LookupError, shown=["/gone"]),
    ),
    "a template without file parameters": (
        "pathkit.Dtbaseconnect",
        "fn_get_file_params",
        "no file type and batch size are configured",
        lambda volume: path_object({"batch_size": []}).fn_get_file_params(7),
        Raises(LookupError, shown=["7"]),
    ),
    "a validator of a template without a file type": (
        "gauge.AttributeValidator",
        "__init__",
        "the template has no file type",
        lambda volume: module("gauge").AttributeValidator(path_object({"batch_size": []}), [], 1, 7),
        Raises(LookupError),
    ),
    "mappings of a template number given as text": (
        "registry.databasereaders",
        "fn_get_list_of_attributes",
        "fnt_id is not an int",
        lambda volume: reader().fn_get_list_of_attributes("7"),
        Raises(TypeError),
    ),
    "a window with nothing to list it with": (
        "registry.databasereaders",
        "fn_get_hierarchypath",
        "there is no object to list the folders with",
        lambda volume: reader(PICKUP).fn_get_hierarchypath(HOUR_WINDOW[1], volume),
        Raises(AttributeError, shown=["path_lister"]),
    ),
    "hierarchy discovery of a template never picked up": (
        "harvest.RetriveListofFiles",
        "fn_Retrive_list_of_files_hierarchy0",
        "the template has no last pickup time",
        lambda volume: discovery({"sp_get_filepickuptime": []}).fn_Retrive_list_of_files_hierarchy0(
            HOUR_WINDOW[1], volume
        ),
        Raises(LookupError, shown=["sp_get_filepickuptime"]),
    ),
    "hierarchy discovery below a landing folder that is not there": (
        "harvest.RetriveListofFiles",
        "fn_Retrive_list_of_files_hierarchy0",
        "the landing folder does not exist",
        lambda volume: discovery(PICKUP, path_object(dbutils=VolumeDbutils())).fn_Retrive_list_of_files_hierarchy0(
            HOUR_WINDOW[1], volume + "/gone"
        ),
        Raises(LookupError, shown=["/gone"]),
    ),
    "a failed discovery gives an empty list and keeps why": (
        "harvest.RetriveListofFiles",
        "fn_Retrieve_list_of_files",
        "failure is printed and kept in `discovery_error`, and gives an empty list",
        lambda volume: (lambda d: (d.fn_Retrieve_list_of_files(HOUR_WINDOW[1]), d.discovery_error))(discovery()),
        Gives(lambda got: got[0] == [] and "could not be read" in got[1]),
    ),
    "the size of a file that is gone": (
        "probe.AttributeRetriever",
        "fn_getSize",
        "FileNotFoundError when it is gone",
        lambda volume: module("probe")
        .AttributeRetriever(volume + "/gone.csv", [{"File_Attribute_Name": "size", "Value_DataType": "int"}])
        .fn_getSize(),
        Raises(OSError, actual=FileNotFoundError),
    ),
    "a refused registration gives None and is kept": (
        "ledger.updatinglogs",
        "fn_log_List_of_Files",
        "or None when the registration failed",
        lambda volume: (lambda logs: (logs.fn_log_List_of_Files(LANDED), logs.caught_errors))(
            module("ledger").updatinglogs(
                FakeProvider(refused_statement), "crm", "Bronze", 7, "job", "False", "orders_", None
            )
        ),
        Gives(lambda got: got[0] is None and len(got[1]) == 1 and "refused" in str(got[1][0])),
    ),
    "a URL that is not a SAS URL of Azure storage": (
        "tabcheck.TabCheck",
        "read_csv_from_sas_url",
        "sas_url is not a blob or dfs SAS URL (named with its signature redacted)",
        lambda volume: module("tabcheck")
        .TabCheck()
        .read_csv_from_sas_url(None, f"https://example.com/c/data.csv?sv=1&sig={SAS_SIGNATURE}"),
        Raises(ValueError, shown=["REDACTED"], hidden=[SAS_SIGNATURE]),
    ),
}


@pytest.mark.parametrize("owner, method, words, call, outcome", CLAIMS.values(), ids=CLAIMS.keys())
def test_what_a_docstring_claims_is_what_happens(volume, owner, method, words, call, outcome):
    module_name, class_name = owner.split(".")
    cls = getattr(module(module_name), class_name)
    doc = (getattr(cls, method) if method else cls).__doc__  # no method: the class's own docstring
    outcome.check(doc, words, lambda: call(volume))


# ---- what the attributes hold (docs/developing.md) --------------------------------

DEVELOPING = Path(__file__).resolve().parents[2] / "docs" / "developing.md"

# The words of the table -> the stub's type of such an attribute, and how an object made with the fakes
# shows it (None: the sample cannot show it).
HOLDINGS = [
    ("JDBC connection", None, lambda value: hasattr(value, "prepareCall")),
    ("connection provider", "DBconnection", lambda value: hasattr(value, "fn_get_connection")),
    ("path object", "Dtbaseconnect", None),
    ("a `databasereaders`", "databasereaders", lambda value: type(value).__name__ == "databasereaders"),
]


def attribute_table():
    """(class, attribute, what it holds) of each row of the table in docs/developing.md."""
    rows, classes = [], []
    for line in DEVELOPING.read_text().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.strip().startswith("| ") or len(cells) != 3 or cells[0] == "class (module)":
            continue
        classes = re.findall(r"`(\w+)`", cells[0]) or classes
        for attribute in re.findall(r"`(\w+)`", cells[1]):
            rows += [(cls, attribute, cells[2]) for cls in classes]
    return rows


def stub_annotation(class_name, attribute):
    for name in MODULES:
        node = stub_classes(name).get(class_name)
        if node is not None:
            for item in node.body:
                if isinstance(item, ast.AnnAssign) and item.target.id == attribute:
                    return name, ast.unparse(item.annotation)
    raise AssertionError(f"{class_name} declares no attribute {attribute}")


def test_the_attribute_table_says_what_each_attribute_holds():
    table = attribute_table()
    assert len(table) > 15
    told = set()
    for class_name, attribute, holds in table:
        name, annotation = stub_annotation(class_name, attribute)
        told.add((class_name, attribute))
        kind = next(
            ((t, check) for words, t, check in HOLDINGS if holds.startswith(("the " + words, "a " + words, words))),
            None,
        )
        if kind is None:
            continue
        stub_type, check = kind
        if stub_type is not None:
            assert stub_type in annotation, f"{class_name}.{attribute}: the stub says {annotation}"
        if check is not None and class_name in SAMPLES:
            value = getattr(SAMPLES[class_name](module(name)), attribute)
            assert check(value), f"{class_name}.{attribute} holds {value!r}"
    # every attribute that holds one of those collaborators is in the table
    for name in MODULES:
        for class_name, node in stub_classes(name).items():
            for item in node.body:
                if isinstance(item, ast.AnnAssign):
                    annotation = ast.unparse(item.annotation)
                    if re.search(r"\b(DBconnection|Dtbaseconnect|databasereaders)\b", annotation):
                        assert (
                            class_name,
                            item.target.id,
                        ) in told, f"{class_name}.{item.target.id} is not in the table"
