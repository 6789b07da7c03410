"""Spark's storage connectors: what a wasbs:// or abfss:// path names, with the SAS the session holds for it."""

from __future__ import annotations

import urllib.parse
from typing import Any, Tuple

from .redaction import ConnectorError, redact
from .rest import SasLocation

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
