"""Storage accounts: container and account SAS tokens signed with the account key, SAS URLs, containers."""

from __future__ import annotations

import base64
import hashlib
import hmac
import urllib.parse
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from typing import Dict, Optional, Union

from .connectors import AZURE_HOST_SUFFIX, CONNECTOR_OF_ENDPOINT, ENDPOINT_OVERRIDE_KEY
from .rest import API_VERSION, blob_request, is_path_style, query_string

DEFAULT_LIFETIME = timedelta(hours=1)
CONTAINER_PERMISSIONS = "racwdl"  # read, add, create, write, delete, list

Expiry = Union[datetime, timedelta, None]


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
        if is_path_style(urllib.parse.urlsplit(base).hostname or ""):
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
        return query_string({**fields, "sig": self._sign(string_to_sign)})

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
        return query_string({**fields, "sig": self._sign(string_to_sign)})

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
        blob_request("PUT", url, "Creating the container", allowed=(409,))
