"""Local Azure blob storage for shared-access-signature (SAS) URLs: Azurite, and the Blob REST API.

- `AzuriteBlobService(location)`: starts and stops Azurite's blob service
  (scripts/azurite.sh) for one storage account kept in `location`; used as a
  context manager it yields the `StorageAccount`.
- `StorageAccount`: makes container and account SAS tokens signed with the
  account key, SAS URLs, and containers.
- `SasLocation`: a blob, or a "folder" of blobs under a common prefix, reached
  by a SAS URL; the Spark stand-in reads and writes CSV data through it.

    with AzuriteBlobService("/tmp/blobs") as account:
        account.create_container("data")
        url = account.sas_url("data", "in/orders.csv")
        # http://127.0.0.1:PORT/ACCOUNT/data/in/orders.csv?sv=...&sig=...

The storage checks every request's signature and expiry itself: a wrong or
expired signature is refused with HTTP 403, which surfaces as BlobStorageError.
Messages never carry a signature: every URL and storage message they quote
has the value of `sig` replaced by REDACTED.

Only the standard library is used (urllib, hmac, hashlib, base64), so this
module works wherever the local workspace does.

Command line (prints a SAS URL, which is a credential, for the account in LOCATION):
    python -m local_workspace.blob_storage start LOCATION
    python -m local_workspace.blob_storage sas-url LOCATION CONTAINER [PATH] [--hours N]
    python -m local_workspace.blob_storage stop LOCATION
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import hmac
import ipaddress
import re
import shutil
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Sequence, Tuple, Union

API_VERSION = "2021-12-02"
DEFAULT_LIFETIME = timedelta(hours=1)
CONTAINER_PERMISSIONS = "racwdl"  # read, add, create, write, delete, list
REQUEST_TIMEOUT_SECONDS = 60
AZURITE_SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "azurite.sh"

Expiry = Union[datetime, timedelta, None]


# --- signatures never leave this module --------------------------------------
_SIGNATURE_IN_QUERY = re.compile(r"(?i)(?<![^?&;\s'\"(])(sig=)[A-Za-z0-9+/=%]*")


def redact(text: str, signatures: Sequence[str] = ()) -> str:
    """`text` with the value of every `sig` query parameter, and each of `signatures`
    (raw or percent-encoded) wherever it appears, replaced by REDACTED."""
    text = _SIGNATURE_IN_QUERY.sub(r"\1REDACTED", text)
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


# --- SAS tokens ----------------------------------------------------------------
def _utc_text(moment: datetime) -> str:
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _expiry_text(expiry: Expiry) -> str:
    if expiry is None:
        expiry = DEFAULT_LIFETIME
    if isinstance(expiry, timedelta):
        expiry = datetime.now(timezone.utc) + expiry
    return _utc_text(expiry)


@dataclass(frozen=True)
class StorageAccount:
    """A storage account: its name, its key (bytes) and its blob endpoint, e.g. http://127.0.0.1:10000.

    An endpoint on a loopback or IP address is addressed path-style (endpoint/ACCOUNT/CONTAINER/...),
    as the emulator is; any other endpoint already names the account in its host."""

    name: str
    key: bytes = field(repr=False)
    endpoint: str

    def container_url(self, container: str) -> str:
        base = self.endpoint.rstrip("/")
        if _is_path_style(urllib.parse.urlsplit(base).hostname or ""):
            base += f"/{self.name}"
        return f"{base}/{container}"

    def blob_url(self, container: str, blob_path: str = "") -> str:
        url = self.container_url(container)
        return f"{url}/{urllib.parse.quote(blob_path)}" if blob_path else url

    def _sign(self, string_to_sign: str) -> str:
        digest = hmac.new(self.key, string_to_sign.encode("utf-8"), hashlib.sha256).digest()
        return base64.b64encode(digest).decode("ascii")

    def container_sas(self, container: str, permissions: str = CONTAINER_PERMISSIONS,
                      expiry: Expiry = None, start: Optional[datetime] = None) -> str:
        """A service SAS token (query text, no "?") for every blob of `container`."""
        fields = {"sv": API_VERSION, "sr": "c", "sp": permissions, "se": _expiry_text(expiry)}
        if start is not None:
            fields["st"] = _utc_text(start)
        string_to_sign = "\n".join([
            permissions, fields.get("st", ""), fields["se"], f"/blob/{self.name}/{container}",
            "",  # stored access policy
            "",  # allowed IP addresses
            "",  # allowed protocols
            API_VERSION, "c",
            "",  # snapshot time
            "",  # encryption scope
            "", "", "", "", "",  # response headers: cache control, disposition, encoding, language, type
        ])
        return _query({**fields, "sig": self._sign(string_to_sign)})

    def account_sas(self, permissions: str = "racwdl", resource_types: str = "sco",
                    expiry: Expiry = None, start: Optional[datetime] = None) -> str:
        """An account SAS token for the blob service (resource types: s service, c container, o object)."""
        fields = {"sv": API_VERSION, "ss": "b", "srt": resource_types, "sp": permissions,
                  "se": _expiry_text(expiry)}
        if start is not None:
            fields["st"] = _utc_text(start)
        string_to_sign = "\n".join([
            self.name, permissions, "b", resource_types, fields.get("st", ""), fields["se"],
            "",  # allowed IP addresses
            "",  # allowed protocols
            API_VERSION,
            "",  # encryption scope
            "",
        ])
        return _query({**fields, "sig": self._sign(string_to_sign)})

    def sas_url(self, container: str, blob_path: str = "", permissions: str = CONTAINER_PERMISSIONS,
                expiry: Expiry = None) -> str:
        """The URL of `blob_path` (a blob, or a folder of blobs) with a container SAS token."""
        return f"{self.blob_url(container, blob_path)}?{self.container_sas(container, permissions, expiry)}"

    def create_container(self, container: str) -> None:
        """Creates `container`; one that exists already is fine."""
        url = f"{self.container_url(container)}?restype=container&{self.account_sas('c', 'c', DEFAULT_LIFETIME)}"
        _request("PUT", url, "Creating the container", allowed=(409,))


def _query(fields: Dict[str, str]) -> str:
    return urllib.parse.urlencode(fields, quote_via=urllib.parse.quote, safe="")


def _is_path_style(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        ipaddress.ip_address(host)
    except ValueError:
        return False
    return True


# --- Blob REST API -----------------------------------------------------------------
@dataclass
class _Response:
    status: int
    headers: Dict[str, str]
    body: bytes


def _opener(url: str) -> urllib.request.OpenerDirector:
    host = urllib.parse.urlsplit(url).hostname or ""
    if _is_path_style(host):  # local storage is never reached through a proxy
        return urllib.request.build_opener(urllib.request.ProxyHandler({}))
    return urllib.request.build_opener()


def _request(method: str, url: str, action: str, body: Optional[bytes] = None,
             headers: Optional[Dict[str, str]] = None, allowed: Tuple[int, ...] = ()) -> _Response:
    """One Blob REST call. Statuses below 300 and those in `allowed` are answers; anything else raises."""
    signatures = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get("sig", [])
    request = urllib.request.Request(url, data=body, method=method,
                                     headers={"x-ms-version": API_VERSION, **(headers or {})})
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
        raise BlobStorageError(redact(f"{action} {url} failed: blob storage could not be reached ({reason})",
                                      signatures)) from None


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

    def __init__(self, url: str):
        parts = urllib.parse.urlsplit(url)
        segments = [urllib.parse.unquote(s) for s in parts.path.lstrip("/").split("/")]
        account_in_path = _is_path_style(parts.hostname or "")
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
        self.shown = redact(url)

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
        return f"{self._container_url}?{_query(fields)}&{self._token}"

    def _blob_names(self, prefix: str, delimiter: Optional[str] = None) -> Iterator[str]:
        marker = ""
        while True:
            answer = _request("GET", self._list_url(prefix, delimiter, marker), "Listing blobs at")
            root = ElementTree.fromstring(answer.body)
            for blob in root.iterfind("Blobs/Blob"):
                yield blob.findtext("Name") or ""
            marker = root.findtext("NextMarker") or ""
            if not marker:
                return

    def _blob_exists(self, name: str) -> bool:
        return _request("HEAD", self._blob_url(name), "Reading", allowed=(404,)).status != 404

    def kind(self) -> Optional[str]:
        """"file" (a blob at the path), "folder" (blobs under path/) or None."""
        if self.path and self._blob_exists(self.path):
            return "file"
        return "folder" if next(self._blob_names(self._folder_prefix), None) is not None else None

    def read(self) -> bytes:
        return _request("GET", self._blob_url(self.path), "Reading").body

    def child_names(self) -> List[str]:
        prefix = self._folder_prefix
        return [name[len(prefix):] for name in self._blob_names(prefix, delimiter="/")]

    def read_child(self, name: str) -> bytes:
        return _request("GET", self._blob_url(self._folder_prefix + name), "Reading").body

    def write_child(self, name: str, data: bytes) -> None:
        _request("PUT", self._blob_url(self._folder_prefix + name), "Writing", body=data,
                 headers={"x-ms-blob-type": "BlockBlob", "Content-Type": "application/octet-stream"})

    def remove(self) -> None:
        """Deletes the blob at the path and every blob under path/."""
        names = list(self._blob_names(self._folder_prefix))
        if self.path and self._blob_exists(self.path):
            names.append(self.path)
        for name in names:
            _request("DELETE", self._blob_url(name), "Deleting", allowed=(404,))


# --- Azurite ---------------------------------------------------------------------
def missing_tools() -> Optional[str]:
    """Why Azurite cannot run here (Node.js or npm missing), or None."""
    missing = [tool for tool in ("node", "npm") if shutil.which(tool) is None]
    return f"{' and '.join(missing)} not installed (Azurite needs Node.js and npm)" if missing else None


def _run_script(*arguments: str) -> str:
    result = subprocess.run(["bash", str(AZURITE_SCRIPT), *arguments], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{AZURITE_SCRIPT.name} {' '.join(arguments)} failed (exit {result.returncode}):\n"
                           f"{result.stderr.strip()}")
    return result.stdout


def install_azurite() -> None:
    """Installs Azurite into .tools/azurite unless the pinned version is there already."""
    _run_script("install")


def _settings(path: Path) -> Dict[str, str]:
    if not path.exists():
        return {}
    pairs = (line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)
    return {key: value for key, value in pairs}


class AzuriteBlobService:
    """Azurite's blob service for the storage account kept in `location` (see scripts/azurite.sh)."""

    def __init__(self, location: Union[str, Path]):
        self.location = Path(location).absolute()

    def start(self) -> StorageAccount:
        _run_script("start", str(self.location))
        return self.account()

    def stop(self) -> None:
        _run_script("stop", str(self.location))

    def account(self) -> StorageAccount:
        account = _settings(self.location / "account.env")
        service = _settings(self.location / "service.env")
        if not service.get("AZURITE_BLOB_ENDPOINT"):
            raise RuntimeError(f"Azurite is not running in {self.location}")
        return StorageAccount(account["AZURITE_ACCOUNT_NAME"], base64.b64decode(account["AZURITE_ACCOUNT_KEY"]),
                              service["AZURITE_BLOB_ENDPOINT"])

    def __enter__(self) -> StorageAccount:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m local_workspace.blob_storage",
                                     description="Local blob storage (Azurite) and SAS URLs.")
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("start", "stop"):
        commands.add_parser(name).add_argument("location")
    sas = commands.add_parser("sas-url", help="print a container SAS URL of a blob or folder path")
    sas.add_argument("location")
    sas.add_argument("container")
    sas.add_argument("path", nargs="?", default="")
    sas.add_argument("--hours", type=float, default=1.0, help="lifetime of the signature (default 1)")
    arguments = parser.parse_args(argv)

    service = AzuriteBlobService(arguments.location)
    if arguments.command == "start":
        service.start()
        account = service.account()
        print(f"blob service of account {account.name} at {account.endpoint}")
    elif arguments.command == "stop":
        service.stop()
    else:
        account = service.account()
        account.create_container(arguments.container)
        print(account.sas_url(arguments.container, arguments.path, expiry=timedelta(hours=arguments.hours)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
