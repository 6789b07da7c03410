"""Writes each class's and method's docstring from the built modules into the type stubs
(src/my_package/*.pyi), so an editor shows the words beside the types. The docstring
constants in the C++ stay the one source: run this after changing one, with the build
on the path (`. scripts/env.sh`); tests/modules/test_api_docs.py fails while a stub differs.

Usage: python scripts/stub_docs.py [--check]
"""

from __future__ import annotations

import ast
import importlib
import inspect
import sys
from pathlib import Path

STUBS = Path(__file__).resolve().parents[1] / "src" / "my_package"


def docstring_lines(doc: str, indent: str) -> list[str]:
    """A docstring literal as stub lines at `indent`."""
    text = inspect.cleandoc(doc).replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = text.splitlines() or [""]
    if len(lines) == 1:
        return [f'{indent}"""{lines[0]}"""']
    body = [f"{indent}{line}" if line else "" for line in lines[1:]]
    return [f'{indent}"""{lines[0]}', *body, f'{indent}"""']


def documented_stub(stub_text: str, module: object) -> str:
    """The stub with each class and method docstring taken from `module`."""
    lines = stub_text.splitlines()
    edits: list[tuple[int, int, list[str]]] = []  # (first line, end line, replacement), 0-based, end exclusive
    for cls_node in ast.parse(stub_text).body:
        if not isinstance(cls_node, ast.ClassDef) or not hasattr(module, cls_node.name):
            continue
        cls = getattr(module, cls_node.name)
        nodes: list[tuple[ast.ClassDef | ast.FunctionDef, object]] = [(cls_node, cls)]
        nodes += [(n, getattr(cls, n.name, None)) for n in cls_node.body if isinstance(n, ast.FunctionDef)]
        for node, obj in nodes:
            doc = getattr(obj, "__doc__", None)
            if not doc:
                continue
            indent = " " * (node.col_offset + 4)
            first = node.body[0]
            has_doc = (
                isinstance(first, ast.Expr)
                and isinstance(first.value, ast.Constant)
                and isinstance(first.value.value, str)
            )
            if has_doc:
                assert first.end_lineno is not None
                edits.append((first.lineno - 1, first.end_lineno, docstring_lines(doc, indent)))
            elif isinstance(node, ast.FunctionDef) and first.lineno == node.body[-1].lineno == _header_end(node):
                end = _header_end(node) - 1  # `def ...: ...` on its last line: the body moves below
                head = lines[end]
                assert head.endswith(": ..."), head
                edits.append((end, end + 1, [head[: -len(" ...")], *docstring_lines(doc, indent)]))
            elif isinstance(node, ast.ClassDef):
                at = first.lineno - 1
                edits.append((at, at, docstring_lines(doc, indent)))
    for start, end, new in sorted(edits, reverse=True):
        lines[start:end] = new
    return "\n".join(lines) + "\n"


def _header_end(node: ast.FunctionDef) -> int:
    return node.body[0].lineno


def main(argv: list[str]) -> int:
    check = "--check" in argv
    stale = []
    for stub in sorted(STUBS.glob("*.pyi")):
        module = importlib.import_module(f"my_package.{stub.stem}")
        text = stub.read_text()
        new = documented_stub(text, module)
        if new != text:
            stale.append(stub.name)
            if not check:
                stub.write_text(new)
    if stale:
        print(("stale: " if check else "updated: ") + ", ".join(stale))
    return 1 if check and stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
