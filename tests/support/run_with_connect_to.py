"""Runs a bot package's worker.py as it is, with the connections it opens to the named hosts made
to loopback test servers instead: the Python form of curl's connect-to, which the program's own
tests use. The script keeps its production https:// addresses, and TLS still checks the real host
names (against the test authority named by SSL_CERT_FILE). The shipped script has no test switch.

Usage: run_with_connect_to.py WORKER_PY HOST:PORT:ADDRESS:PORT...
"""
import runpy
import socket
import sys

worker, mappings = sys.argv[1], sys.argv[2:]
routes = {}
for mapping in mappings:
    host, port, address, to_port = mapping.rsplit(":", 3)
    routes[(host, int(port))] = (address, int(to_port))

direct = socket.create_connection


def create_connection(address, *args, **kwargs):
    host, port = address[0], int(address[1])
    return direct(routes.get((host, port), address), *args, **kwargs)


# http.client looks the function up each time it makes a connection.
socket.create_connection = create_connection
sys.argv = [worker]
runpy.run_path(worker, run_name="__main__")
