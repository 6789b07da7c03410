"""A stand-in for Azure AD's client-credentials flow, and the check of its tokens.

The issuer of a workspace knows one login endpoint base, one SQL scope and the
service principals registered per tenant (client id and the SHA-256 of the
client secret). Tokens are HS256-signed JWTs made with a random key of the
workspace, kept in an owner-only file; they name tenant, client and audience
and expire.
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import json
import secrets
import time
import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

from .. import active
from ..setup.storage import check_private, read_private_json, write_private_file, write_private_json

SIGNING_KEY_FILE = "signing.key"
PRINCIPALS_FILE = "principals.json"


class TokenError(Exception):
    """A token that the database refuses; the message says why, never the token itself."""


class TokenResponse(dict):
    """The result of a token request, like MSAL's dictionary.

    On failure it has "error" and "error_description" and no "access_token";
    looking "access_token" up anyway raises a KeyError that carries the reason.
    """

    def __missing__(self, key: str) -> Any:
        if "error" in self:
            raise KeyError(f"{key} (token request refused: {self['error']}: {self.get('error_description', '')})")
        raise KeyError(key)


@dataclass(frozen=True)
class Principal:
    tenant_id: str
    client_id: str


def _b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _unb64(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def _secret_digest(secret: str) -> str:
    return hashlib.sha256(secret.encode("utf-8")).hexdigest()


class TokenIssuer:
    """Issues and checks access tokens for one workspace (files kept in `folder`)."""

    def __init__(
        self,
        folder: str | Path,
        login_endpoint_base: str,
        sql_scope: str,
        lifetime_seconds: int,
        clock: Callable[[], float] = time.time,
    ):
        self.folder = Path(folder)
        self.login_endpoint_base = login_endpoint_base
        self.sql_scope = sql_scope
        self.lifetime_seconds = lifetime_seconds
        self.clock = clock

    # --- setup

    def create_signing_key(self) -> None:
        write_private_file(self.folder / SIGNING_KEY_FILE, secrets.token_hex(32).encode("ascii"))

    def register_principal(self, tenant_id: str | None = None, client_id: str | None = None) -> tuple[Principal, str]:
        """Registers a new service principal; returns it and its generated client secret."""
        principal = Principal(tenant_id or str(uuid.uuid4()), client_id or str(uuid.uuid4()))
        client_secret = secrets.token_urlsafe(32)
        registry = self._principals()
        registry.setdefault(principal.tenant_id, {})[principal.client_id] = {
            "secret_sha256": _secret_digest(client_secret)
        }
        write_private_json(self.folder / PRINCIPALS_FILE, registry)
        return principal, client_secret

    def authority(self, tenant_id: str) -> str:
        return self.login_endpoint_base + tenant_id

    # --- the client-credentials flow

    def acquire_token(self, client_id: str, client_secret: str, authority: str, scopes: list[str]) -> TokenResponse:
        tenant_id, problem = self._tenant_of(authority)
        if problem:
            return _refusal("invalid_request", problem)
        clients = self._principals().get(tenant_id, {})
        registered = clients.get(str(client_id))
        if registered is None:
            return _refusal(
                "unauthorized_client",
                f"AADSTS700016: Application with identifier '{client_id}' was not found in the directory "
                f"'{tenant_id}'.",
            )
        if not hmac.compare_digest(registered["secret_sha256"], _secret_digest(str(client_secret))):
            return _refusal(
                "invalid_client",
                f"AADSTS7000215: Invalid client secret provided for application '{client_id}'. Check the "
                "client secret in the secret store.",
            )
        if list(scopes or []) != [self.sql_scope]:
            return _refusal(
                "invalid_scope",
                f"AADSTS70011: The provided scope {list(scopes or [])!r} is not valid; this issuer serves only "
                f"[{self.sql_scope!r}].",
            )
        token = self._sign(tenant_id, str(client_id), self.sql_scope)
        return TokenResponse(access_token=token, token_type="Bearer", expires_in=self.lifetime_seconds)

    def _tenant_of(self, authority: str) -> tuple[str, str | None]:
        authority = str(authority)
        if not authority.startswith(self.login_endpoint_base):
            return "", (
                f"AADSTS90002: The authority {authority!r} is not served here; it must be the login endpoint "
                f"{self.login_endpoint_base!r} followed by the tenant id."
            )
        tenant_id = authority[len(self.login_endpoint_base) :].strip("/")
        if tenant_id not in self._principals():
            return "", f"AADSTS90002: Tenant '{tenant_id}' not found."
        return tenant_id, None

    def _sign(self, tenant_id: str, client_id: str, scope: str) -> str:
        now = int(self.clock())
        claims = {
            "iss": self.authority(tenant_id),
            "tid": tenant_id,
            "appid": client_id,
            "aud": scope.removesuffix("/.default"),
            "scp": scope,
            "iat": now,
            "nbf": now,
            "exp": now + self.lifetime_seconds,
            "jti": str(uuid.uuid4()),
        }
        header = _b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        payload = _b64(json.dumps(claims).encode())
        return f"{header}.{payload}.{self._signature(header, payload)}"

    # --- the database's check

    def verify(self, token: object) -> Principal:
        """The principal a valid token was issued to; TokenError says why a token is refused."""
        if not isinstance(token, str) or not token:
            raise TokenError("the connection has no accessToken property")
        parts = token.split(".")
        if len(parts) != 3:
            raise TokenError("the access token is not a signed token of this workspace")
        header, payload, signature = parts
        if not hmac.compare_digest(signature, self._signature(header, payload)):
            raise TokenError("the access token's signature is not valid (forged, or issued by another workspace)")
        claims = json.loads(_unb64(payload))
        if claims.get("exp", 0) <= self.clock():
            raise TokenError("the access token has expired")
        if claims.get("scp") != self.sql_scope:
            raise TokenError(f"the access token is for the scope {claims.get('scp')!r}, not {self.sql_scope!r}")
        return Principal(claims["tid"], claims["appid"])

    def _signature(self, header: str, payload: str) -> str:
        path = self.folder / SIGNING_KEY_FILE
        check_private(path)
        key = path.read_bytes().strip()
        return _b64(hmac.new(key, f"{header}.{payload}".encode("ascii"), hashlib.sha256).digest())

    def _principals(self) -> dict[str, dict[str, dict[str, str]]]:
        path = self.folder / PRINCIPALS_FILE
        return read_private_json(path) if path.exists() else {}


def _refusal(error: str, description: str) -> TokenResponse:
    return TokenResponse(error=error, error_description=description)


class LocalConfidentialClientApplication:
    """MSAL's ConfidentialClientApplication for a local workspace.

    Plugged in as the system's client factory; called positionally as
    (client_id, client_secret, authority). The issuer is the active workspace's
    unless given.
    """

    def __init__(
        self,
        client_id: str,
        client_credential: str | None = None,
        authority: str | None = None,
        *,
        issuer: TokenIssuer | None = None,
        **_msal_options: Any,
    ):
        if issuer is None:
            issuer = active.required().issuer
        self.client_id = client_id
        self._client_credential = client_credential
        self.authority = authority
        self._issuer = issuer

    def __repr__(self) -> str:
        return f"LocalConfidentialClientApplication(client_id={self.client_id!r}, authority={self.authority!r})"

    def acquire_token_for_client(self, scopes: list[str], **_options: Any) -> TokenResponse:
        return self._issuer.acquire_token(self.client_id, self._client_credential or "", self.authority or "", scopes)


__all__ = ["LocalConfidentialClientApplication", "TokenIssuer", "TokenError", "TokenResponse", "Principal"]
