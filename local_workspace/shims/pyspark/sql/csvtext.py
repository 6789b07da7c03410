"""CSV text as Spark's CSV source reads and writes it, with the options the stand-in knows.

Reading (every value is text, no schema inference):
- an empty unquoted field is null, a quoted empty field ("") is the empty text;
- blanks are kept as they are (" " is a value, not null);
- empty lines are skipped; a record shorter than the header is filled with
  nulls, a longer one is cut to the header's width;
- with a header, an empty column name becomes _c<position> and names that
  occur twice get their position appended (id0, id2).

Writing: null as an empty field, the empty text as "", a value holding the
separator, a quote or a line break in quotes; booleans as true/false.

Quotes inside a quoted value are doubled (RFC 4180). Spark escapes them with a
backslash by default instead; the stand-in reads and writes only the doubled
form, which every other CSV tool shares.
"""

from __future__ import annotations

from typing import Any, Iterable, List, Optional

QUOTE = '"'
LINE_BREAKS = "\r\n"

Record = List[Optional[str]]


def parse_records(text: str, sep: str = ",") -> List[Record]:
    records: List[Record] = []
    position, length = 0, len(text)
    while position < length:
        if text[position] in LINE_BREAKS:  # an empty line
            position += 1
            continue
        record, position = _parse_record(text, position, sep)
        records.append(record)
    return records


def _parse_record(text: str, position: int, sep: str) -> "tuple[Record, int]":
    record: Record = []
    while True:
        if text.startswith(QUOTE, position):
            value, position = _quoted_field(text, position + 1, sep)
            record.append(value)
        else:
            end = _field_end(text, position, sep)
            record.append(text[position:end] or None)
            position = end
        if text.startswith(sep, position):
            position += len(sep)
            continue
        return record, _after_line_break(text, position)


def _quoted_field(text: str, position: int, sep: str) -> "tuple[str, int]":
    parts: List[str] = []
    while True:
        close = text.find(QUOTE, position)
        if close < 0:  # unterminated: the rest of the text is the value
            parts.append(text[position:])
            return "".join(parts), len(text)
        parts.append(text[position:close])
        if text.startswith(QUOTE, close + 1):  # a doubled quote stands for one quote
            parts.append(QUOTE)
            position = close + 2
            continue
        # Anything between the closing quote and the separator belongs to the value.
        end = _field_end(text, close + 1, sep)
        parts.append(text[close + 1:end])
        return "".join(parts), end


def _field_end(text: str, position: int, sep: str) -> int:
    end = len(text)
    for stop in (sep, "\n", "\r"):
        found = text.find(stop, position, end)
        if found >= 0:
            end = found
    return end


def _after_line_break(text: str, position: int) -> int:
    if text.startswith("\r\n", position):
        return position + 2
    if position < len(text) and text[position] in LINE_BREAKS:
        return position + 1
    return position


def header_names(record: Record, case_sensitive: bool) -> List[str]:
    names = [value if value else f"_c{index}" for index, value in enumerate(record)]
    key = (lambda name: name) if case_sensitive else str.lower
    counts: dict = {}
    for name in names:
        counts[key(name)] = counts.get(key(name), 0) + 1
    return [f"{name}{index}" if counts[key(name)] > 1 else name for index, name in enumerate(names)]


def fit_width(record: Record, width: int) -> Record:
    return (record + [None] * (width - len(record)))[:width]


def format_record(values: Iterable[Any], sep: str = ",") -> str:
    return sep.join(_format_value(value, sep) for value in values) + "\n"


def _format_value(value: Any, sep: str) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    text = str(value)
    if text == "" or sep in text or QUOTE in text or any(c in text for c in LINE_BREAKS):
        return QUOTE + text.replace(QUOTE, QUOTE + QUOTE) + QUOTE
    return text


__all__ = ["fit_width", "format_record", "header_names", "parse_records"]
