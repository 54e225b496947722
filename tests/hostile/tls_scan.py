#!/usr/bin/python3
"""An independent TLS scan of the HTTPS listener with Debian's testssl.sh:
one server with an RSA certificate and one with a P-256 certificate, both
scanned at once for protocols, ciphers per protocol, the server's cipher
order, forward secrecy and the known vulnerabilities. The findings are read
from testssl's JSON file and must show TLS 1.2 and 1.3 only, only the
configured suites for TLS 1.2 in the configured order, forward secrecy
everywhere, the P-256 group only and no vulnerability. Every expected
finding must be present: a check testssl could not run is a failure, not a
pass. The summary goes to standard output and to --out."""

import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_common as hc  # noqa: E402

TESTSSL = "/usr/bin/testssl"
# The configured TLS 1.2 suites, in the server's order, by key type.
SUITES = {
    "rsa": [("xc030", "ECDHE-RSA-AES256-GCM-SHA384"), ("xc02f", "ECDHE-RSA-AES128-GCM-SHA256"),
            ("xcca8", "ECDHE-RSA-CHACHA20-POLY1305")],
    "ec": [("xc02c", "ECDHE-ECDSA-AES256-GCM-SHA384"), ("xc02b", "ECDHE-ECDSA-AES128-GCM-SHA256"),
           ("xcca9", "ECDHE-ECDSA-CHACHA20-POLY1305")],
}
TLS13_SUITES = {"x1301", "x1302", "x1303"}
NOT_OFFERED = ["SSLv2", "SSLv3", "TLS1", "TLS1_1"]
VULNERABILITIES = ["heartbleed", "CCS", "ticketbleed", "ROBOT", "secure_renego",
                   "secure_client_renego", "CRIME_TLS", "BREACH", "POODLE_SSL", "fallback_SCSV",
                   "SWEET32", "FREAK", "DROWN", "LOGJAM", "BEAST", "LUCKY13", "RC4"]
# Findings that only describe the scan or the host.
INFORMATIONAL = {"service", "pre_128cipher", "NPN", "ALPN", "ALPN_HTTP2", "scanTime",
                 "DROWN_hint", "PFS_ciphers", "cipherorder_TLSv1_2", "cipherorder_TLSv1_3",
                 "protocol_negotiated", "cipher_negotiated", "TLS1", "TLS1_1"}


def scan(port, json_path, log_path):
    cmd = [TESTSSL, "--quiet", "--color", "0", "--warnings", "off", "--nodns", "none",
           "--connect-timeout", "10", "--openssl-timeout", "10",
           "-p", "-E", "-P", "-f", "-U", "--jsonfile", json_path, f"127.0.0.1:{port}"]
    with open(log_path, "w") as log:
        try:
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               timeout=240, cwd=os.path.dirname(json_path))
            return p.returncode
        except subprocess.TimeoutExpired:
            return None


def judge(checks, kind, findings, summary):
    by_id = {}
    for f in findings:
        by_id.setdefault(f["id"], []).append(f)

    def one(fid):
        items = by_id.get(fid)
        return items[0] if items else None

    def finding(fid):
        f = one(fid)
        return f["finding"] if f else None

    label = f"{kind} certificate"
    summary.append(f"== {label}")
    for fid in NOT_OFFERED:
        checks.check(finding(fid) is not None and finding(fid).startswith("not offered"),
                     f"{label}: {fid} not offered", str(finding(fid)))
    checks.check(finding("TLS1_2") == "offered", f"{label}: TLS 1.2 offered", str(finding("TLS1_2")))
    checks.check(str(finding("TLS1_3")).startswith("offered"), f"{label}: TLS 1.3 offered",
                 str(finding("TLS1_3")))
    for fid in ["SSLv2", "SSLv3", "TLS1", "TLS1_1", "TLS1_2", "TLS1_3"]:
        summary.append(f"{fid}: {finding(fid)}")

    tls12 = sorted(f["id"].split("_")[-1] for f in findings if f["id"].startswith("cipher-tls1_2_"))
    tls13 = sorted(f["id"].split("_")[-1] for f in findings if f["id"].startswith("cipher-tls1_3_"))
    older = [f["id"] for f in findings if f["id"].startswith(("cipher-ssl", "cipher-tls1_", "cipher_x"))
             and not f["id"].startswith(("cipher-tls1_2_", "cipher-tls1_3_"))]
    want12 = sorted(code for code, _ in SUITES[kind])
    checks.check(tls12 == want12, f"{label}: TLS 1.2 suites are exactly the configured ones",
                 f"got {tls12}, want {want12}")
    checks.check(set(tls13) <= TLS13_SUITES and tls13, f"{label}: TLS 1.3 suites are standard AEADs",
                 str(tls13))
    checks.check(not older, f"{label}: no suites of older protocols", str(older))
    order = finding("cipherorder_TLSv1_2")
    want_order = " ".join(name for _, name in SUITES[kind])
    checks.check(order is not None and order.strip() == want_order,
                 f"{label}: the server's TLS 1.2 order is the configured one",
                 f"got {order!r}, want {want_order!r}")
    checks.check(finding("cipher_order") == "server", f"{label}: the server's order decides",
                 str(finding("cipher_order")))
    summary.append(f"TLS 1.2 suites: {order}")
    summary.append(f"TLS 1.3 suites: {finding('cipherorder_TLSv1_3')}")

    pfs = one("PFS")
    checks.check(pfs is not None and pfs["finding"] == "offered" and pfs["severity"] == "OK",
                 f"{label}: forward secrecy offered", str(pfs))
    pfs_ciphers = str(finding("PFS_ciphers")).split()
    every = [name for _, name in SUITES[kind]]
    checks.check(all(n in pfs_ciphers for n in every),
                 f"{label}: every TLS 1.2 suite has forward secrecy", str(pfs_ciphers))
    checks.check(finding("PFS_ECDHE_curves") == "prime256v1", f"{label}: only the P-256 group",
                 str(finding("PFS_ECDHE_curves")))
    summary.append(f"forward secrecy: {finding('PFS')}; groups: {finding('PFS_ECDHE_curves')}")

    for fid in VULNERABILITIES:
        f = one(fid)
        ok = f is not None and f["severity"] in ("OK", "INFO")
        checks.check(ok, f"{label}: {fid} not vulnerable",
                     "not tested" if f is None else f"{f['severity']}: {f['finding']}")
        summary.append(f"{fid}: {f['severity'] + ' ' + f['finding'] if f else 'NOT TESTED'}")
    bad = [f for f in findings
           if f["severity"] not in ("OK", "INFO") and f["id"] not in INFORMATIONAL]
    checks.check(not bad, f"{label}: no finding worse than OK or INFO",
                 "; ".join(f"{f['id']} {f['severity']}: {f['finding']}" for f in bad))
    problems = [f for f in findings if f["id"] in ("scanProblem", "engine_problem")
                or f["severity"] in ("WARN", "FATAL")]
    checks.check(not problems, f"{label}: the scan ran without problems",
                 "; ".join(f"{f['id']}: {f['finding']}" for f in problems))


def main():
    args = hc.arguments(__doc__)
    checks = hc.Checks()
    if not os.access(TESTSSL, os.X_OK):
        checks.check(False, "testssl.sh is installed (Debian package testssl.sh)")
        checks.exit()
    out = args.out or os.getcwd()
    os.makedirs(out, exist_ok=True)
    summary = []
    with hc.temp_folder() as folder:
        servers, ports = {}, {}
        try:
            for kind in ("rsa", "ec"):
                crt, key = hc.make_certificate(folder, kind)
                servers[kind] = hc.Server(args.server, ["--scheme=https", "--tls-port=0",
                                                        "--tls-certificate=" + crt,
                                                        "--tls-key=" + key])
                ports[kind] = servers[kind].address("https")[1]
            codes = {}

            def run(kind):
                codes[kind] = scan(ports[kind], os.path.join(folder, f"{kind}.json"),
                                   os.path.join(out, f"tls_scan_{kind}.log"))
            threads = [threading.Thread(target=run, args=(k,)) for k in servers]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for kind in servers:
                path = os.path.join(folder, f"{kind}.json")
                finished = codes.get(kind) is not None and os.path.exists(path)
                if not checks.check(finished, f"{kind} certificate: testssl finished in time",
                                    f"exit {codes.get(kind)}"):
                    continue
                with open(path) as f:
                    findings = json.load(f)
                judge(checks, kind, findings, summary)
                with open(os.path.join(out, f"tls_scan_{kind}.json"), "w") as f:
                    json.dump(findings, f, indent=1)
            for kind, s in servers.items():
                checks.check(s.running(), f"{kind} server: still running after the scan", s.log())
        finally:
            for kind, s in servers.items():
                code = s.stop()
                checks.check(code == 0, f"{kind} server: stops cleanly with SIGTERM", f"exit {code}")
    text = "\n".join(summary) + "\n"
    with open(os.path.join(out, "tls_scan_summary.txt"), "w") as f:
        f.write(text)
    print("---- scan summary ----\n" + text, end="")
    checks.exit()


if __name__ == "__main__":
    main()
