"""Runs a bot package's worker.py as it is, with the connections it opens to the named hosts made
to loopback test servers instead: the Python form of curl's connect-to, which the program's own
tests use. The script keeps its production https:// addresses, and TLS still checks the real host
names (against the test authority named by SSL_CERT_FILE). The shipped script has no test switch.

Usage: run_with_connect_to.py [--clock=SECONDS] WORKER_PY HOST:PORT:ADDRESS:PORT...

With --clock the worker's clock (the time.time it reads the moment from) stands at SECONDS since
1970, so that a test chooses the UTC minute the worker is in however long the start takes, as the
worker's own tests do through its clock argument. Its waits use the monotonic clock and still run.
"""
import runpy
import socket
import sys
import time

arguments = sys.argv[1:]
clock_start = None
if arguments and arguments[0].startswith("--clock="):
    clock_start = float(arguments.pop(0)[len("--clock="):])
worker, mappings = arguments[0], arguments[1:]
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
if clock_start is not None:
    # Set before the script runs: its Worker takes time.time as its clock when the class is defined.
    time.time = lambda: clock_start
sys.argv = [worker]
runpy.run_path(worker, run_name="__main__")
