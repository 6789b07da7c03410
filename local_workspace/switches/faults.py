"""Fault injection for reliability tests: refused connections, failing statements and moves, the
transient errors with which Azure SQL fails logins and statements during failovers and throttling,
and answers lost after a statement committed."""

from __future__ import annotations

import uuid
from dataclasses import dataclass
from typing import Callable, Optional, Sequence, Union

from ..database.jdbc import CONNECT_FRAMES, STATEMENT_FRAMES, SQLServerException, connection_reset, reads_only

Predicate = Callable[..., bool]
Switch = Union[bool, Predicate, None]
# Error numbers, one used up by each matching call; or a function of the call's argument that gives a number or None.
TransientSwitch = Union[Sequence[int], Callable[..., Optional[int]], None]

# A lost answer ends in an error number (40197: the server failed the request, as in a failover) or in a
# dropped connection.
CONNECTION_DROPPED = "connection dropped"
LostAnswer = Union[int, str]
# Outcomes, one used up by each writing statement; or a function of the statement text that gives one or None.
LostAnswerSwitch = Union[Sequence[LostAnswer], Callable[..., Optional[LostAnswer]], None]

# Texts of the transient errors as Azure SQL words them ({database}, {server} and {trace} are filled in).
TRANSIENT_MESSAGES = {
    40613: "Database '{database}' on server '{server}' is not currently available. Please retry the connection "
    "later. If the problem persists, contact customer support, and provide them the session tracing ID of "
    "'{trace}'.",
    40501: "The service is currently busy. Retry the request after 10 seconds. Incident ID: {trace}. Code: 4.",
    40197: "The service has encountered an error processing your request. Please try again. Error code 4815.",
    10928: "Resource ID : 1. The request limit for the database is 30 and has been reached. See "
    "'https://docs.microsoft.com/azure/azure-sql/database/resource-limits-logical-server' for assistance.",
    10929: "Resource ID : 1. The request limit for the database is 30 and has been reached. However, the server is "
    "currently too busy to support requests greater than 30 for this database.",
    49918: "Cannot process request. Not enough resources to process request. The service is currently busy. Please "
    "retry the request later.",
    4060: 'Cannot open database "{database}" requested by the login. The login failed.',
    233: "A connection was successfully established with the server, but then an error occurred during the login "
    "process. (provider: Shared Memory Provider, error: 0 - No process is on the other end of the pipe.)",
    64: "A connection was successfully established with the server, but then an error occurred during the login "
    "process. (provider: TCP Provider, error: 0 - The specified network name is no longer available.)",
}


def after(count: int, predicate: Predicate | None = None) -> Predicate:
    """A predicate that is false for the first `count` matching calls and true from then on.

    `predicate` narrows which calls count (it gets the same arguments); e.g.
    after(2, lambda text: "sp_alert_Handler" in text) lets two alerts through
    and fails every later one.
    """
    seen = 0

    def check(*args: object) -> bool:
        nonlocal seen
        if predicate is not None and not predicate(*args):
            return False
        seen += 1
        return seen > count

    return check


def _fires(switch: Switch, *args: object) -> bool:
    if switch is None or switch is False:
        return False
    if switch is True:
        return True
    return bool(switch(*args))


def _next_error_number(switch: TransientSwitch, *args: object) -> int | None:
    if switch is None:
        return None
    if callable(switch):
        return switch(*args)
    if isinstance(switch, list) and switch:
        return switch.pop(0)
    return None


def _next_lost_answer(switch: LostAnswerSwitch, text: str) -> LostAnswer | None:
    if switch is None:
        return None
    if callable(switch):
        return switch(text)
    if isinstance(switch, list) and switch:
        return switch.pop(0)
    return None


def _lost_answer(outcome: object) -> LostAnswer:
    if outcome == CONNECTION_DROPPED:
        return CONNECTION_DROPPED
    if isinstance(outcome, int) and not isinstance(outcome, bool):
        return outcome
    raise ValueError(f"a lost answer is an error number or CONNECTION_DROPPED, got {outcome!r}")


def transient_error(
    number: int, database: str = "", server: str = "", frames: Sequence[str] = ()
) -> SQLServerException:
    """The error Azure SQL gives for a transient fault of that number."""
    text = TRANSIENT_MESSAGES.get(number, f"Transient error {number}.")
    message = text.format(database=database, server=server, trace=str(uuid.uuid4()).upper())
    return SQLServerException(f"{message} (injected fault)", number, frames=frames or STATEMENT_FRAMES)


@dataclass
class Faults:
    """What the workspace is told to fail. Each switch is off (None/False), on (True), or a predicate.

    The transient switches hold error numbers (each used up by one matching
    call: [40613] fails the next call once) or a function that gives a number
    or None.

    `lose_answer` lets a statement run and commit, then fails it as if its
    answer never came back: with a transient error (a number) or with the
    connection dropped (CONNECTION_DROPPED), after which the connection is
    closed. [40197] loses the next write's answer (a write: any statement but
    a select or a reading procedure, so the run lock's calls count too); a
    function of the statement text chooses the call, e.g. lambda text: 40197
    if "sp_alert_Handler" in text else None.
    """

    refuse_connections: Switch = None  # predicate gets the JDBC URL
    fail_statement: Switch = None  # predicate gets the statement text
    fail_move: Switch = None  # predicate gets (from_path, to_path)
    transient_connect: TransientSwitch = None  # function gets the JDBC URL
    transient_read: TransientSwitch = None  # function gets the statement text
    transient_write: TransientSwitch = None  # function gets the statement text
    lose_answer: LostAnswerSwitch = None  # function gets the statement text

    def __post_init__(self) -> None:
        for name in ("transient_connect", "transient_read", "transient_write"):
            switch = getattr(self, name)
            if switch is not None and not callable(switch):
                setattr(self, name, [int(number) for number in switch])  # a copy, used up call by call
        if self.lose_answer is not None and not callable(self.lose_answer):
            self.lose_answer = [_lost_answer(outcome) for outcome in self.lose_answer]

    def check_connection(self, url: str, database: str = "", server: str = "") -> None:
        if _fires(self.refuse_connections, url):
            raise SQLServerException(
                f"The database refused the connection to {url} (injected fault).", frames=CONNECT_FRAMES
            )
        number = _next_error_number(self.transient_connect, url)
        if number is not None:
            raise transient_error(number, database, server, CONNECT_FRAMES)

    def check_statement(self, text: str, database: str = "", server: str = "") -> Callable[[], None] | None:
        """Fails the statement before it runs, or gives what to do once it has run and committed (None: nothing)."""
        if _fires(self.fail_statement, text):
            raise SQLServerException(f"The statement failed (injected fault). Statement: {text}")
        after_run = None if self.lose_answer is None else lambda: self.check_answer(text, database, server)
        if self.transient_read is None and self.transient_write is None:
            return after_run
        switch = self.transient_read if reads_only(text) else self.transient_write
        number = _next_error_number(switch, text)
        if number is not None:
            raise transient_error(number, database, server)
        return after_run

    def check_answer(self, text: str, database: str = "", server: str = "") -> None:
        """Fails a statement that has run and committed, as if its answer was lost on the way back."""
        if not callable(self.lose_answer) and reads_only(text):
            return
        outcome = _next_lost_answer(self.lose_answer, text)
        if outcome is None:
            return
        if _lost_answer(outcome) == CONNECTION_DROPPED:
            raise connection_reset("(injected fault, after the statement committed)")
        raise transient_error(int(outcome), database, server)

    def check_move(self, from_path: str, to_path: str) -> None:
        if _fires(self.fail_move, from_path, to_path):
            raise OSError(f"Cannot move {from_path} to {to_path}: the move failed (injected fault).")
