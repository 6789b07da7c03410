"""Reading statement texts as SQL Server would: procedure calls and selects.

A procedure call is `EXEC`/`EXECUTE`, a procedure name (optionally qualified
by the schema dbo, each part optionally in square brackets) and named
arguments `@name = value`, separated by commas. A value is a quoted literal
('it''s' with doubled quotes, optionally N'...'), a number, NULL, or a bare
word, which SQL Server hands to the procedure as text (None -> 'None').

Literals are read as a default SQL Server reads them: a plain '...' literal is
text in the database's code page (1252), so every character that page cannot
hold arrives as '?'; a Unicode literal N'...' keeps every character.

A procedure's return status is read with the batch
`DECLARE @v int; EXEC @v = procedure @name = value, ...; SELECT @v AS label`,
which gives one row with the status under the label.

Every other statement must start with `select`; it runs on SQLite as written,
after removing the backslash-line-feed line continuations that a statement may
carry outside its quoted literals, and with its literals read as above.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Union

MAX_QUOTED_STATEMENT = 2000

_EXEC = re.compile(r"\s*(?:exec|execute)(?=[\s\[])", re.IGNORECASE)
_SELECT = re.compile(r"\s*select\b", re.IGNORECASE)
_DECLARE = re.compile(r"\s*declare\s", re.IGNORECASE)
_STATUS_DECLARE = re.compile(r"\s*declare\s+@(\w+)\s+int\s*;\s*(?:exec|execute)\s+@(\w+)\s*=\s*", re.IGNORECASE)
_STATUS_SELECT = re.compile(r"\s*;\s*select\s+@(\w+)(?:\s+as\s+(\w+))?\s*;?\s*\Z", re.IGNORECASE)
_BLANKS = re.compile(r"\s*")
_NAME_PART = re.compile(r"\[((?:[^\]]|\]\])+)\]|([A-Za-z_#][\w#$@]*)")
_PARAMETER = re.compile(r"@([A-Za-z_][\w#$@]*)")
_NUMBER = re.compile(r"[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?![\w.])")
_BARE_WORD = re.compile(r"[A-Za-z_][\w#$]*")
_CONTINUATION = re.compile(r"\\\r?\n")
_QUOTED_LITERAL = re.compile(r"('(?:[^']|'')*')")
_END = re.compile(r"\s*;?\s*\Z")
# A quoted literal of a select, with its Unicode prefix when it has one (an N
# that ends a longer name is not a prefix).
_SELECT_LITERAL = re.compile(r"(?<![\w$#@])([Nn]?)'((?:[^']|'')*)'")

DATABASE_CODE_PAGE = "cp1252"


# SQL Server's error numbers for what the local database refuses.
SYNTAX_ERROR = 102
INVALID_COLUMN = 207
INVALID_OBJECT = 208
PARAMETER_NOT_SUPPLIED = 201
NOT_A_PARAMETER = 8145
UNKNOWN_PROCEDURE = 2812
NULL_NOT_ALLOWED = 515
FOREIGN_KEY_CONFLICT = 547
DUPLICATE_KEY = 2627
LOCK_TIMEOUT = 1222
RAISED_BY_PROCEDURE = 50000  # a procedure's own check (RAISERROR with a message text)


class StatementError(Exception):
    """A statement the database cannot run; the message quotes the statement, `number` is SQL Server's error
    number for it."""

    def __init__(self, message: str, number: int = RAISED_BY_PROCEDURE):
        super().__init__(message)
        self.number = number


def quote_statement(text: str) -> str:
    if len(text) <= MAX_QUOTED_STATEMENT:
        return text
    return f"{text[:MAX_QUOTED_STATEMENT]}... ({len(text) - MAX_QUOTED_STATEMENT} more characters)"


def statement_error(problem: str, text: str, number: int = RAISED_BY_PROCEDURE) -> StatementError:
    return StatementError(f"{problem} Statement: {quote_statement(text)}", number)


def server_message(err: Exception) -> str | None:
    """SQL Server's message for an unknown table or column that SQLite names ("no such table: x")."""
    text = str(err)
    for start, message in (
        ("no such table: ", "Invalid object name '{}'."),
        ("no such column: ", "Invalid column name '{}'."),
    ):
        if text.startswith(start):
            return message.format(text[len(start) :])
    return None


def sqlite_error_number(err: Exception) -> int:
    """The SQL Server error number of what SQLite refused."""
    text = str(err).lower()
    for words, number in (
        ("unique constraint", DUPLICATE_KEY),
        ("foreign key constraint", FOREIGN_KEY_CONFLICT),
        ("not null constraint", NULL_NOT_ALLOWED),
        ("no such table", INVALID_OBJECT),
        ("no such column", INVALID_COLUMN),
        ("syntax error", SYNTAX_ERROR),
        ("database is locked", LOCK_TIMEOUT),
        ("database is busy", LOCK_TIMEOUT),
    ):
        if words in text:
            return number
    return RAISED_BY_PROCEDURE


@dataclass(frozen=True)
class ProcedureCall:
    schema: str | None
    name: str
    arguments: dict[str, object] = field(default_factory=dict)  # parameter name without '@' -> value


@dataclass(frozen=True)
class SelectStatement:
    sql: str


@dataclass(frozen=True)
class StatusBatch:
    """DECLARE @v int; EXEC @v = procedure ...; SELECT @v AS label: the call and the label of its status."""

    call: ProcedureCall
    label: str


Statement = Union[ProcedureCall, SelectStatement, StatusBatch]


def parse_statement(text: str) -> Statement:
    if _DECLARE.match(text):
        return read_status_batch(text)
    if _EXEC.match(text):
        return _ProcedureCallReader(text).read()
    if _SELECT.match(text):
        return SelectStatement(read_select_literals(strip_line_continuations(text)))
    raise statement_error("Only EXEC of a stored procedure and SELECT statements are supported.", text, SYNTAX_ERROR)


def read_status_batch(text: str) -> StatusBatch:
    """The one batch with DECLARE this database runs: a procedure's status, declared, set and selected."""
    head = _STATUS_DECLARE.match(text)
    if not head or head.group(1).lower() != head.group(2).lower():
        raise statement_error(
            "The only batch with DECLARE run here is 'DECLARE @v int; EXEC @v = procedure ...; SELECT @v AS label'.",
            text,
        )
    end = _end_outside_quotes(text, head.end())
    tail = _STATUS_SELECT.match(text, end)
    if not tail or tail.group(1).lower() != head.group(1).lower():
        raise statement_error(f"Expected 'SELECT @{head.group(1)} AS label' after the procedure call.", text)
    call = _ProcedureCallReader("EXEC " + text[head.end() : end]).read()
    return StatusBatch(call, tail.group(2) or "")


def _end_outside_quotes(text: str, pos: int) -> int:
    """The position of the first ';' after pos that is not inside a quoted literal (the text's end if none)."""
    quoted = False
    for index in range(pos, len(text)):
        if text[index] == "'":
            quoted = not quoted
        elif text[index] == ";" and not quoted:
            return index
    return len(text)


def strip_line_continuations(sql: str) -> str:
    """Removes backslash + line feed pairs outside quoted literals."""
    if "\\" not in sql:
        return sql
    pieces = _QUOTED_LITERAL.split(sql)
    return "".join(p if p.startswith("'") else _CONTINUATION.sub(" ", p) for p in pieces)


def code_page_text(text: str) -> str:
    """A plain literal's text as the database holds it: characters outside its
    code page become '?', one per UTF-16 unit (so an emoji becomes '??')."""
    if text.isascii():
        return text
    return "".join(_code_page_char(c) for c in text)


def _code_page_char(char: str) -> str:
    try:
        char.encode(DATABASE_CODE_PAGE)
    except UnicodeEncodeError:
        return "??" if ord(char) > 0xFFFF else "?"
    return char


def read_select_literals(sql: str) -> str:
    """The select as SQLite runs it: N'...' as a plain SQLite literal with every
    character kept, '...' with the characters outside the code page as '?'."""

    def literal(match: re.Match) -> str:
        body = match.group(2) if match.group(1) else code_page_text(match.group(2))
        return f"'{body}'"

    return _SELECT_LITERAL.sub(literal, sql)


def _matched_end(pattern: re.Pattern[str], text: str, pos: int) -> int:
    """The end of a match of a pattern that matches everywhere it is used
    (blanks, possibly none) or that the caller has already tested."""
    match = pattern.match(text, pos)
    assert match is not None, (pattern.pattern, text[pos : pos + 40])
    return match.end()


class _ProcedureCallReader:
    def __init__(self, text: str):
        self.text = text
        self.pos = _matched_end(_EXEC, text, 0)

    def read(self) -> ProcedureCall:
        self._skip_blanks()
        parts = [self._name_part()]
        while self._peek_after_blanks("."):
            self._skip_blanks()
            self.pos += 1
            self._skip_blanks()
            parts.append(self._name_part())
        if len(parts) > 2:
            raise self._error("A procedure name has at most two parts (schema and name).")
        schema, name = (parts[0], parts[1]) if len(parts) == 2 else (None, parts[0])
        arguments: dict[str, object] = {}
        self._skip_blanks()
        if not self._at_end():
            self._read_arguments(arguments)
        return ProcedureCall(schema, name, arguments)

    def _read_arguments(self, arguments: dict[str, object]) -> None:
        while True:
            self._skip_blanks()
            match = _PARAMETER.match(self.text, self.pos)
            if not match:
                raise self._error("Expected a named argument such as @name = 'value'.")
            self.pos = match.end()
            name = match.group(1)
            if name.lower() in (key.lower() for key in arguments):
                raise self._error(f"The parameter @{name} is given more than once.")
            self._skip_blanks()
            if not self._peek("="):
                raise self._error(f"Expected '=' after @{name}.")
            self.pos += 1
            self._skip_blanks()
            arguments[name] = self._value()
            self._skip_blanks()
            if self._at_end():
                return
            if not self._peek(","):
                raise self._error("Expected ',' between arguments.")
            self.pos += 1

    def _value(self) -> object:
        if self.text.startswith(("N'", "n'"), self.pos):
            self.pos += 1
            return self._quoted()
        if self._peek("'"):
            return code_page_text(self._quoted())
        number = _NUMBER.match(self.text, self.pos)
        if number:
            self.pos = number.end()
            digits = number.group(0)
            return float(digits) if "." in digits else int(digits)
        word = _BARE_WORD.match(self.text, self.pos)
        if word:
            self.pos = word.end()
            return None if word.group(0).upper() == "NULL" else word.group(0)
        raise self._error("Expected a value: a quoted text, a number or a word.")

    def _quoted(self) -> str:
        start = self.pos
        self.pos += 1
        pieces = []
        while True:
            end = self.text.find("'", self.pos)
            if end < 0:
                self.pos = start
                raise self._error("Unclosed quotation mark after the character string.")
            pieces.append(self.text[self.pos : end])
            if self.text.startswith("''", end):
                pieces.append("'")
                self.pos = end + 2
                continue
            self.pos = end + 1
            return "".join(pieces)

    def _name_part(self) -> str:
        match = _NAME_PART.match(self.text, self.pos)
        if not match:
            raise self._error("Expected a procedure name.")
        self.pos = match.end()
        return match.group(1).replace("]]", "]") if match.group(1) is not None else match.group(2)

    def _skip_blanks(self) -> None:
        self.pos = _matched_end(_BLANKS, self.text, self.pos)

    def _peek(self, char: str) -> bool:
        return self.text.startswith(char, self.pos)

    def _peek_after_blanks(self, char: str) -> bool:
        return self.text.startswith(char, _matched_end(_BLANKS, self.text, self.pos))

    def _at_end(self) -> bool:
        return _END.match(self.text, self.pos) is not None

    def _error(self, problem: str) -> StatementError:
        near = self.text[self.pos : self.pos + 40]
        return statement_error(
            f"Incorrect syntax near {near!r} (character {self.pos + 1}): {problem}", self.text, SYNTAX_ERROR
        )
