"""Finds what deploy clients read inside a T-SQL script's string literals, where only data belongs.

sqlcmd replaces $(NAME) with a variable wherever it stands, quotes or not (unless run with -x), and a
client that cuts a script into batches at lines holding only GO, without looking at quotes, cuts a
literal in two. Either turns data into something else, so each is reported with its place:

    FILE:LINE:COLUMN: a string literal holds "$(", which sqlcmd replaces with a variable
    FILE:LINE:1: a string literal holds a line with only GO, where a batch splitter cuts the script

A script that means to use sqlcmd variables in its literals names them in a comment line
"-- sqlcmd variables: NAME, NAME"; $(NAME) of a named variable is then allowed.

Usage: python3 literals.py FILE.sql ...   (exit status 0 when no file holds either)
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from typing import Iterator

_DECLARED = re.compile(r"^\s*--\s*sqlcmd variables:\s*(.*)$", re.IGNORECASE | re.MULTILINE)
_VARIABLE = re.compile(r"\$\(([A-Za-z_][A-Za-z0-9_]*)\)")
_GO_LINE = re.compile(r"[ \t]*go(?:[ \t]+[0-9]+)?[ \t]*;?[ \t]*\r?", re.IGNORECASE)


@dataclass(frozen=True)
class Literal:
    start: int  # offset of the opening quote
    end: int  # offset after the closing quote (the text's end when it is not closed)
    closed: bool


def literals(text: str) -> Iterator[Literal]:
    """The string literals of a script, skipping comments and quoted identifiers."""
    at, length = 0, len(text)
    while at < length:
        char = text[at]
        if text.startswith("--", at):
            newline = text.find("\n", at)
            at = length if newline < 0 else newline + 1
        elif text.startswith("/*", at):
            at = _block_comment_end(text, at)
        elif char in "[\"'":
            end, closed = _quoted_end(text, at, "]" if char == "[" else char)
            if char == "'":
                yield Literal(at, end, closed)
            at = end
        else:
            at += 1


def _block_comment_end(text: str, at: int) -> int:
    """After a block comment; T-SQL block comments nest."""
    depth, at = 1, at + 2
    while at < len(text) and depth:
        if text.startswith("/*", at):
            depth, at = depth + 1, at + 2
        elif text.startswith("*/", at):
            depth, at = depth - 1, at + 2
        else:
            at += 1
    return at


def _quoted_end(text: str, at: int, closing: str) -> tuple[int, bool]:
    """After a quoted part whose closing character is doubled inside it, and whether it was closed."""
    at += 1
    while True:
        found = text.find(closing, at)
        if found < 0:
            return len(text), False
        if text.startswith(closing * 2, found):
            at = found + 2
            continue
        return found + 1, True


def _place(text: str, offset: int) -> tuple[int, int]:
    line = text.count("\n", 0, offset) + 1
    return line, offset - (text.rfind("\n", 0, offset) + 1) + 1


def problems(path: str, text: str) -> list[str]:
    declared = {name.strip() for m in _DECLARED.finditer(text) for name in m.group(1).split(",") if name.strip()}
    found = []
    for literal in literals(text):
        body_start, body_end = literal.start + 1, literal.end - (1 if literal.closed else 0)
        body = text[body_start:body_end]
        for dollar in re.finditer(r"\$\(", body):
            variable = _VARIABLE.match(body, dollar.start())
            if variable and variable.group(1) in declared:
                continue
            line, column = _place(text, body_start + dollar.start())
            found.append(f'{path}:{line}:{column}: a string literal holds "$(", which sqlcmd replaces with a variable')
        # Lines wholly inside the literal: those after its first line break and before its last.
        inner = body.split("\n")[1:-1]
        offset = body_start + body.find("\n") + 1
        for line_text in inner:
            if _GO_LINE.fullmatch(line_text):
                line, _ = _place(text, offset)
                found.append(
                    f"{path}:{line}:1: a string literal holds a line with only GO, where a batch splitter cuts the script"
                )
            offset += len(line_text) + 1
        if not literal.closed:
            line, column = _place(text, literal.start)
            found.append(f"{path}:{line}:{column}: a string literal is not closed")
    return found


def main(paths: list[str]) -> int:
    found = []
    for path in paths:
        with open(path, encoding="utf-8-sig") as script:
            found.extend(problems(path, script.read()))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
