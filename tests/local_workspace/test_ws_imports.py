"""The local workspace's modules import each other without a circle: the services
get what they serve from the activation, never by importing the workspace module."""

from __future__ import annotations

import ast
from pathlib import Path

import local_workspace

PACKAGE = Path(local_workspace.__file__).parent


def module_name(path: Path) -> str:
    parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def imported_modules(path: Path, known: set[str]) -> set[str]:
    """The package's modules a file imports anywhere in it (also inside functions)."""
    name = module_name(path)
    package = name.split(".") if path.name == "__init__.py" else name.split(".")[:-1]
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.ImportFrom):
            base = ".".join(package[: len(package) - node.level + 1] + [node.module or ""]).strip(".")
            if not node.level:
                base = node.module or ""
            targets = [f"{base}.{alias.name}" for alias in node.names] + [base]
        elif isinstance(node, ast.Import):
            targets = [alias.name for alias in node.names]
        else:
            continue
        for target in targets:
            while target not in known and "." in target:
                target = target.rsplit(".", 1)[0]
            if target in known and target != name and not name.startswith(target + "."):
                found.add(target)
    return found


def test_the_local_workspace_has_no_import_circle():
    # shims/ is the stand-in pyspark, a package of its own on the path
    files = [p for p in PACKAGE.rglob("*.py") if "shims" not in p.relative_to(PACKAGE).parts]
    known = {module_name(p) for p in files}
    graph = {module_name(p): imported_modules(p, known) for p in files}
    assert "local_workspace.workspace" in graph["local_workspace.runner"]  # the check sees imports

    def reaches(start: str, goal: str) -> bool:
        seen, todo = set(), [start]
        while todo:
            for nxt in graph[todo.pop()] - seen:
                if nxt == goal:
                    return True
                seen.add(nxt)
                todo.append(nxt)
        return False

    circles = sorted(m for m in graph if reaches(m, m))
    assert circles == []
