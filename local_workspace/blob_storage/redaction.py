"""Signatures never leave the blob storage: redaction of SAS signatures, and its errors (whose texts are redacted)."""

from __future__ import annotations

import re
import urllib.parse
from typing import Sequence

# A query parameter: its name (letters, digits, percent escapes) and value. The
# storage service decodes a parameter's name and ignores its case, so SIG,
# %73ig and %73%69%67 all carry the signature.
_QUERY_PARAMETER = re.compile(r"(?<![^?&;\s'\"(])((?:[A-Za-z0-9]|%[0-9A-Fa-f]{2}){1,24}=)([A-Za-z0-9+/=%]*)")


def _is_signature_name(name_and_equals: str) -> bool:
    return urllib.parse.unquote(name_and_equals[:-1]).lower() == "sig"


def _redact_parameter(match: "re.Match[str]") -> str:
    return match.group(1) + "REDACTED" if _is_signature_name(match.group(1)) else match.group(0)


def redact(text: str, signatures: Sequence[str] = ()) -> str:
    """`text` with the value of every `sig` query parameter (whatever the case or
    percent-encoding of its name), and each of `signatures` (raw or
    percent-encoded) wherever it appears, replaced by REDACTED."""
    text = _QUERY_PARAMETER.sub(_redact_parameter, text)
    for signature in signatures:
        for form in {signature, urllib.parse.quote(signature, safe="")}:
            if form:
                text = text.replace(form, "REDACTED")
    return text


class BlobStorageError(OSError):
    """A request that the storage refused or that did not reach it; `status` is the HTTP status (0: no answer)."""

    def __init__(self, message: str, status: int = 0, code: str = ""):
        super().__init__(message)
        self.status = status
        self.code = code

    def __str__(self) -> str:
        return str(self.args[0])


class ConnectorError(BlobStorageError):
    """A path that Spark's storage connectors refuse before any request: no SAS in the
    session's configuration, a malformed connector path, a write through https.
    The text starts with the Java exception's class, as Spark shows it."""

    def __init__(self, java_class: str, message: str):
        super().__init__(f"{java_class}: {message}")
        self.java_class = java_class
