"""The local workspace's modules import each other without a circle: the services
get what they serve from the activation stack, never by importing the workspace module.

The check reads the sources (nothing is imported): every `import` and
`from ... import` of the package's own modules, relative or absolute, at module
level (class bodies and `if` blocks included) and inside functions. The pyspark
stand-in under shims/ is a package of its own on the path, so its modules are
named `pyspark.*` as they are imported. An import inside a function closes a
circle as much as one at the top does (it only moves the failure to the first
call), so it counts, unless a comment starting with "deferred:" on its line or
the line above says why it waits for the call. Imports under
`if TYPE_CHECKING:` count too: they never run, but a circle of types still ties
the modules together, so that neither can be read, checked or moved alone.
"""

from __future__ import annotations

import ast
import runpy
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

import local_workspace

PACKAGE = Path(local_workspace.__file__).parent
SHIMS = PACKAGE / "shims"
DEFERRED_MARK = "deferred:"


@dataclass(frozen=True)
class Import:
    importer: str
    imported: str
    line: int
    in_function: bool
    documented: bool


def module_names(folder: Path, package: str, skip: tuple[str, ...] = ()) -> dict[str, Path]:
    """Module name -> file of every module of the package whose folder is `folder`."""
    found = {}
    for path in sorted(folder.rglob("*.py")):
        parts = list(path.relative_to(folder).with_suffix("").parts)
        if parts[0] in skip:
            continue
        if parts[-1] == "__init__":
            parts.pop()
        found[".".join([package, *parts])] = path
    return found


def workspace_modules() -> dict[str, Path]:
    modules = module_names(PACKAGE, "local_workspace", skip=("shims",))
    for folder in sorted(p for p in SHIMS.iterdir() if (p / "__init__.py").is_file()):
        modules.update(module_names(folder, folder.name))
    return modules


def _import_statements(tree: ast.AST):
    """(statement, inside a function) for every import, those for type checking only included."""
    todo: list[tuple[ast.AST, bool]] = [(tree, False)]
    while todo:
        node, in_function = todo.pop()
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            yield node, in_function
            continue
        inner = in_function or isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
        todo.extend((child, inner) for child in ast.iter_child_nodes(node))


def _targets(node: ast.Import | ast.ImportFrom, importer: str, is_package: bool) -> list[str]:
    if isinstance(node, ast.Import):
        return [alias.name for alias in node.names]
    if node.level:
        base = importer.split(".") if is_package else importer.split(".")[:-1]
        base = base[: len(base) - node.level + 1]
        module = ".".join(base + ([node.module] if node.module else []))
    else:
        module = node.module or ""
    # `from package import name` may name a submodule
    return [f"{module}.{alias.name}" for alias in node.names] + [module]


def _owning_module(target: str, known: set[str]) -> str | None:
    while target not in known and "." in target:
        target = target.rsplit(".", 1)[0]
    return target if target in known else None


def _is_documented(lines: list[str], line: int) -> bool:
    own = lines[line - 1].partition("#")[2].strip()
    above = lines[line - 2].strip() if line >= 2 else ""
    return own.startswith(DEFERRED_MARK) or above.startswith("# " + DEFERRED_MARK)


def imports_between(modules: dict[str, Path]) -> list[Import]:
    """Every import by one of `modules` of another of them."""
    known = set(modules)
    found = []
    for name, path in modules.items():
        text = path.read_text()
        lines = text.splitlines()
        for node, in_function in _import_statements(ast.parse(text)):
            owners = {_owning_module(t, known) for t in _targets(node, name, path.name == "__init__.py")}
            for owner in sorted(o for o in owners if o and o != name and not name.startswith(o + ".")):
                found.append(Import(name, owner, node.lineno, in_function, _is_documented(lines, node.lineno)))
    return found


def circles(imports: list[Import]) -> list[list[str]]:
    """The import circles (strongly connected groups of modules), each sorted, in order."""
    graph: dict[str, set[str]] = {}
    for edge in imports:
        if edge.in_function and edge.documented:
            continue
        graph.setdefault(edge.importer, set()).add(edge.imported)
        graph.setdefault(edge.imported, set())

    # Tarjan's algorithm, iteratively (a deep package would exhaust the recursion limit)
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups = []
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = len(index)
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.append(member)
                        if member == node:
                            break
                    if len(group) > 1:
                        groups.append(sorted(group))
    return sorted(groups)


def describe(group: list[str], imports: list[Import]) -> str:
    members = set(group)
    edges = [
        f"{e.importer}:{e.line} -> {e.imported}{' (inside a function)' if e.in_function else ''}"
        for e in imports
        if e.importer in members and e.imported in members and not (e.in_function and e.documented)
    ]
    return "; ".join(edges)


def test_the_local_workspace_has_no_import_circle():
    modules = workspace_modules()
    imports = imports_between(modules)
    edges = {(e.importer, e.imported) for e in imports}
    # the check sees imports: at module level, inside functions, and from the stand-in into the package
    assert ("local_workspace.runner", "local_workspace.workspace") in edges
    assert ("local_workspace.setup.config", "local_workspace.switches.costs") in edges
    assert ("pyspark.sql.session", "local_workspace.activation") in edges
    assert ("pyspark.sql.dataframe", "pyspark.sql.column") in edges

    found = circles(imports)
    assert not found, "import circles: " + " | ".join(describe(group, imports) for group in found)


def test_the_stand_ins_never_import_the_workspace_module():
    """They serve whichever workspace is active, found on the activation stack (local_workspace.active)."""
    stand_ins = [
        name
        for name in workspace_modules()
        if name.startswith(("local_workspace.services.", "local_workspace.switches.", "pyspark"))
    ]
    assert "pyspark.sql.session" in stand_ins and "local_workspace.services.dbutils" in stand_ins
    importers = {e.importer for e in imports_between(workspace_modules()) if e.imported == "local_workspace.workspace"}
    assert not importers & set(stand_ins), sorted(importers & set(stand_ins))


# Small packages, each file's source; the circles the check must report.
CASES = {
    "a module-level circle": (
        {"__init__.py": "", "a.py": "from . import b\n", "b.py": "from .a import thing\n"},
        [["pkg.a", "pkg.b"]],
    ),
    "absolute imports, three modules": (
        {"__init__.py": "", "a.py": "import pkg.b\n", "b.py": "from pkg import c\n", "c.py": "import pkg.a as a\n"},
        [["pkg.a", "pkg.b", "pkg.c"]],
    ),
    "an import inside a function closes the circle": (
        {"__init__.py": "", "a.py": "from .b import f\n", "b.py": "def f():\n    from .a import g\n    return g\n"},
        [["pkg.a", "pkg.b"]],
    ),
    "an import in a method of a class closes it too": (
        {
            "__init__.py": "",
            "a.py": "from .b import C\n",
            "b.py": "class C:\n    @property\n    def w(self):\n        from . import a\n        return a\n",
        },
        [["pkg.a", "pkg.b"]],
    ),
    "a deferred import that says why does not count": (
        {
            "__init__.py": "",
            "a.py": "from .b import f\n",
            "b.py": "def f():\n    # deferred: a is needed only by the rare path\n    from .a import g\n    return g\n",
        },
        [],
    ),
    "the reason does not excuse a module-level import": (
        {"__init__.py": "", "a.py": "from .b import f\n", "b.py": "from .a import g  # deferred: no\n"},
        [["pkg.a", "pkg.b"]],
    ),
    "an import for type checking only closes the circle too": (
        {
            "__init__.py": "",
            "a.py": "from .b import f\n",
            "b.py": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from .a import A\n",
        },
        [["pkg.a", "pkg.b"]],
    ),
    "so does one under typing.TYPE_CHECKING, in an else branch": (
        {
            "__init__.py": "",
            "a.py": "from .b import f\n",
            "b.py": "import typing\nif not typing.TYPE_CHECKING:\n    pass\nelse:\n    from . import a\n",
        },
        [["pkg.a", "pkg.b"]],
    ),
    "a subpackage's relative imports": (
        {
            "__init__.py": "",
            "sub/__init__.py": "from .x import X\n",
            "sub/x.py": "from ..top import T\n",
            "top.py": "from .sub import x\n",
        },
        [["pkg.sub", "pkg.sub.x", "pkg.top"]],
    ),
    "a package importing its own modules is no circle": (
        {"__init__.py": "from .a import A\n", "a.py": "import os\nA = 1\n"},
        [],
    ),
    "a one-way chain is no circle": (
        {"__init__.py": "", "a.py": "from . import b\n", "b.py": "from . import c\n", "c.py": "import json\n"},
        [],
    ),
}


@pytest.mark.parametrize("files, expected", CASES.values(), ids=CASES.keys())
def test_the_check_finds_circles(tmp_path, files, expected):
    for name, source in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(source))
    assert circles(imports_between(module_names(tmp_path, "pkg"))) == expected


@pytest.mark.parametrize("script", ["cluster_model.py", "intake_run.py"])
def test_the_benches_import_what_the_workspace_offers_where_it_now_lives(script):
    """The benches are run by hand, not by the tests: a workspace module that moves must not leave them behind."""
    pytest.importorskip("my_package._version", reason="my_package is not built")
    runpy.run_path(str(Path(local_workspace.__file__).resolve().parents[1] / "bench" / script))
