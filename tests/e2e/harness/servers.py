"""Servers on 127.0.0.1 for the programs under test: a small HTTP server whose
answers the tests script (including hostile ones), and a real nginx."""
import http.server
import socket
import subprocess
import threading
import time
from pathlib import Path

NGINX = Path("/usr/sbin/nginx")


class HttpServer:
    """Serves routes on 127.0.0.1: path -> (status, body bytes) or a callable
    taking the handler. Records the paths requested."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                route = server.routes.get(self.path.split("?")[0])
                if callable(route):
                    route(self)
                    return
                status, body = route if route else (404, b"not found")
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """A real nginx serving `root` on 127.0.0.1, one request line a log line:
    'URI STATUS BYTES_SENT RANGE'. `rate` limits each answer (e.g. "2m");
    `port` is chosen free unless given."""

    def __init__(self, root: Path, work: Path, rate=None, port=None):
        self.work = work
        work.mkdir(parents=True, exist_ok=True)
        self.port = port or free_port()
        self.access_log = work / "access.log"
        temp = "".join(f"{name}_temp_path {work}/{name};\n" for name in
                       ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        limit = f"limit_rate {rate};" if rate else ""
        conf = work / "nginx.conf"
        conf.write_text(f"""
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  {temp}
  types {{ application/octet-stream qvk qvkd; text/plain txt; text/xml xml; }}
  log_format plain '$uri $status $body_bytes_sent "$http_range"';
  access_log {self.access_log} plain;
  sendfile on;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    {limit}
  }}
}}
""")
        self.proc = subprocess.Popen([str(NGINX), "-e", str(work / "error.log"), "-p", str(work), "-c", str(conf)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"nginx did not start: {self.proc.stderr.read()!r}")
                time.sleep(0.05)

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def requests(self):
        """(uri, status, bytes sent, range) of every answer so far."""
        if not self.access_log.exists():
            return []
        rows = []
        for line in self.access_log.read_text().splitlines():
            uri, status, sent, rng = line.split(" ", 3)
            rows.append((uri, int(status), int(sent), rng.strip('"')))
        return rows

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
