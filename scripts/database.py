"""Database servers of this machine: `ready BACKEND` exits 0 when the server answers."""

import socket
import sys

SERVERS = {"postgres": ("127.0.0.1", 5432), "mariadb": ("127.0.0.1", 3306)}


def reachable(backend):
    host, port = SERVERS[backend]
    try:
        with socket.create_connection((host, port), timeout=3):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    command, backend = sys.argv[1:3]
    if command != "ready":
        sys.exit(f"unknown command {command}")
    sys.exit(0 if reachable(backend) else 1)
