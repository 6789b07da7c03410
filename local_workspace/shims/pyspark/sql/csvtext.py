r"""CSV text as Spark's CSV source reads and writes it at its default options.

The defaults that matter here: separator ",", quote '"', escape "\",
multiLine false, nullValue "" and, on writing, ignoreLeadingWhiteSpace and
ignoreTrailingWhiteSpace true and emptyValue '""'. What follows from them:

Reading (every value is text, no schema inference):
- a UTF-8 byte-order mark at the start of a file is skipped, as Hadoop's line
  reader skips it;
- the text is cut into lines (\n, \r\n or \r) before anything else, and each
  line is one record: a quoted value that spans lines is split, its first line
  ending the value and each further line making a record of its own;
- lines of nothing but blanks are skipped;
- a value that starts with a quote is quoted: inside it \" stands for a quote
  and \\ for a backslash, a backslash before anything else is kept; a quote
  that is not the value's last (one followed by more than blanks before the
  separator) makes the value its text as written up to the separator, quotes
  included, which is what the doubled quotes of other CSV tools ("a ""b"" c")
  come back as; a quoted value without its closing quote runs to the line's end;
- any other value is taken as written, blanks, quotes and backslashes included;
- an empty value, quoted ("") or not, is null: the empty text is nullValue;
- a record with another number of values than the header is malformed: the
  mode PERMISSIVE (the default) fills a shorter one with nulls and cuts a
  longer one, DROPMALFORMED drops it, FAILFAST fails the read;
- with a header, an empty column name becomes _c<position>, and a name that
  occurs twice among the names as written gets its position appended (id0,
  id2), so "_c1,,x" gives _c1, _c1, x.

Writing:
- null is an empty field; the empty text, and a value of blanks only, is "";
  a record whose line would be empty (one column, null) is not written at all;
- leading and trailing blanks (characters up to U+0020) are dropped;
- a value holding the separator, a quote, a line feed or a carriage return,
  or starting with "#" (the CSV library's comment character), is quoted, with
  \" for a quote and \\ for a backslash inside the quotes; any other value is
  written as it is;
- booleans as true/false.
"""

from __future__ import annotations

import re
from typing import Any, Iterable, List, Optional

QUOTE = '"'
ESCAPE = "\\"
LINE_FEED = "\n"
EMPTY_VALUE_WRITTEN = QUOTE + QUOTE

Record = List[Optional[str]]

_LINE_BREAK = re.compile(r"\r\n|\r|\n")
BYTE_ORDER_MARK = "\ufeff"
COMMENT = "#"


def _is_blank(character: str) -> bool:
    """Spark and its CSV library count every character up to U+0020 as a blank."""
    return character <= " "


def _strip_blanks(text: str) -> str:
    start, end = 0, len(text)
    while start < end and _is_blank(text[start]):
        start += 1
    while end > start and _is_blank(text[end - 1]):
        end -= 1
    return text[start:end]


# --- reading -----------------------------------------------------------------------
def parse_records(text: str, sep: str = ",") -> List[Record]:
    """One record per line that holds more than blanks; values as read, before nulls are applied
    (None for an empty unquoted value, "" for a quoted empty one). A leading byte-order mark is skipped."""
    text = text.removeprefix(BYTE_ORDER_MARK)
    return [parse_line(line, sep) for line in _LINE_BREAK.split(text) if _strip_blanks(line)]


def parse_line(line: str, sep: str = ",") -> Record:
    record: Record = []
    position = 0
    while True:
        value: str | None
        if line.startswith(QUOTE, position):
            value, position = _quoted_value(line, position, sep)
        else:
            end = _find(line, sep, position)
            value, position = (line[position:end] or None), end
        record.append(value)
        if position >= len(line):
            return record
        position += len(sep)  # at a separator: another value follows, if only an empty one


def _find(line: str, sep: str, start: int) -> int:
    found = line.find(sep, start)
    return len(line) if found < 0 else found


def _quoted_value(line: str, start: int, sep: str) -> "tuple[str, int]":
    """The value of the quoted field at `start` and the position after it (a separator or the end)."""
    parts: List[str] = []
    position, length = start + 1, len(line)
    while position < length:
        character = line[position]
        if character == ESCAPE:
            following = line[position + 1 : position + 2]
            if following in (QUOTE, ESCAPE):
                parts.append(following)
                position += 2
            elif following:
                parts.append(ESCAPE)
                position += 1
            else:  # a backslash that ends the line escapes nothing and is dropped
                position += 1
            continue
        if character != QUOTE:
            parts.append(character)
            position += 1
            continue
        return _after_closing_quote(line, position + 1, sep, parts)
    return "".join(parts), length


def _after_closing_quote(line: str, position: int, sep: str, parts: List[str]) -> "tuple[str, int]":
    # Quotes right after the closing one each add a quote to the value.
    while line.startswith(QUOTE, position):
        parts.append(QUOTE)
        position += 1
    after_blanks = position
    while after_blanks < len(line) and _is_blank(line[after_blanks]) and not line.startswith(sep, after_blanks):
        after_blanks += 1
    if after_blanks >= len(line) or line.startswith(sep, after_blanks):
        return "".join(parts), after_blanks
    # More text before the separator: the quote was not the closing one, and the
    # value is everything up to the separator as it stands.
    end = _find(line, sep, position)
    return QUOTE + "".join(parts) + QUOTE + line[position:end], end


def data_values(record: Record, width: int) -> Record:
    """A data record as Spark returns it: `width` values, the empty text (nullValue) and missing values null."""
    values = [value if value else None for value in record[:width]]
    return values + [None] * (width - len(values))


def is_malformed(record: Record, width: int) -> bool:
    """A data record with another number of values than the frame has columns."""
    return len(record) != width


def header_names(record: Record, case_sensitive: bool) -> List[str]:
    """The column names Spark makes of a header: an empty name is _c<position>; a name written twice (without
    regard to case unless case-sensitive) gets its position appended. Duplicates are found among the names as
    written, so a blank's _c<position> may repeat a name of the header."""
    key = (lambda name: name) if case_sensitive else str.lower
    counts: dict = {}
    for value in record:
        if value:
            counts[key(value)] = counts.get(key(value), 0) + 1
    return [
        (f"{value}{index}" if counts[key(value)] > 1 else value) if value else f"_c{index}"
        for index, value in enumerate(record)
    ]


# --- writing -----------------------------------------------------------------------
def format_record(values: Iterable[Any], sep: str = ",") -> str:
    """The record's line; nothing for a record that would make an empty line (a single null), which
    Spark's writer skips."""
    line = sep.join(_format_value(value, sep) for value in values)
    return line + LINE_FEED if line else ""


def _format_value(value: Any, sep: str) -> str:
    if value is None:
        return ""
    text = ("true" if value else "false") if isinstance(value, bool) else str(value)
    start = 0
    while start < len(text) and _is_blank(text[start]):
        start += 1
    if start == len(text):  # empty, or blanks only
        return EMPTY_VALUE_WRITTEN
    # Whether to quote is decided before the trailing blanks go, so a value that
    # ends in a line feed is quoted even though the line feed is dropped.
    rest = text[start:]
    quoted = sep in rest or QUOTE in rest or LINE_FEED in rest or "\r" in rest or rest.startswith(COMMENT)
    body = _strip_blanks(text)
    if not quoted:
        return body
    return QUOTE + body.replace(ESCAPE, ESCAPE + ESCAPE).replace(QUOTE, ESCAPE + QUOTE) + QUOTE


__all__ = ["data_values", "format_record", "header_names", "is_malformed", "parse_line", "parse_records"]
