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

from fakes import MODULES, FakeProvider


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
    path = Path(__file__).resolve().parents[1] / "scripts" / "stub_docs.py"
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
