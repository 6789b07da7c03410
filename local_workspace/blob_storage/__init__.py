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
package works wherever the local workspace does.

The package by job: `redaction` (signatures out of every text, and the errors),
`rest` (the Blob REST API, `SasLocation`), `accounts` (SAS tokens, `StorageAccount`),
`connectors` (Spark's connector paths and settings), `azurite` (the emulator).

Command line (sas-url prints a SAS URL, which is a credential, for the account in LOCATION, in
Azure's form; --endpoint dfs for the dfs endpoint, --emulator for Azurite's own address):
    python -m local_workspace blob start LOCATION
    python -m local_workspace blob sas-url LOCATION CONTAINER [PATH] [--hours N] [--endpoint dfs] [--emulator]
    python -m local_workspace blob stop LOCATION
"""

from .accounts import CONTAINER_PERMISSIONS, DEFAULT_LIFETIME, Expiry, StorageAccount
from .azurite import AZURITE_SCRIPT, AzuriteBlobService, install_azurite, missing_tools
from .connectors import (
    ABFS_AUTH_TYPE_KEY,
    ABFS_FIXED_TOKEN_KEY,
    ABFS_FIXED_TOKEN_PROVIDER,
    ABFS_TOKEN_PROVIDER_KEY,
    AZURE_HOST_SUFFIX,
    CONNECTOR_OF_ENDPOINT,
    ENDPOINT_OVERRIDE_KEY,
    STORAGE_DOMAINS,
    WASB_SAS_KEY,
    connector_location,
    refuse_https_write,
)
from .redaction import BlobStorageError, ConnectorError, redact
from .rest import API_VERSION, REQUEST_TIMEOUT_SECONDS, SasLocation

__all__ = [
    "ABFS_AUTH_TYPE_KEY",
    "ABFS_FIXED_TOKEN_KEY",
    "ABFS_FIXED_TOKEN_PROVIDER",
    "ABFS_TOKEN_PROVIDER_KEY",
    "API_VERSION",
    "AZURE_HOST_SUFFIX",
    "AZURITE_SCRIPT",
    "AzuriteBlobService",
    "BlobStorageError",
    "CONNECTOR_OF_ENDPOINT",
    "CONTAINER_PERMISSIONS",
    "ConnectorError",
    "DEFAULT_LIFETIME",
    "ENDPOINT_OVERRIDE_KEY",
    "Expiry",
    "REQUEST_TIMEOUT_SECONDS",
    "STORAGE_DOMAINS",
    "SasLocation",
    "StorageAccount",
    "WASB_SAS_KEY",
    "connector_location",
    "install_azurite",
    "missing_tools",
    "redact",
    "refuse_https_write",
]
