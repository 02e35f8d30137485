"""A small TCP proxy between Django and its database server that cuts a connection where a test
asks: as the client sends a statement, or just after the server answered it (its COMMIT durable,
its answer never delivered), or with the server's answer swapped for PostgreSQL's FATAL 57P01 (a
session terminated as it committed).

The proxy reads the statements' text in the client's messages, as PostgreSQL's and MariaDB's
protocols carry it, and nothing else of the protocol; a cut is armed for one statement and then
every connection passes untouched. `through_proxy` is the fixture that puts a test's connections
through one.
"""

import socket
import struct
import threading
from dataclasses import dataclass, field

import pytest

# How PostgreSQL answers a session that the server ended as it committed: an ErrorResponse
# (severity FATAL, SQLSTATE 57P01), and the connection closed.
TERMINATED = b"".join([b"SFATAL\0", b"VFATAL\0", b"C57P01\0",
                       b"Mterminating connection due to administrator command\0", b"\0"])
FATAL_57P01 = b"E" + struct.pack("!I", len(TERMINATED) + 4) + TERMINATED


def statement_text(data):
    """The text of the statement a client's message carries: PostgreSQL's simple query ('Q', its
    length, the text and a NUL) or MariaDB's COM_QUERY (a 4-byte header, 0x03, the text); any
    other message as it is."""
    if data[:1] == b"Q" and data.endswith(b"\0"):
        return data[5:-1]
    if len(data) > 5 and data[4] == 3:
        return data[5:]
    return data


@dataclass
class Cut:
    statement: bytes  # the statement's text, or a text it holds, compared without regard to case
    whole: bool  # the statement is `statement` itself (a COMMIT), not one that holds it
    how: str  # "before": the statement never reaches the server; "after": its answer never reaches the client;
    # "fatal": its answer is swapped for FATAL 57P01
    done: threading.Event = field(default_factory=threading.Event)

    def matches(self, data):
        text = statement_text(data).strip().lower()
        return text == self.statement if self.whole else self.statement in data.lower()


class CuttingProxy:
    def __init__(self, host, port):
        self.target = (host, int(port))
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.cut = None
        self.lock = threading.Lock()
        self.open = []
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self, statement, how):
        """Cuts the next connection that sends a statement holding `statement` (that is `statement`,
        for a COMMIT), as `how` says."""
        self.cut = Cut(statement.lower().encode(), statement.upper() == "COMMIT", how)
        return self.cut

    def close(self):
        self.listener.close()
        for sock in list(self.open):
            _close(sock)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            self.open += [client, server]
            pair = {"answer": None}  # what to do with the server's next answer: None, "drop" or "fatal"
            threading.Thread(target=self._from_client, args=(client, server, pair), daemon=True).start()
            threading.Thread(target=self._from_server, args=(server, client, pair), daemon=True).start()

    def _from_client(self, client, server, pair):
        dropped = None  # the cut whose statement never reaches the server
        for data in _received(client):
            with self.lock:
                cut = self.cut
                if cut is not None and not cut.done.is_set() and cut.matches(data):
                    self.cut = None
                    if cut.how == "before":
                        dropped = cut
                        break
                    pair["answer"] = "fatal" if cut.how == "fatal" else "drop"
                    pair["cut"] = cut
            if not _sent(server, data):
                break
        _close(client, server)
        if dropped is not None:
            dropped.done.set()

    def _from_server(self, server, client, pair):
        for data in _received(server):
            if pair["answer"] is not None:  # the statement's answer: the server has done it
                if pair["answer"] == "fatal":
                    _sent(client, FATAL_57P01)
                _close(client, server)
                pair["cut"].done.set()
                return
            if not _sent(client, data):
                break
        _close(client, server)


def _received(sock):
    """What arrives on `sock`, a chunk at a time, until it closes."""
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            return
        if not data:
            return
        yield data


def _sent(sock, data):
    try:
        sock.sendall(data)
        return True
    except OSError:
        return False


def _close(*sockets):
    for sock in sockets:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


@pytest.fixture
def through_proxy(transactional_db, settings):
    """The shop's connections go through a CuttingProxy from here on; the proxy is handed back."""
    from django.db import connection

    from inventarios import locks

    if connection.vendor == "sqlite":
        pytest.skip("SQLite has no connection to cut")
    database = connection.settings_dict
    proxy = CuttingProxy(database["HOST"] or "127.0.0.1", database["PORT"] or
                         (5432 if connection.vendor == "postgresql" else 3306))
    kept = database["HOST"], database["PORT"]
    connection.close()
    database["HOST"], database["PORT"] = "127.0.0.1", str(proxy.port)
    pause, locks.FIRST_PAUSE = locks.FIRST_PAUSE, 0
    try:
        yield proxy
    finally:
        locks.FIRST_PAUSE = pause
        connection.close()
        database["HOST"], database["PORT"] = kept
        proxy.close()
