#!/usr/bin/python3
"""HTTP/2 abuse against the real binary over TLS on loopback: rapid reset,
an endless CONTINUATION sequence, oversized header blocks, a window of zero,
slow streams kept alive with PINGs, a PING flood, more streams than allowed
and random frames. After each attack the server
must answer GET /ping over HTTP/2 at once, its memory must stay bounded and
come back near the baseline, and the access token must appear in no answer
and no log line.

Run with Debian's /usr/bin/python3, for which python3-h2 is installed."""

import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_common as hc  # noqa: E402

import h2.config  # noqa: E402
import h2.connection  # noqa: E402
import h2.events  # noqa: E402
import h2.exceptions  # noqa: E402
import hpack  # noqa: E402

SECRET = "h2-hostile-secret-" + os.urandom(6).hex()
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1

answers = []  # every byte of every answer, for the token check


def tls_socket(port, timeout=10):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["h2"])
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s = ctx.wrap_socket(raw, server_hostname="localhost")
    if s.selected_alpn_protocol() != "h2":
        raise RuntimeError("the server did not choose h2: %r" % s.selected_alpn_protocol())
    return s


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream & 0x7FFFFFFF) + payload


def request_headers(path, token, method="GET", extra=()):
    return [(":method", method), (":scheme", "https"), (":authority", "localhost"),
            (":path", path), ("authorization", token)] + list(extra)


class Client:
    """A well-behaved HTTP/2 client built on h2."""

    def __init__(self, port, settings=None):
        self.sock = tls_socket(port)
        cfg = h2.config.H2Configuration(client_side=True, header_encoding="utf-8")
        self.conn = h2.connection.H2Connection(config=cfg)
        self.conn.initiate_connection()
        if settings:
            self.conn.update_settings(settings)
        self.flush()
        self.ended = False
        self.responses = {}

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def get(self, path, token=SECRET, method="GET", body=None, extra=()):
        sid = self.conn.get_next_available_stream_id()
        hdrs = request_headers(path, token, method, extra)
        if body is not None:
            hdrs += [("content-type", "application/json"), ("content-length", str(len(body)))]
        self.conn.send_headers(sid, hdrs, end_stream=body is None)
        if body is not None:
            self.conn.send_data(sid, body, end_stream=True)
        self.flush()
        return sid

    def pump(self, until, timeout=10, acknowledge=True):
        """Reads events until `until(self)` is true, the connection ends or
        `timeout` passes."""
        deadline = time.monotonic() + timeout
        while not until(self) and not self.ended and time.monotonic() < deadline:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, ssl.SSLError, OSError):
                break
            if not data:
                self.ended = True
                break
            answers.append(data)
            for ev in self.conn.receive_data(data):
                r = self.responses.setdefault(getattr(ev, "stream_id", 0), {"body": b""})
                if isinstance(ev, h2.events.ResponseReceived):
                    r["status"] = dict(ev.headers).get(":status")
                    r["headers"] = ev.headers
                elif isinstance(ev, h2.events.DataReceived):
                    r["body"] += ev.data
                    if acknowledge:
                        self.conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                elif isinstance(ev, h2.events.StreamEnded):
                    r["ended"] = True
                elif isinstance(ev, h2.events.StreamReset):
                    r["reset"] = ev.error_code
                elif isinstance(ev, h2.events.ConnectionTerminated):
                    self.ended = True
            try:
                self.flush()
            except OSError:
                self.ended = True
        return until(self)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def ping_ok(port):
    try:
        c = Client(port)
        sid = c.get("/ping")
        c.pump(lambda cl: cl.responses.get(sid, {}).get("ended"), timeout=5)
        r = c.responses.get(sid, {})
        c.close()
        return r.get("status") == "200" and r.get("body") == hc.PING_BODY
    except (OSError, RuntimeError, ssl.SSLError):
        return False


class RawH2:
    """A raw HTTP/2 connection for frames no proper client sends. Reads in a
    thread and notes how the server ended things."""

    def __init__(self, port, settings=b"", read=True):
        self.sock = tls_socket(port)
        self.sock.sendall(PREFACE + frame(SETTINGS, 0, 0, settings))
        self.encoder = hpack.Encoder()
        self.goaway = None
        self.resets = {}
        self.statuses = {}
        self.completed = set()  # streams whose answer arrived whole (END_STREAM)
        self.closed = threading.Event()
        self.received = 0
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        if read:
            self._reader.start()

    def _read(self):
        buf = b""
        decoder = hpack.Decoder()
        decoder.max_allowed_table_size = 65536
        block, block_stream = b"", 0
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                answers.append(data)
                self.received += len(data)
                buf += data
                while len(buf) >= 9:
                    length = int.from_bytes(buf[0:3], "big")
                    if len(buf) < 9 + length:
                        break
                    kind, flags = buf[3], buf[4]
                    stream = int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF
                    payload = buf[9:9 + length]
                    buf = buf[9 + length:]
                    if kind in (HEADERS, DATA) and flags & END_STREAM:
                        self.completed.add(stream)
                    if kind == SETTINGS and not flags & ACK:
                        self.send(frame(SETTINGS, ACK, 0))
                    elif kind == GOAWAY:
                        self.goaway = int.from_bytes(payload[4:8], "big")
                    elif kind == RST_STREAM:
                        self.resets[stream] = int.from_bytes(payload[0:4], "big")
                    elif kind in (HEADERS, CONTINUATION):
                        if kind == HEADERS:
                            pad = payload[0] if flags & 0x8 else 0
                            start = (1 if flags & 0x8 else 0) + (5 if flags & 0x20 else 0)
                            payload = payload[start:len(payload) - pad]
                            block, block_stream = b"", stream
                        block += payload
                        if flags & END_HEADERS:
                            try:
                                hdrs = dict(decoder.decode(block))
                                status = hdrs.get(b":status", hdrs.get(":status"))
                                self.statuses[block_stream] = int(status)
                            except Exception:  # noqa: BLE001 - a bad block is a finding
                                self.statuses[block_stream] = -1
        except (OSError, ssl.SSLError):
            pass
        self.closed.set()

    def send(self, data):
        with self._lock:
            self.sock.sendall(data)

    def header_block(self, headers):
        return self.encoder.encode(headers)

    def ended(self):
        return self.closed.is_set() or self.goaway is not None

    def wait_end(self, timeout):
        deadline = time.monotonic() + timeout
        while not self.ended() and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.ended()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        if self._reader.is_alive():
            self._reader.join(5)


# --- The attacks. ---

def rapid_reset(port, streams):
    """Opens streams and cancels each at once, in batches, on one connection."""
    c = Client(port)
    sent = 0
    try:
        while sent < streams and not c.ended:
            for _ in range(100):
                sid = c.conn.get_next_available_stream_id()
                c.conn.send_headers(sid, request_headers("/matches/1", SECRET), end_stream=True)
                c.conn.reset_stream(sid, error_code=8)  # CANCEL
                sent += 1
            c.flush()
            c.pump(lambda cl: False, timeout=0.01)
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
        pass
    c.pump(lambda cl: False, timeout=1)
    ended = c.ended
    c.close()
    return sent, ended


def endless_continuation(port, frame_payload, max_bytes):
    """HEADERS without END_HEADERS, then CONTINUATION frames that never end.
    Returns (bytes sent, whether the server ended the connection)."""
    r = RawH2(port)
    first = r.header_block(request_headers("/ping", SECRET))
    sent = 0
    try:
        r.send(frame(HEADERS, END_STREAM, 1, first))
        i = 0
        while sent < max_bytes and not r.ended():
            block = frame_payload(r, i)
            r.send(frame(CONTINUATION, 0, 1, block))
            sent += 9 + len(block)
            i += 1
    except (OSError, ssl.SSLError):
        pass
    ended = r.wait_end(10)
    status = r.statuses.get(1)
    r.close()
    return sent, ended, status


def oversized_block(port, total, per_frame=16384):
    """A complete header block of `total` bytes of fields, split into frames
    of the largest default size. Returns how stream 1 was answered and what
    stream 3 (a plain ping after it) got."""
    r = RawH2(port)
    fields = request_headers("/ping", SECRET)
    n = 0
    while sum(len(k) + len(v) for k, v in fields) < total:
        fields.append((f"x-big-{n}", "v" * 4000))
        n += 1
    block = r.header_block(fields)
    chunks = [block[i:i + per_frame] for i in range(0, len(block), per_frame)]
    try:
        for i, chunk in enumerate(chunks):
            kind = HEADERS if i == 0 else CONTINUATION
            flags = (END_STREAM if i == 0 else 0) | (END_HEADERS if i == len(chunks) - 1 else 0)
            r.send(frame(kind, flags, 1, chunk))
        r.send(frame(HEADERS, END_STREAM | END_HEADERS, 3,
                     r.header_block(request_headers("/ping", SECRET))))
    except (OSError, ssl.SSLError):
        pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not r.ended() and \
            (1 not in r.statuses and 1 not in r.resets):
        time.sleep(0.02)
    time.sleep(0.3)
    result = (r.statuses.get(1), r.resets.get(1), r.goaway, r.closed.is_set(), r.statuses.get(3))
    r.close()
    return result


def zero_window(port, streams, hold):
    """Initial stream window 0 and no WINDOW_UPDATE ever: asks for large
    answers the server cannot send. Returns what became of the connection
    after `hold` seconds."""
    r = RawH2(port, settings=struct.pack(">HI", 0x4, 0))  # INITIAL_WINDOW_SIZE = 0
    try:
        for i in range(streams):
            r.send(frame(HEADERS, END_STREAM | END_HEADERS, 1 + 2 * i,
                         r.header_block(request_headers("/swagger.json", SECRET))))
    except (OSError, ssl.SSLError):
        pass
    start = time.monotonic()
    ended = r.wait_end(hold)
    result = (ended, len(r.resets), len(r.statuses), time.monotonic() - start)
    r.close()
    return result


def slow_stream(port, settings, opening, tick, seconds):
    """Sends the `opening` frames, then `tick(r, i)` once a second, for at
    most `seconds`. Returns (seconds until the server ended the connection
    or reset stream 1, or None; whether the answer to stream 1 arrived whole:
    a server may begin it, but must not finish an answer it never read the
    request of, nor one the client never opened its window for)."""
    r = RawH2(port, settings=settings)
    start = time.monotonic()
    ended_after = None
    try:
        r.send(opening(r))
        i = 0
        while time.monotonic() - start < seconds:
            if r.ended() or 1 in r.resets:
                ended_after = time.monotonic() - start
                break
            r.send(tick(r, i))
            i += 1
            time.sleep(1)
    except (OSError, ssl.SSLError):
        ended_after = time.monotonic() - start
    answered = 1 in r.completed
    r.close()
    return ended_after, answered


def slow_tls_http1(port, seconds):
    """HTTP/1.1 over TLS, the request header one byte a second. Returns the
    seconds until the server closed, or None."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["http/1.1"])
    sock = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10),
                           server_hostname="localhost")
    request = ("GET /ping HTTP/1.1\r\nHost: h\r\nAuthorization: " + SECRET + "\r\n\r\n").encode()
    start = time.monotonic()
    try:
        for i in range(len(request)):
            if time.monotonic() - start >= seconds:
                break
            sock.sendall(request[i:i + 1])
            sock.settimeout(1)
            try:
                data = sock.recv(4096)
                answers.append(data)
                if not data:
                    return time.monotonic() - start
            except socket.timeout:
                pass
    except (OSError, ssl.SSLError):
        return time.monotonic() - start
    finally:
        sock.close()
    return None


def big_upload(port, total):
    """A POST body of `total` bytes without content-length, sent as fast as
    flow control allows. Returns (bytes sent, the answer's status or None,
    the reset code or None)."""
    c = Client(port)
    sid = c.conn.get_next_available_stream_id()
    c.conn.send_headers(sid, request_headers("/matches/1/action", SECRET, "POST",
                                             [("content-type", "application/json")]))
    c.flush()
    sent = 0
    chunk = b"x" * 16384
    deadline = time.monotonic() + 60

    def answered(cl):
        r = cl.responses.get(sid, {})
        return "status" in r or "reset" in r

    try:
        while sent < total and not c.ended and not answered(c) and time.monotonic() < deadline:
            window = min(c.conn.local_flow_control_window(sid), c.conn.max_outbound_frame_size)
            if window <= 0:
                c.pump(lambda cl: answered(cl) or cl.conn.local_flow_control_window(sid) > 0,
                       timeout=5)
                if c.conn.local_flow_control_window(sid) <= 0:
                    break
                continue
            n = min(window, len(chunk), total - sent)
            c.conn.send_data(sid, chunk[:n])
            c.flush()
            sent += n
            c.pump(lambda cl: True, timeout=0)
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError, h2.exceptions.StreamClosedError):
        pass
    c.pump(answered, timeout=5)
    r = c.responses.get(sid, {})
    c.close()
    return sent, r.get("status"), r.get("reset")


def ping_flood(port, count):
    """PING frames as fast as possible while reading nothing back. Returns
    how many were taken and how the sending ended: "refused" (the server
    closed), "blocked" (it stopped reading) or "all sent"."""
    r = RawH2(port, read=False)
    sent = 0
    outcome = "all sent"
    r.sock.settimeout(5)
    payload = frame(PING, 0, 0, b"hostile!") * 1000
    try:
        while sent < count:
            r.send(payload)
            sent += 1000
    except socket.timeout:
        outcome = "blocked"
    except (OSError, ssl.SSLError):
        outcome = "refused"
    r.close()
    return sent, outcome


def too_many_streams(port, streams):
    """Opens far more streams than the server allows at once, never reading
    the answers until all are sent."""
    r = RawH2(port)
    try:
        batch = b""
        for i in range(streams):
            batch += frame(HEADERS, END_STREAM | END_HEADERS, 1 + 2 * i,
                           r.header_block(request_headers("/matches/1", SECRET)))
        r.send(batch)
    except (OSError, ssl.SSLError):
        pass
    time.sleep(2)
    result = (len(r.statuses), len(r.resets), r.goaway)
    r.close()
    return result


def frame_fuzz(port, connections, seed):
    """Random frames (type, flags, stream, payload) after a valid preface,
    now and then a valid request among them, on `connections` connections.
    Returns the first connection after which the server stopped answering
    pings, or None."""
    import random
    rng = random.Random(seed)
    for n in range(connections):
        try:
            r = RawH2(port, read=False)
            r.sock.settimeout(2)
            out = b""
            for _ in range(rng.randint(1, 20)):
                kind = rng.choice([DATA, HEADERS, 2, RST_STREAM, SETTINGS, 5, PING, GOAWAY,
                                   WINDOW_UPDATE, CONTINUATION, 10, rng.randint(0, 255)])
                flags = rng.choice([0, END_STREAM, END_HEADERS, END_STREAM | END_HEADERS, 0x8,
                                    0x20, rng.randint(0, 255)])
                stream = rng.choice([0, 1, 3, 2, 0x7FFFFFFF, rng.randint(0, 1 << 31)])
                if rng.random() < 0.3:
                    payload = r.header_block(request_headers(
                        rng.choice(["/ping", "/matches/1", "/matches/1/action", "/x"]), SECRET,
                        rng.choice(["GET", "POST", "OPTIONS"])))
                else:
                    payload = bytes(rng.randint(0, 255) for _ in range(rng.choice([0, 1, 4, 5, 6, 8,
                                                                                   rng.randint(0, 300)])))
                out += frame(kind, flags, stream, payload)
            r.send(out)
            try:
                while r.sock.recv(65536):
                    pass
            except (OSError, ssl.SSLError):
                pass
            r.close()
        except (OSError, ssl.SSLError, RuntimeError):
            pass
        if n % 50 == 49 and not ping_ok(port):
            return n
    return None


def main():
    args = hc.arguments(__doc__)
    checks = hc.Checks()
    with hc.temp_folder() as folder:
        crt, key = hc.make_certificate(folder)
        small = None
        server = hc.Server(args.server, ["--scheme=https", "--tls-port=0", "--tls-certificate=" + crt,
                                         "--tls-key=" + key, "--tls-read-timeout=3s",
                                         "--tls-write-timeout=3s"],
                           env={"TAVRIX30_TOKEN": SECRET})
        try:
            _, port = server.address("https")
            small = hc.Server(args.server, ["--scheme=https", "--tls-port=0", "--max-header-size=8KB",
                                            "--tls-certificate=" + crt, "--tls-key=" + key],
                              env={"TAVRIX30_TOKEN": SECRET})
            _, small_port = small.address("https")
            for _ in range(32):  # every worker loop once before the baseline
                ping_ok(port)
            checks.check(ping_ok(port), "HTTP/2 ping answers before any attack")
            baseline = server.rss_kib()
            checks.note(f"baseline resident memory {baseline} KiB")
            scale = 10 if args.soak else 1

            def after(name, sampler, peak_margin=64 * 1024, back_margin=16 * 1024):
                peak = sampler.stop()
                checks.check(server.running(), f"{name}: the server is still running", server.log())
                checks.check(ping_ok(port), f"{name}: a new client still gets its ping answered")
                now = hc.settle_rss(server, baseline + back_margin)
                checks.note(f"{name}: memory baseline {baseline} KiB, peak {peak} KiB, "
                            f"after {now} KiB")
                if args.sanitized:
                    checks.note(f"{name}: memory bounds not judged under a sanitizer")
                    return
                checks.check(peak <= baseline + peak_margin, f"{name}: memory stays bounded",
                             f"peak {peak} KiB")
                checks.check(now <= baseline + back_margin, f"{name}: memory comes back",
                             f"{now} KiB")

            # Rapid reset, from eight connections at once.
            sampler = hc.RssSampler(server)
            results = [None] * 8

            def attacker(i):
                results[i] = rapid_reset(port, 5000 * scale)
            threads = [threading.Thread(target=attacker, args=(i,)) for i in range(8)]
            for t in threads:
                t.start()
            served_during = ping_ok(port)
            for t in threads:
                t.join(120)
            checks.check(all(r is not None for r in results), "rapid reset: every attacker finished")
            checks.check(served_during, "rapid reset: others are served during the attack")
            checks.note("rapid reset: streams opened and cancelled per connection: " +
                        ", ".join(f"{r[0]} (ended by the server: {r[1]})" for r in results if r))
            after("rapid reset", sampler)

            # Endless CONTINUATION: large fragments, then empty ones.
            sampler = hc.RssSampler(server)
            field = hpack.Encoder()

            def big_fragment(r, i):
                return field.encode([(f"x-c{i}", "c" * 8000)])
            sent, ended, status = endless_continuation(port, big_fragment, 256 << 20)
            checks.check(ended and sent < (32 << 20),
                         "endless CONTINUATION (8 KB fragments): the server ends the connection",
                         f"{sent} bytes taken, ended {ended}")
            checks.check(status is None, "endless CONTINUATION: the request is never served",
                         f"status {status}")
            sent, ended, status = endless_continuation(port, lambda r, i: b"", 64 << 20)
            checks.check(ended and sent < (32 << 20),
                         "endless CONTINUATION (empty fragments): the server ends the connection",
                         f"{sent} bytes taken, ended {ended}")
            after("endless CONTINUATION", sampler)

            # Oversized header blocks: against the default 1 MB limit, and
            # against an 8 KB limit where a 431 fits in the frame budget.
            sampler = hc.RssSampler(server)
            st, rst, goaway, closed, _ = oversized_block(port, 2 << 20)
            checks.check(st != 200 and (st is not None or rst is not None or goaway is not None
                                        or closed),
                         "a 2 MB header block is refused", f"status {st}, reset {rst}, "
                         f"goaway {goaway}, closed {closed}")
            checks.note(f"2 MB header block: status {st}, reset {rst}, goaway {goaway}, closed {closed}")
            st, rst, goaway, closed, next_status = oversized_block(small_port, 40 * 1024)
            checks.check(st == 431, "a 40 KB header block over an 8 KB limit gets 431",
                         f"status {st}, reset {rst}, goaway {goaway}, closed {closed}")
            checks.check(next_status == 200 or goaway is not None,
                         "the connection stays usable after the 431 (or is ended cleanly)",
                         f"next stream: {next_status}")
            checks.check(ping_ok(small_port), "8 KB server: ping answered after the 431")
            after("oversized header blocks", sampler)

            # A request body far over the server's bound (16 MiB).
            sampler = hc.RssSampler(server)
            before = sampler.start
            sent, status, reset = big_upload(port, 256 << 20)
            checks.check(status == "413" and sent < (64 << 20),
                         "a 256 MiB HTTP/2 body is refused with 413 before the server takes it all",
                         f"{sent} bytes taken, status {status}, reset {reset}")
            checks.note(f"HTTP/2 body over the bound: {sent} bytes taken, status {status}")
            peak = sampler.peak
            if not args.sanitized:
                checks.check(peak <= before + 64 * 1024,
                             "HTTP/2 body over the bound: memory stays bounded",
                             f"before {before} KiB, peak {peak} KiB")
            after("an HTTP/2 body over the bound", sampler)

            # A window of zero: the answers can never be sent.
            sampler = hc.RssSampler(server)
            holders = []
            for _ in range(4):
                holders.append(threading.Thread(target=lambda: holders_results.append(
                    zero_window(port, 50, 15))))
            holders_results = []
            for t in holders:
                t.start()
            time.sleep(1)
            checks.check(ping_ok(port), "window of zero: others are served while answers are stuck")
            for t in holders:
                t.join(60)
            for ended, resets, statuses, took in holders_results:
                checks.check(ended or resets >= 50,
                             "window of zero: the write timeout ends the stuck connection",
                             f"ended {ended}, streams reset {resets}, headers sent {statuses}")
                checks.note(f"window of zero: ended {ended} after {took:.1f} s, "
                            f"{statuses} answers begun, {resets} streams reset")
            after("window of zero", sampler)

            # Slow clients: the read and write timeouts (3 s) must end a
            # request that never completes or an answer that can never be
            # sent, even while the client keeps the connection busy.
            sampler = hc.RssSampler(server)
            ping_tick = lambda r, i: frame(PING, 0, 0, b"still-on")  # noqa: E731
            post = lambda r: frame(HEADERS, END_HEADERS, 1, r.header_block(  # noqa: E731
                request_headers("/matches/1/action", SECRET, "POST",
                                [("content-type", "application/json"), ("content-length", "100")])))
            slow_cases = [
                ("a body one byte a second", b"", post,
                 lambda r, i: frame(DATA, 0, 1, b" ")),
                ("a request that never ends, kept busy with PINGs", b"", post, ping_tick),
                ("a window of zero, kept busy with PINGs", struct.pack(">HI", 0x4, 0),
                 lambda r: frame(HEADERS, END_STREAM | END_HEADERS, 1,
                                 r.header_block(request_headers("/swagger.json", SECRET))),
                 ping_tick),
            ]
            slow_results = {}

            def slow(case):
                name, settings, opening, tick = case
                slow_results[name] = slow_stream(port, settings, opening, tick, 20)
            slow_threads = [threading.Thread(target=slow, args=(c,)) for c in slow_cases]
            slow_threads.append(threading.Thread(target=lambda: slow_results.__setitem__(
                "HTTP/1.1 over TLS, headers one byte a second", (slow_tls_http1(port, 20), False))))
            for t in slow_threads:
                t.start()
            time.sleep(1)
            checks.check(ping_ok(port), "slow HTTP/2 clients: others are served meanwhile")
            for t in slow_threads:
                t.join(60)
            for name, (ended_after, answered) in slow_results.items():
                # 3 s, plus room for the server's coarse deadline sweep.
                checks.check(ended_after is not None and ended_after <= 7 and not answered,
                             f"{name}: cut off by the 3 s timeout",
                             "still open after 20 s" if ended_after is None else
                             f"ended after {ended_after:.1f} s, answered {answered}")
                if ended_after is not None:
                    checks.note(f"{name}: ended after {ended_after:.1f} s")
            after("slow HTTP/2 clients", sampler)

            # A PING flood that reads nothing.
            sampler = hc.RssSampler(server)
            sent, outcome = ping_flood(port, 2_000_000 * scale)
            checks.check(outcome != "all sent",
                         "PING flood: the server stops taking pings it cannot answer",
                         f"{sent} pings taken")
            checks.note(f"PING flood: {sent} pings taken, then {outcome}")
            after("PING flood", sampler)

            # More streams than allowed at once.
            sampler = hc.RssSampler(server)
            answered, resets, goaway = too_many_streams(port, 1000)
            checks.note(f"1000 streams at once: {answered} answered, {resets} reset, "
                        f"goaway {goaway}")
            checks.check(answered <= 1000 and (answered + resets >= 1000 or goaway is not None),
                         "1000 streams at once: each is answered or refused",
                         f"answered {answered}, reset {resets}, goaway {goaway}")
            after("too many streams", sampler)

            # Random frames.
            sampler = hc.RssSampler(server)
            seed = 20261218
            count = 3000 if args.soak else 300
            broke_at = frame_fuzz(port, count, seed)
            checks.check(broke_at is None, f"{count} connections of random frames (seed {seed})",
                         f"not serving after connection {broke_at}")
            after("random frames", sampler)

            # Requests around the token over HTTP/2.
            c = Client(port)
            sids = [c.get("/ping", token=t) for t in (SECRET + "x", "x" + SECRET, SECRET[:-1])]
            sids += [c.get("/matches/abc"), c.get("/nowhere"),
                     c.get("/matches/1/action", method="POST", body=b"{bad"),
                     c.get("/matches/1/action", method="POST", body=hc.ACTIONS,
                           extra=[("content-type", "text/plain")])]
            c.pump(lambda cl: all(cl.responses.get(s, {}).get("ended") for s in sids), timeout=10)
            checks.check(all(c.responses.get(s, {}).get("ended") for s in sids),
                         "token probes are all answered")
            c.close()
        finally:
            code = server.stop()
            if small is not None:
                small.stop()
        checks.check(code == 0, "the server stops cleanly with SIGTERM", f"exit {code}\n{server.log()}")
        everything = b"".join(answers)
        checks.check(SECRET.encode() not in everything, "no answer carries the token")
        checks.check(SECRET not in server.log() and (small is None or SECRET not in small.log()),
                     "no log line carries the token")
    checks.exit()


if __name__ == "__main__":
    main()
