#!/usr/bin/python3
"""Load run against the real binary on loopback: wrk over HTTP/1.1 and
h2load over HTTP/2 (TLS) at the same time, mixing all four operations from
hundreds of connections. Every answer must be the one the request deserved
(no socket errors, no unexpected status), and resident memory must stay
flat across the run; start, peak and end are reported.

The default run is short; --soak (or TAVRIX_HOSTILE_SOAK=1) runs 60 s."""

import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_common as hc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, env=None, timeout=300):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       env=env, timeout=timeout)
    return p.returncode, p.stdout + p.stderr


def h2load_counts(out):
    """(done, succeeded, failed, errored, timeout, 2xx, 3xx, 4xx, 5xx) from
    h2load's report, or None."""
    m = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, "
                  r"(\d+) failed, (\d+) errored, (\d+) timeout", out)
    s = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    if not m or not s:
        return None
    return {"done": int(m.group(3)), "succeeded": int(m.group(4)), "failed": int(m.group(5)),
            "errored": int(m.group(6)), "timeout": int(m.group(7)), "2xx": int(s.group(1)),
            "3xx": int(s.group(2)), "4xx": int(s.group(3)), "5xx": int(s.group(4))}


def main():
    args = hc.arguments(__doc__)
    checks = hc.Checks()
    seconds = 60 if args.soak else 12
    for tool in ("/usr/bin/wrk", "/usr/bin/h2load"):
        if not os.access(tool, os.X_OK):
            checks.check(False, f"{tool} is installed (Debian packages wrk, nghttp2-client)")
            checks.exit()
    with hc.temp_folder() as folder:
        crt, key = hc.make_certificate(folder)
        body = os.path.join(folder, "actions.json")
        with open(body, "wb") as f:
            f.write(hc.ACTIONS)
        server = hc.Server(args.server, ["--scheme=http", "--scheme=https", "--port=0",
                                         "--tls-port=0", "--tls-certificate=" + crt,
                                         "--tls-key=" + key])
        try:
            _, port = server.address("http")
            _, tls_port = server.address("https")
            base = f"http://127.0.0.1:{port}"
            tls = f"https://127.0.0.1:{tls_port}"
            auth = "authorization: " + hc.EXAMPLE_TOKEN
            # Warm every worker loop with both protocols before the baseline.
            run(["/usr/bin/wrk", "-t2", "-c32", "-d1s", "-s", os.path.join(HERE, "load.lua"),
                 base])
            run(["/usr/bin/h2load", "-n200", "-c16", "--npn-list=h2", "-H", auth, tls + "/ping"])
            time.sleep(0.5)
            start = server.rss_kib()
            sampler = hc.RssSampler(server)
            t0 = time.monotonic()
            results = {}

            def wrk():
                results["wrk"] = run(["/usr/bin/wrk", "-t4", "-c256", f"-d{seconds}s",
                                      "--timeout", "10s", "-s", os.path.join(HERE, "load.lua"),
                                      base], timeout=seconds + 120)

            def h2_get():
                results["h2 get"] = run(["/usr/bin/h2load", f"-D{seconds}", "-t2", "-c64", "-m8",
                                         "--npn-list=h2", "-H", auth, tls + "/ping",
                                         tls + "/matches", tls + "/matches/1"],
                                        timeout=seconds + 120)

            def h2_post():
                results["h2 post"] = run(["/usr/bin/h2load", f"-D{seconds}", "-t1", "-c16", "-m4",
                                          "--npn-list=h2", "-H", auth, "-H",
                                          "content-type: application/json", "-d", body,
                                          tls + "/matches/1/action"], timeout=seconds + 120)

            threads = [threading.Thread(target=f) for f in (wrk, h2_get, h2_post)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            t1 = time.monotonic()
            time.sleep(1)  # the clients have closed their connections
            peak = sampler.stop()
            end = hc.settle_rss(server, start + 16 * 1024, seconds=5)

            # HTTP/1.1 through wrk: every answer checked by load.lua.
            code, out = results["wrk"]
            m = re.search(r"RESULT requests=(\d+) good=(\d+) bad=(\d+) connect=(\d+) read=(\d+) "
                          r"write=(\d+) status=(\d+) timeout=(\d+)", out)
            if checks.check(code == 0 and m is not None, "wrk ran and reported", out[-2000:]):
                req, good, bad, conn_e, read_e, write_e, status_e, timeout_e = map(int, m.groups())
                checks.note(f"wrk (HTTP/1.1, 256 connections, {seconds} s): {req} requests, "
                            f"{good} checked good")
                checks.check(req > 0 and bad == 0 and status_e == 0,
                             "HTTP/1.1: every answer was the one deserved",
                             f"{bad} unexpected answers, {status_e} statuses >= 400; " +
                             (re.search(r"FIRST_BAD (.*)", out) or [None, ""])[1])
                checks.check(conn_e + read_e + write_e + timeout_e == 0,
                             "HTTP/1.1: no socket errors",
                             f"connect {conn_e}, read {read_e}, write {write_e}, "
                             f"timeout {timeout_e}")
            # HTTP/2 through h2load.
            for name in ("h2 get", "h2 post"):
                code, out = results[name]
                c = h2load_counts(out)
                if checks.check(c is not None, f"h2load ({name}) ran and reported", out[-2000:]):
                    checks.note(f"h2load ({name}): {c['done']} done, {c['succeeded']} succeeded, "
                                f"2xx {c['2xx']}, 4xx {c['4xx']}, 5xx {c['5xx']}")
                    checks.check(c["done"] > 0 and c["failed"] == 0 and c["errored"] == 0 and
                                 c["timeout"] == 0, f"HTTP/2 ({name}): no failed requests",
                                 str(c))
                    checks.check(c["2xx"] == c["done"] and c["3xx"] + c["4xx"] + c["5xx"] == 0,
                                 f"HTTP/2 ({name}): every answer was 2xx", str(c))

            # Memory: flat across the run.
            run_samples = [(t, v) for t, v in sampler.samples if t0 <= t <= t1]
            span = t1 - t0
            early = [v for t, v in run_samples if t0 + 0.1 * span <= t <= t0 + 0.3 * span]
            late = [v for t, v in run_samples if t >= t0 + 0.7 * span]
            early_max = max(early) if early else -1
            late_max = max(late) if late else -1
            checks.note(f"resident memory: start {start} KiB, peak {peak} KiB, end {end} KiB "
                        f"(early in the run {early_max} KiB, late in the run {late_max} KiB)")
            if args.sanitized:
                checks.note("memory bounds not judged under a sanitizer")
            else:
                checks.check(bool(early) and bool(late) and late_max <= early_max + 8 * 1024,
                             "resident memory is flat across the run",
                             f"early {early_max} KiB, late {late_max} KiB")
                checks.check(end <= start + 16 * 1024, "resident memory comes back after the run",
                             f"start {start} KiB, end {end} KiB")
            checks.check(server.running(), "the server survived the run", server.log())
            r_code, r_out = run(["/usr/bin/curl", "-s", "-H", "Authorization: " + hc.EXAMPLE_TOKEN,
                                 base + "/ping"])
            checks.check(r_out.encode() == hc.PING_BODY, "the server answers a ping after the run",
                         r_out)
        finally:
            code = server.stop()
        checks.check(code == 0, "the server stops cleanly with SIGTERM", f"exit {code}")
        errors = [line for line in server.log().splitlines() if "error" in line.lower()]
        checks.check(not errors, "no errors in the server's log during the run",
                     "\n".join(errors[:10]))
    checks.exit()


if __name__ == "__main__":
    main()
