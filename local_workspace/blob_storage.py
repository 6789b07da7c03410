"""Local Azure blob storage for shared-access-signature (SAS) URLs: Azurite, and the Blob REST API.

- `AzuriteBlobService(location)`: starts and stops Azurite's blob service
  (scripts/azurite.sh) for one storage account kept in `location`; used as a
  context manager it yields the `StorageAccount`.
- `StorageAccount`: makes container and account SAS tokens signed with the
  account key, SAS URLs, and containers.
- `SasLocation`: a blob, or a "folder" of blobs under a common prefix, reached
  by a SAS URL; the Spark stand-in reads and writes CSV data through it.
- `connector_location`: what a path of Spark's storage connectors
  (wasbs://CONTAINER@ACCOUNT.blob.core.windows.net/PATH, or abfss:// on the dfs
  endpoint) names, with the SAS the session's configuration holds for it.

    with AzuriteBlobService("/tmp/blobs") as account:
        account.create_container("data")
        url = account.sas_url("data", "in/orders.csv")
        # http://127.0.0.1:PORT/ACCOUNT/data/in/orders.csv?sv=...&sig=...
        url = account.cloud_sas_url("data", "in/orders.csv")
        # https://ACCOUNT.blob.core.windows.net/data/in/orders.csv?sv=...&sig=..., which the
        # connectors send to Azurite once the session holds account.connector_settings()

The storage checks every request's signature and expiry itself: a wrong or
expired signature is refused with HTTP 403, which surfaces as BlobStorageError.
Messages never carry a signature: every URL and storage message they quote
has the value of `sig` replaced by REDACTED.

Only the standard library is used (urllib, hmac, hashlib, base64), so this
module works wherever the local workspace does.

Command line (sas-url prints a SAS URL, which is a credential, for the account in LOCATION, in
Azure's form; --endpoint dfs for the dfs endpoint, --emulator for Azurite's own address):
    python -m local_workspace.blob_storage start LOCATION
    python -m local_workspace.blob_storage sas-url LOCATION CONTAINER [PATH] [--hours N] [--endpoint dfs] [--emulator]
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
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

API_VERSION = "2021-12-02"
DEFAULT_LIFETIME = timedelta(hours=1)
CONTAINER_PERMISSIONS = "racwdl"  # read, add, create, write, delete, list
REQUEST_TIMEOUT_SECONDS = 60
AZURITE_SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "azurite.sh"

Expiry = Union[datetime, timedelta, None]

# Spark reaches Azure storage through Hadoop's connectors: wasbs:// for an
# account's blob endpoint, abfss:// for its dfs endpoint.
AZURE_HOST_SUFFIX = ".core.windows.net"
# The storage domains of Azure's public cloud and its national clouds (China, US Government).
STORAGE_DOMAINS = ("core.windows.net", "core.chinacloudapi.cn", "core.usgovcloudapi.net")
CONNECTOR_OF_ENDPOINT = {"blob": "wasbs", "dfs": "abfss"}
# ABFS's own setting for an account endpoint elsewhere than Azure (HOST:PORT,
# addressed path-style as http://HOST:PORT/ACCOUNT/...). The local workspace's
# connectors honour it for both schemes: it is how they reach Azurite.
ENDPOINT_OVERRIDE_KEY = "fs.azure.abfs.endpoint"
WASB_SAS_KEY = "fs.azure.sas.{container}.{host}"
ABFS_AUTH_TYPE_KEY = "fs.azure.account.auth.type"
ABFS_TOKEN_PROVIDER_KEY = "fs.azure.sas.token.provider.type"
ABFS_FIXED_TOKEN_KEY = "fs.azure.sas.fixed.token"
ABFS_FIXED_TOKEN_PROVIDER = "org.apache.hadoop.fs.azurebfs.sas.FixedSASTokenProvider"


# --- signatures never leave this module --------------------------------------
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

    def container_sas(
        self,
        container: str,
        permissions: str = CONTAINER_PERMISSIONS,
        expiry: Expiry = None,
        start: Optional[datetime] = None,
    ) -> str:
        """A service SAS token (query text, no "?") for every blob of `container`."""
        fields = {"sv": API_VERSION, "sr": "c", "sp": permissions, "se": _expiry_text(expiry)}
        if start is not None:
            fields["st"] = _utc_text(start)
        string_to_sign = "\n".join(
            [
                permissions,
                fields.get("st", ""),
                fields["se"],
                f"/blob/{self.name}/{container}",
                "",  # stored access policy
                "",  # allowed IP addresses
                "",  # allowed protocols
                API_VERSION,
                "c",
                "",  # snapshot time
                "",  # encryption scope
                "",
                "",
                "",
                "",
                "",  # response headers: cache control, disposition, encoding, language, type
            ]
        )
        return _query({**fields, "sig": self._sign(string_to_sign)})

    def account_sas(
        self,
        permissions: str = "racwdl",
        resource_types: str = "sco",
        expiry: Expiry = None,
        start: Optional[datetime] = None,
    ) -> str:
        """An account SAS token for the blob service (resource types: s service, c container, o object)."""
        fields = {"sv": API_VERSION, "ss": "b", "srt": resource_types, "sp": permissions, "se": _expiry_text(expiry)}
        if start is not None:
            fields["st"] = _utc_text(start)
        string_to_sign = "\n".join(
            [
                self.name,
                permissions,
                "b",
                resource_types,
                fields.get("st", ""),
                fields["se"],
                "",  # allowed IP addresses
                "",  # allowed protocols
                API_VERSION,
                "",  # encryption scope
                "",
            ]
        )
        return _query({**fields, "sig": self._sign(string_to_sign)})

    def sas_url(
        self, container: str, blob_path: str = "", permissions: str = CONTAINER_PERMISSIONS, expiry: Expiry = None
    ) -> str:
        """The URL of `blob_path` (a blob, or a folder of blobs) at this endpoint, with a container SAS token."""
        return f"{self.blob_url(container, blob_path)}?{self.container_sas(container, permissions, expiry)}"

    def cloud_sas_url(
        self,
        container: str,
        blob_path: str = "",
        endpoint: str = "blob",
        permissions: str = CONTAINER_PERMISSIONS,
        expiry: Expiry = None,
    ) -> str:
        """The SAS URL of `blob_path` as Azure names it: https://ACCOUNT.blob.core.windows.net/...
        (`endpoint` "blob") or https://ACCOUNT.dfs.core.windows.net/... ("dfs"). Spark's connectors in
        the local workspace send its requests to this account's endpoint when the session's
        configuration maps them there (see `connector_settings`)."""
        if endpoint not in CONNECTOR_OF_ENDPOINT:
            raise ValueError(f"endpoint must be one of {sorted(CONNECTOR_OF_ENDPOINT)}, not {endpoint!r}")
        path = f"/{urllib.parse.quote(blob_path)}" if blob_path else ""
        token = self.container_sas(container, permissions, expiry)
        return f"https://{self.name}.{endpoint}{AZURE_HOST_SUFFIX}/{container}{path}?{token}"

    def connector_settings(self) -> Dict[str, str]:
        """The session configuration that sends the connectors' requests for this account here."""
        return {ENDPOINT_OVERRIDE_KEY: urllib.parse.urlsplit(self.endpoint).netloc}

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


def _request(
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
        """ "file" (a blob at the path), "folder" (blobs under path/) or None."""
        if self.path and self._blob_exists(self.path):
            return "file"
        return "folder" if next(self._blob_names(self._folder_prefix), None) is not None else None

    def read(self) -> bytes:
        return _request("GET", self._blob_url(self.path), "Reading").body

    def child_names(self) -> List[str]:
        prefix = self._folder_prefix
        return [name[len(prefix) :] for name in self._blob_names(prefix, delimiter="/")]

    def read_child(self, name: str) -> bytes:
        return _request("GET", self._blob_url(self._folder_prefix + name), "Reading").body

    def write_child(self, name: str, data: bytes) -> None:
        _request(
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
            _request("DELETE", self._blob_url(name), "Deleting", allowed=(404,))


# --- Spark's storage connectors ------------------------------------------------------
def connector_location(path: str, conf: Any) -> SasLocation:
    """The blobs that a connector path (wasbs://CONTAINER@ACCOUNT.blob.core.windows.net/PATH or
    abfss://CONTAINER@ACCOUNT.dfs.core.windows.net/PATH) names, reached with the SAS that the
    session's configuration `conf` (anything with get(key, default)) holds for it, as the connector
    would: no SAS there is an error, never an anonymous request."""
    scheme, container, host, blob_path = _split_connector_path(path)
    account, _, domain = host.split(".", 2)
    token = _wasb_sas(conf, container, host) if scheme == "wasbs" else _abfs_sas(conf, host)
    override = _setting(conf, ENDPOINT_OVERRIDE_KEY)
    if override:
        base = f"http://{override}/{account}"
    else:
        base = f"https://{account}.blob.{domain}"  # the blob API serves both endpoints' data
    url = f"{base}/{container}/{urllib.parse.quote(blob_path)}?{token.lstrip('?')}"
    return SasLocation(url, shown=path)


def _split_connector_path(path: str) -> Tuple[str, str, str, str]:
    """(scheme, container, host, blob path) of a connector path. The part after the host is a
    file-system path as Hadoop reads it: taken literally, repeated "/" folded."""
    scheme, separator, rest = path.partition("://")
    scheme = scheme.lower()
    endpoint = next((name for name, connector in CONNECTOR_OF_ENDPOINT.items() if connector == scheme), None)
    authority, _, file_path = rest.partition("/")
    container, at, host = authority.rpartition("@")
    host = host.lower()
    account, _, service_and_domain = host.partition(".")
    known_hosts = {f"{endpoint}.{domain}" for domain in STORAGE_DOMAINS}
    if (
        not separator
        or endpoint is None
        or not at
        or not container
        or not account
        or service_and_domain not in known_hosts
    ):
        example = f"{scheme if endpoint else 'wasbs'}://CONTAINER@ACCOUNT.{endpoint or 'blob'}{AZURE_HOST_SUFFIX}/PATH"
        raise ConnectorError(
            "java.lang.IllegalArgumentException",
            f"{path} is not a path of Azure storage's connectors: expected {example}",
        )
    blob_path = "/".join(segment for segment in file_path.split("/") if segment)
    return scheme, container, host, blob_path


def _setting(conf: Any, key: str) -> str:
    value = conf.get(key, None) if conf is not None else None
    return str(value).strip() if value is not None else ""


def _wasb_sas(conf: Any, container: str, host: str) -> str:
    token = _setting(conf, WASB_SAS_KEY.format(container=container, host=host))
    if not token:
        raise ConnectorError(
            "org.apache.hadoop.fs.azure.AzureException",
            f"Container {container} in account {host} not found, and we can't create it using anonymous "
            f"credentials, and no credentials found for them in the configuration "
            f"(set {WASB_SAS_KEY.format(container=container, host=host)} to a SAS token).",
        )
    return token


def _abfs_sas(conf: Any, host: str) -> str:
    """The fixed SAS of an account; an account's own key wins over the account-agnostic one."""

    def account_setting(key: str) -> str:
        return _setting(conf, f"{key}.{host}") or _setting(conf, key)

    auth_type = account_setting(ABFS_AUTH_TYPE_KEY) or "SharedKey"
    if auth_type.upper() != "SAS":
        raise ConnectorError(
            "org.apache.hadoop.fs.azurebfs.contracts.exceptions.InvalidConfigurationValueException",
            f"Failure to initialize configuration for storage account {host}: Invalid configuration value "
            f"detected for fs.azure.account.key (authentication type {auth_type}; the local workspace's "
            f"connector takes SAS: set {ABFS_AUTH_TYPE_KEY}.{host} to SAS)",
        )
    provider = account_setting(ABFS_TOKEN_PROVIDER_KEY)
    if provider and provider != ABFS_FIXED_TOKEN_PROVIDER:
        raise ConnectorError(
            "org.apache.hadoop.fs.azurebfs.contracts.exceptions.TokenAccessProviderException",
            f"SAS token provider {provider} for {host} cannot run in the local workspace "
            f"(it runs {ABFS_FIXED_TOKEN_PROVIDER} only)",
        )
    token = account_setting(ABFS_FIXED_TOKEN_KEY)
    if not token:
        raise ConnectorError(
            "org.apache.hadoop.fs.azurebfs.contracts.exceptions.TokenAccessProviderException",
            f"No SAS token for storage account {host}: set {ABFS_FIXED_TOKEN_KEY}.{host}",
        )
    return token


def refuse_https_write(url: str) -> ConnectorError:
    """What a write to an http(s) address meets: Hadoop's http and https file systems are read-only."""
    scheme = urllib.parse.urlsplit(url).scheme.lower()
    return ConnectorError(
        "java.lang.UnsupportedOperationException",
        f"cannot write to {redact(url)}: Hadoop's {scheme} file system "
        f"(org.apache.hadoop.fs.http.{scheme.capitalize()}FileSystem) is read-only; write through "
        "wasbs:// or abfss:// with the SAS set in the session's configuration",
    )


# --- Azurite ---------------------------------------------------------------------
def missing_tools() -> Optional[str]:
    """Why Azurite cannot run here (Node.js or npm missing), or None."""
    missing = [tool for tool in ("node", "npm") if shutil.which(tool) is None]
    return f"{' and '.join(missing)} not installed (Azurite needs Node.js and npm)" if missing else None


def _run_script(*arguments: str) -> str:
    result = subprocess.run(
        ["bash", str(AZURITE_SCRIPT), *arguments],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        raise RuntimeError(
            f"{AZURITE_SCRIPT.name} {' '.join(arguments)} failed (exit {result.returncode}):\n"
            f"{result.stderr.strip()}"
        )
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
        return StorageAccount(
            account["AZURITE_ACCOUNT_NAME"],
            base64.b64decode(account["AZURITE_ACCOUNT_KEY"]),
            service["AZURITE_BLOB_ENDPOINT"],
        )

    def __enter__(self) -> StorageAccount:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m local_workspace.blob_storage", description="Local blob storage (Azurite) and SAS URLs."
    )
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("start", "stop"):
        commands.add_parser(name).add_argument("location")
    sas = commands.add_parser("sas-url", help="print a container SAS URL of a blob or folder path")
    sas.add_argument("location")
    sas.add_argument("container")
    sas.add_argument("path", nargs="?", default="")
    sas.add_argument("--hours", type=float, default=1.0, help="lifetime of the signature (default 1)")
    sas.add_argument(
        "--endpoint",
        choices=sorted(CONNECTOR_OF_ENDPOINT),
        default="blob",
        help="the account endpoint the URL names (default blob)",
    )
    sas.add_argument("--emulator", action="store_true", help="Azurite's own path-style address instead")
    arguments = parser.parse_args(argv)

    service = AzuriteBlobService(arguments.location)
    if arguments.command == "start":
        service.start()
        account = service.account()
        print(f"blob service of account {account.name} at {account.endpoint}")
        for key, value in account.connector_settings().items():
            print(f"Spark's connectors reach it with spark.conf.set({key!r}, {value!r})")
    elif arguments.command == "stop":
        service.stop()
    else:
        account = service.account()
        account.create_container(arguments.container)
        expiry = timedelta(hours=arguments.hours)
        if arguments.emulator:
            print(account.sas_url(arguments.container, arguments.path, expiry=expiry))
        else:
            print(account.cloud_sas_url(arguments.container, arguments.path, arguments.endpoint, expiry=expiry))
    return 0


if __name__ == "__main__":
    sys.exit(main())
