"""Shared pieces of the hostile-client scripts: starting the real binary,
reading its resident memory, throwaway certificates, and the check counter
that turns failures into the exit status."""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

EXAMPLE_TOKEN = "kite47_demo_passcode_x"
PING_BODY = b'{"status":"OK"}\n'
ACTIONS = (b'{"actions":[{"agentID":2,"dx":1,"dy":-1,"type":"move"},'
           b'{"agentID":3,"dx":0,"dy":0,"type":"stay"}]}')
SERVER_VARIABLES = ("HOST", "PORT", "TLS_HOST", "TLS_PORT", "TLS_CERTIFICATE", "TLS_PRIVATE_KEY",
                    "TLS_CA_CERTIFICATE", "TAVRIX30_TOKEN")


def arguments(description, extra=None):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--server", required=True, help="the tavrix-server binary")
    p.add_argument("--sanitized", action="store_true",
                   help="the binary runs under a sanitizer: memory figures are reported, not judged")
    p.add_argument("--soak", action="store_true", help="long mode")
    p.add_argument("--out", default=None, help="folder for reports")
    if extra:
        extra(p)
    a = p.parse_args()
    if os.environ.get("TAVRIX_HOSTILE_SOAK", "0") not in ("", "0"):
        a.soak = True
    return a


class Checks:
    """Counts failed checks; every check prints one line."""

    def __init__(self):
        self.failed = 0

    def check(self, ok, what, detail=""):
        print(("ok    " if ok else "FAIL  ") + what + (f": {detail}" if detail and not ok else ""),
              flush=True)
        if not ok:
            self.failed += 1
        return ok

    def note(self, text):
        print("      " + text, flush=True)

    def exit(self):
        print(f"{self.failed} check(s) failed" if self.failed else "all checks passed", flush=True)
        sys.exit(1 if self.failed else 0)


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items() if k not in SERVER_VARIABLES}
    env.update(extra or {})
    return env


class Server:
    """The binary started with `args`; its standard error collected by a
    thread; stopped with SIGTERM by `stop`."""

    def __init__(self, binary, args, env=None):
        self.proc = subprocess.Popen([binary] + args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     env=clean_env(env))
        self._log = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stderr:
            with self._lock:
                self._log.append(line.decode("utf-8", "replace"))

    def log(self):
        with self._lock:
            return "".join(self._log)

    def address(self, scheme, timeout=15):
        deadline = time.monotonic() + timeout
        pattern = re.compile(r"Serving tavrix at " + scheme + r"://(\S+):(\d+)\n")
        while time.monotonic() < deadline:
            m = pattern.search(self.log())
            if m:
                return m.group(1).strip("[]"), int(m.group(2))
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("the server did not start:\n" + self.log())

    def running(self):
        return self.proc.poll() is None

    def rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                m = re.search(r"VmRSS:\s+(\d+)", f.read())
                return int(m.group(1)) if m else -1
        except OSError:
            return -1

    def stop(self, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                return None
        self._reader.join(5)
        return self.proc.returncode


class RssSampler:
    """Samples a server's resident memory every 20 ms; keeps start, peak and
    the series."""

    def __init__(self, server):
        self.server = server
        self.start = server.rss_kib()
        self.peak = self.start
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            now = self.server.rss_kib()
            if now > 0:
                self.samples.append((time.monotonic(), now))
                self.peak = max(self.peak, now)
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def settle_rss(server, limit_kib, seconds=5):
    """Waits up to `seconds` for the resident memory to drop to `limit_kib`;
    returns the last reading."""
    now = server.rss_kib()
    deadline = time.monotonic() + seconds
    while now > limit_kib and time.monotonic() < deadline:
        time.sleep(0.1)
        now = server.rss_kib()
    return now


def make_certificate(folder, kind="ec"):
    """A self-signed certificate for localhost (P-256 or RSA 2048); returns
    (certificate, key) paths."""
    crt = os.path.join(folder, f"{kind}.crt")
    key = os.path.join(folder, f"{kind}.key")
    newkey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"] if kind == "ec" else \
        ["-newkey", "rsa:2048"]
    subprocess.run(["/usr/bin/openssl", "req", "-x509"] + newkey +
                   ["-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", crt],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return crt, key


def temp_folder():
    return tempfile.TemporaryDirectory(prefix="tavrix-hostile-")
