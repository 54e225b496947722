"""Small measuring tools of bench/run: answer checks, process start-up time,
CPU time and resident memory of a server, and idle keep-alive connections.

Everything talks to 127.0.0.1 only, and every wait is bounded in time.
"""

import os
import re
import socket
import subprocess
import time

import answers

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# --- Answers --------------------------------------------------------------

def _read_response(sock, deadline):
    """Reads one HTTP/1.1 response; returns (status, headers, body) with
    header names in lower case. Handles Content-Length and chunked bodies."""
    buf = b""

    def more():
        nonlocal buf
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the whole answer arrived")
        buf += chunk

    while b"\r\n\r\n" not in buf:
        more()
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/1."):
        raise ValueError(f"not an HTTP/1.1 status line: {lines[0]!r}")
    status = int(parts[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    if "chunked" in ",".join(headers.get("transfer-encoding", [])).lower():
        body = b""
        while True:
            while b"\r\n" not in buf:
                more()
            size_line, buf = buf.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            while len(buf) < size + 2:
                more()
            body += buf[:size]
            buf = buf[size + 2:]
            if size == 0:
                break
    else:
        length = int(headers.get("content-length", ["0"])[-1])
        while len(buf) < length:
            more()
        body = buf[:length]
    return status, headers, body


def check_answer(status, headers, body, want_status, want_body):
    """Lists what differs from the expected answer (empty: all as expected).
    `headers` maps lower-case names to lists of values."""
    problems = []
    if status != want_status:
        problems.append(f"status {status}, expected {want_status}")
    for name, want in (("content-type", answers.CONTENT_TYPE),
                       ("access-control-allow-origin", answers.ALLOW_ORIGIN)):
        got = headers.get(name, [])
        if got != [want]:
            problems.append(f"header {name}: {got}, expected [{want!r}]")
    if body != want_body:
        at = next((i for i, (a, b) in enumerate(zip(body, want_body)) if a != b),
                  min(len(body), len(want_body)))
        lo = max(0, at - 40)
        problems.append(f"body differs at byte {at} ({len(body)} bytes, expected "
                        f"{len(want_body)}): got ...{body[lo:at + 40]!r}, expected "
                        f"...{want_body[lo:at + 40]!r}")
    return problems


def check_http1(port, ep, close=False, timeout=5.0):
    """Sends `ep` twice on one keep-alive connection (or once with
    Connection: close), then once with a wrong token and once without one;
    returns the list of problems."""
    problems = []
    deadline = time.monotonic() + timeout
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            for _ in range(1 if close else 2):
                s.sendall(answers.request_bytes(ep, close=close))
                problems += check_answer(*_read_response(s, deadline), ep.status, ep.body)
        for token in ("x" + answers.TOKEN, None):
            with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
                s.sendall(answers.request_bytes(ep, token=token))
                got = check_answer(*_read_response(s, deadline), 401, answers.INVALID_TOKEN)
                problems += [f"token {token!r}: {p}" for p in got]
    except (OSError, ValueError) as e:
        problems.append(f"{type(e).__name__}: {e}")
    return [f"{ep.method} {ep.path} over HTTP/1.1: {p}" for p in problems]


def check_h2(port, ep, workdir, timeout=10.0):
    """Fetches `ep` over TLS with HTTP/2 (nghttp, which offers h2 only) and
    compares the answer; returns the list of problems. One request reads
    status and headers, a second one the body bytes as they are."""
    cmd = ["nghttp", f"--timeout={timeout:g}", "-H", f"authorization: {answers.TOKEN}"]
    if ep.request_body is not None:
        data = os.path.join(workdir, "h2-request-body.json")
        with open(data, "w") as f:
            f.write(ep.request_body)
        cmd += ["-d", data, "-H", f"content-type: {answers.CONTENT_TYPE}"]
    url = f"https://127.0.0.1:{port}{ep.path}"
    where = f"{ep.method} {ep.path} over h2"
    try:
        verbose = subprocess.run(cmd + ["-v", "-n", url], capture_output=True, timeout=timeout + 5)
        plain = subprocess.run(cmd + [url], capture_output=True, timeout=timeout + 5)
    except subprocess.TimeoutExpired:
        return [f"{where}: nghttp timed out"]
    for out in (verbose, plain):
        if out.returncode != 0:
            return [f"{where}: nghttp failed: {out.stderr.decode(errors='replace').strip()}"]
    text = verbose.stdout.decode("utf-8", errors="replace")
    problems = []
    if "The negotiated protocol: h2" not in text:
        problems.append("h2 was not negotiated")
    status, headers = None, {}
    for m in re.finditer(r"^\[[ \d.]+\] recv \(stream_id=\d+\) ([^:\s][^:]*|:status): (.*)$",
                         text, re.M):
        name, value = m.group(1).lower(), m.group(2).strip()
        if name == ":status":
            status = int(value)
        else:
            headers.setdefault(name, []).append(value)
    problems += check_answer(status, headers, plain.stdout, ep.status, ep.body)
    return [f"{where}: {p}" for p in problems]


# --- Processes ------------------------------------------------------------

def spawn(argv, cpus, log_path, env=None):
    """Starts `argv` pinned to `cpus` (the child inherits this process's
    affinity, set just around the spawn, so no extra exec runs before the
    program); returns (pid, monotonic time just before the spawn)."""
    mine = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    try:
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644),
            (os.POSIX_SPAWN_DUP2, 1, 2),
        ]
        t0 = time.monotonic()
        pid = os.posix_spawn(argv[0], argv, env if env is not None else os.environ,
                             file_actions=actions, setsid=True)
    finally:
        os.sched_setaffinity(0, mine)
    return pid, t0


def alive(pid):
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return False
    return done == 0


def stop(pid, sig=15, timeout=10.0):
    """Sends `sig` to `pid` (a child of ours) and reaps it; kills it if it
    is still there after `timeout` seconds."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return
        if done:
            return
        time.sleep(0.005)
    try:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def wait_listening(port, pid, timeout=10.0, interval=0.0002):
    """Polls a TCP connect to `port` until it succeeds; returns (monotonic
    time of the first accepted connection, the connected socket), or None
    when `pid` ended or `timeout` passed first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.connect(("127.0.0.1", port))
            return time.monotonic(), s
        except OSError:
            s.close()
        if not alive(pid):
            return None
        time.sleep(interval)
    return None


def first_answer(sock, ep, timeout=5.0):
    """Sends `ep` on an already connected socket and reads the answer;
    returns (monotonic time of the complete answer, problems)."""
    try:
        sock.settimeout(timeout)
        sock.sendall(answers.request_bytes(ep))
        got = _read_response(sock, time.monotonic() + timeout)
        return time.monotonic(), check_answer(*got, ep.status, ep.body)
    except (OSError, ValueError) as e:
        return None, [f"{type(e).__name__}: {e}"]


def children(pid):
    """Direct children of `pid`."""
    path = f"/proc/{pid}/task/{pid}/children"
    try:
        with open(path) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        pass
    kids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    kids.append(int(name))
            except OSError:
                pass
    return kids


def cpu_seconds(pids):
    """User plus system CPU time of `pids` (all their threads), in seconds."""
    ticks = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / CLOCK_TICKS


def rss_kib(pids):
    """Resident memory of `pids` added up, in KiB (VmRSS)."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def idle_connections(port, ep, count, timeout=20.0):
    """Opens `count` keep-alive connections, sends `ep` once on each and
    reads every answer, leaving the connections open and idle; returns
    (sockets, problems). The caller closes the sockets."""
    socks, problems = [], []
    deadline = time.monotonic() + timeout
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
            socks.append(s)
            s.sendall(answers.request_bytes(ep))
        for s in socks:
            got = check_answer(*_read_response(s, deadline), ep.status, ep.body)
            if got:
                problems += got
                break
    except (OSError, ValueError) as e:
        problems.append(f"{type(e).__name__}: {e}")
    return socks, problems
