"""The Blob REST API as the local storage serves it, and `SasLocation`: blobs reached by a SAS URL."""

from __future__ import annotations

import ipaddress
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Tuple

from .redaction import BlobStorageError, redact

API_VERSION = "2021-12-02"
REQUEST_TIMEOUT_SECONDS = 60


def query_string(fields: Dict[str, str]) -> str:
    return urllib.parse.urlencode(fields, quote_via=urllib.parse.quote, safe="")


def is_path_style(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        ipaddress.ip_address(host)
    except ValueError:
        return False
    return True


@dataclass
class _Response:
    status: int
    headers: Dict[str, str]
    body: bytes


def _opener(url: str) -> urllib.request.OpenerDirector:
    host = urllib.parse.urlsplit(url).hostname or ""
    if is_path_style(host):  # local storage is never reached through a proxy
        return urllib.request.build_opener(urllib.request.ProxyHandler({}))
    return urllib.request.build_opener()


def blob_request(
    method: str,
    url: str,
    action: str,
    body: Optional[bytes] = None,
    headers: Optional[Dict[str, str]] = None,
    allowed: Tuple[int, ...] = (),
) -> _Response:
    """One Blob REST call. Statuses below 300 and those in `allowed` are answers; anything else raises."""
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
    signatures = [value for name, values in query.items() if name.lower() == "sig" for value in values]
    request = urllib.request.Request(
        url, data=body, method=method, headers={"x-ms-version": API_VERSION, **(headers or {})}
    )
    try:
        with _opener(url).open(request, timeout=REQUEST_TIMEOUT_SECONDS) as response:
            return _Response(response.status, dict(response.headers), response.read())
    except urllib.error.HTTPError as error:
        answer = _Response(error.code, dict(error.headers or {}), error.read() or b"")
        if error.code in allowed:
            return answer
        code, message = _storage_error(answer)
        text = f"{action} {url} failed: blob storage answered HTTP {error.code} {code}".rstrip()
        if message:
            text += f" ({message})"
        raise BlobStorageError(redact(text, signatures), error.code, code) from None
    except (urllib.error.URLError, OSError) as error:
        reason = getattr(error, "reason", error)
        raise BlobStorageError(
            redact(f"{action} {url} failed: blob storage could not be reached ({reason})", signatures)
        ) from None


def _storage_error(answer: _Response) -> Tuple[str, str]:
    """The storage's error code and the first line of its message (HEAD answers carry only the code)."""
    code = answer.headers.get("x-ms-error-code", "")
    message = ""
    if answer.body:
        try:
            root = ElementTree.fromstring(answer.body)
            code = root.findtext("Code") or code
            message = _first_line(root.findtext("Message") or "")
        except ElementTree.ParseError:
            message = _first_line(answer.body.decode("utf-8", errors="replace"))
    return code, message


def _first_line(text: str) -> str:
    lines = text.strip().splitlines()
    return lines[0] if lines else ""


class SasLocation:
    """A blob, or the blobs under `path/`, of the container named by a SAS URL.

    The URL's own token authorises every call, so what a location may do is
    what its SAS grants (a container SAS with r, w, d and l for a write)."""

    def __init__(self, url: str, shown: Optional[str] = None):
        parts = urllib.parse.urlsplit(url)
        segments = [urllib.parse.unquote(s) for s in parts.path.lstrip("/").split("/")]
        account_in_path = is_path_style(parts.hostname or "")
        needed = 2 if account_in_path else 1
        if len(segments) < needed or not all(segments[:needed]):
            shape = "ACCOUNT/CONTAINER" if account_in_path else "CONTAINER"
            raise ValueError(redact(f"not a blob storage URL (no /{shape}/ in its path): {url}"))
        base = f"{parts.scheme}://{parts.netloc}"
        if account_in_path:
            base += "/" + urllib.parse.quote(segments.pop(0))
        self._container_url = f"{base}/{urllib.parse.quote(segments.pop(0))}"
        self.path = "/".join(segments).strip("/")
        self._token = parts.query
        self.shown = redact(shown if shown is not None else url)

    @property
    def _folder_prefix(self) -> str:
        return f"{self.path}/" if self.path else ""

    def _blob_url(self, name: str) -> str:
        return f"{self._container_url}/{urllib.parse.quote(name)}?{self._token}"

    def _list_url(self, prefix: str, delimiter: Optional[str], marker: str) -> str:
        fields = {"restype": "container", "comp": "list", "prefix": prefix}
        if delimiter:
            fields["delimiter"] = delimiter
        if marker:
            fields["marker"] = marker
        return f"{self._container_url}?{query_string(fields)}&{self._token}"

    def _blob_names(self, prefix: str, delimiter: Optional[str] = None) -> Iterator[str]:
        marker = ""
        while True:
            answer = blob_request("GET", self._list_url(prefix, delimiter, marker), "Listing blobs at")
            root = ElementTree.fromstring(answer.body)
            for blob in root.iterfind("Blobs/Blob"):
                yield blob.findtext("Name") or ""
            marker = root.findtext("NextMarker") or ""
            if not marker:
                return

    def _blob_exists(self, name: str) -> bool:
        return blob_request("HEAD", self._blob_url(name), "Reading", allowed=(404,)).status != 404

    def kind(self) -> Optional[str]:
        """ "file" (a blob at the path), "folder" (blobs under path/) or None."""
        if self.path and self._blob_exists(self.path):
            return "file"
        return "folder" if next(self._blob_names(self._folder_prefix), None) is not None else None

    def read(self) -> bytes:
        return blob_request("GET", self._blob_url(self.path), "Reading").body

    def child_names(self) -> List[str]:
        prefix = self._folder_prefix
        return [name[len(prefix) :] for name in self._blob_names(prefix, delimiter="/")]

    def read_child(self, name: str) -> bytes:
        return blob_request("GET", self._blob_url(self._folder_prefix + name), "Reading").body

    def write_child(self, name: str, data: bytes) -> None:
        blob_request(
            "PUT",
            self._blob_url(self._folder_prefix + name),
            "Writing",
            body=data,
            headers={"x-ms-blob-type": "BlockBlob", "Content-Type": "application/octet-stream"},
        )

    def remove(self) -> None:
        """Deletes the blob at the path and every blob under path/."""
        names = list(self._blob_names(self._folder_prefix))
        if self.path and self._blob_exists(self.path):
            names.append(self.path)
        for name in names:
            blob_request("DELETE", self._blob_url(name), "Deleting", allowed=(404,))
