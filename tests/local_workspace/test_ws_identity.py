"""The token issuer (Azure AD client credentials) and the database's check of the token."""

from __future__ import annotations

import time

import pytest

from local_workspace import LocalConfidentialClientApplication, SQLServerException, TokenIssuer
from local_workspace.services.jvm import DriverManager, Properties


def _credentials(small_workspace):
    get = small_workspace.secret_store.get
    return {key: get("kelvo-prd-scope", f"ZUMA-SPN-{key}") for key in ("TenantId", "ClientId", "ClientSecret")}


def _client(small_workspace, client_id=None, secret=None, authority=None, issuer=None):
    c = _credentials(small_workspace)
    return LocalConfidentialClientApplication(
        client_id or c["ClientId"],
        secret or c["ClientSecret"],
        authority or small_workspace.config.login_endpoint_base + c["TenantId"],
        issuer=issuer,
    )


def _connect(small_workspace, token):
    properties = Properties()
    if token is not None:
        properties.setProperty("accessToken", token)
    url = f"jdbc:sqlserver://{small_workspace.config.server};databaseName={small_workspace.config.database}"
    return DriverManager.getConnection(url, properties)


def test_valid_credentials_give_a_bearer_token_the_database_accepts(small_workspace):
    response = _client(small_workspace).acquire_token_for_client(scopes=[small_workspace.config.sql_scope])
    assert (
        response["token_type"] == "Bearer" and response["expires_in"] == small_workspace.config.token_lifetime_seconds
    )
    assert _connect(small_workspace, response["access_token"]).prepareCall("select 1 as one").execute() is True


@pytest.mark.parametrize(
    "server, database, number, state, message",
    [
        (
            "kelvo-sqll.local-workspace.invalid",
            None,
            0,
            "08S01",
            "The TCP/IP connection to the host {server}, port 1433 has failed",
        ),
        (
            None,
            "zuma_metadta",
            4060,
            "S0001",
            'Cannot open database "{database}" requested by the login. The login failed.',
        ),
        ("{server}:1433", "ZUMA_METADTA", 4060, "S0001", 'Cannot open database "{database}"'),
    ],
)
def test_an_unknown_server_or_database_fails_the_login_and_creates_nothing(
    small_workspace, server, database, number, state, message
):
    server = (server or "{server}").format(server=small_workspace.config.server)
    database = database or small_workspace.config.database
    token = _client(small_workspace).acquire_token_for_client(scopes=[small_workspace.config.sql_scope])["access_token"]
    properties = Properties()
    properties.setProperty("accessToken", token)
    before = sorted(p.relative_to(small_workspace.folder) for p in small_workspace.folder.rglob("*"))
    with pytest.raises(SQLServerException) as failure:
        DriverManager.getConnection(f"jdbc:sqlserver://{server};databaseName={database}", properties)
    java = failure.value.java_exception
    assert (java.getErrorCode(), java.getSQLState()) == (number, state)
    shown = message.format(server=server.split(":")[0], database=database)
    assert shown in str(failure.value)
    assert server.split(":")[0] in str(failure.value) and database in str(failure.value)
    assert sorted(p.relative_to(small_workspace.folder) for p in small_workspace.folder.rglob("*")) == before


@pytest.mark.parametrize(
    "change, error",
    [
        ({"secret": "not-the-secret"}, "invalid_client"),
        ({"client_id": "00000000-0000-0000-0000-000000000000"}, "unauthorized_client"),
        ({"authority": "https://login.microsoftonline.com/tenant"}, "invalid_request"),
        ({"authority": "https://login.local-workspace.invalid/unknown-tenant"}, "invalid_request"),
        ({"scopes": ["https://database.windows.net/.default"]}, "invalid_scope"),
    ],
)
def test_refused_token_requests_carry_an_error_and_no_token(small_workspace, change, error):
    scopes = change.pop("scopes", [small_workspace.config.sql_scope])
    response = _client(small_workspace, **change).acquire_token_for_client(scopes=scopes)
    assert response["error"] == error and "access_token" not in response
    with pytest.raises(KeyError, match=error):
        response["access_token"]


def test_the_issuer_of_the_active_workspace_is_used_when_none_is_given(small_workspace):
    response = _client(small_workspace).acquire_token_for_client(scopes=[small_workspace.config.sql_scope])
    assert "access_token" in response


def _issue(small_workspace, scope=None, clock=time.time):
    c = _credentials(small_workspace)
    config = small_workspace.config
    issuer = TokenIssuer(
        small_workspace.issuer.folder,
        config.login_endpoint_base,
        scope or config.sql_scope,
        config.token_lifetime_seconds,
        clock,
    )
    if scope:
        return issuer._sign(c["TenantId"], c["ClientId"], scope)
    return issuer.acquire_token(c["ClientId"], c["ClientSecret"], issuer.authority(c["TenantId"]), [issuer.sql_scope])[
        "access_token"
    ]


def _forged(small_workspace):
    header, payload, signature = _issue(small_workspace).split(".")
    return f"{header}.{payload}.{signature[:-4]}AAAA"


def _from_other_workspace(tmp_path):
    other = TokenIssuer(tmp_path / "other", "https://login.local-workspace.invalid/", "s", 60)
    other.create_signing_key()
    return other._sign("t", "c", "s")


@pytest.mark.parametrize(
    "make_token, reason",
    [
        (lambda ws, tmp: None, "no accessToken property"),
        (lambda ws, tmp: "not-a-token", "not a signed token"),
        (lambda ws, tmp: _forged(ws), "signature is not valid"),
        (lambda ws, tmp: _from_other_workspace(tmp), "signature is not valid"),
        (lambda ws, tmp: _issue(ws, clock=lambda: time.time() - 7200), "expired"),
        (lambda ws, tmp: _issue(ws, scope="https://storage.azure.com/.default"), "for the scope"),
    ],
)
def test_the_database_refuses_missing_forged_expired_and_foreign_scope_tokens(
    small_workspace, tmp_path, make_token, reason
):
    token = make_token(small_workspace, tmp_path)
    with pytest.raises(SQLServerException, match="Login failed") as failure:
        _connect(small_workspace, token)
    assert reason in str(failure.value)
    assert not token or token not in str(failure.value)


def test_a_wrong_client_secret_in_the_store_fails_the_connection_clearly(small_workspace):
    small_workspace.secret_store.put("kelvo-prd-scope", "ZUMA-SPN-ClientSecret", "stale-secret")
    with pytest.raises(KeyError, match="invalid_client: AADSTS7000215: Invalid client secret"):
        small_workspace.connect()
