#!/usr/bin/env python3
"""Builds the Debian package of a build folder with cpack and checks it.

Checked: the file name, the control fields, the exact list of installed files
with their modes and owners, the Depends field against the packages that ship
the shared libraries the binary really needs (its NEEDED entries resolved by
ldd and mapped to packages by dpkg -S), the compressed manual page (the
build's page, compressed without name and time stamp), that the packaged
binary is stripped, runs and prints its help text, and that apt can resolve
the package's dependencies on this machine.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

BINARY = "./usr/bin/tavrix-server"
MAN_PAGE = "./usr/share/man/man1/tavrix-server.1.gz"
# Every regular file of the package, with its mode; directories are not listed.
EXPECTED_FILES = {
    BINARY: "-rwxr-xr-x",
    MAN_PAGE: "-rw-r--r--",
}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run(args, **kwargs):
    """Runs a command that must succeed and returns its standard output."""
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed with status {result.returncode}:\n"
                 f"{result.stdout}\n{result.stderr}")
    return result.stdout


def needed_libraries(binary):
    """The NEEDED entries of the binary's dynamic section."""
    out = run(["objdump", "-p", binary])
    return re.findall(r"^\s*NEEDED\s+(\S+)\s*$", out, re.MULTILINE)


def resolved_paths(binary):
    """Maps each shared library name that ldd resolves to its path."""
    paths = {}
    for line in run(["ldd", binary]).splitlines():
        line = line.strip()
        m = re.match(r"(\S+) => (/\S+)", line)
        if m:
            paths[m.group(1)] = m.group(2)
            continue
        m = re.match(r"(/\S+) \(0x", line)
        if m:  # the dynamic loader is listed by path only
            paths[os.path.basename(m.group(1))] = m.group(1)
    return paths


def owning_package(path):
    """The package that ships `path`, trying the names under which a merged
    /usr system may have registered it."""
    candidates = []
    for p in (path, os.path.realpath(path)):
        candidates.append(p)
        candidates.append(p[len("/usr"):] if p.startswith("/usr/") else "/usr" + p)
    for candidate in candidates:
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            # "libssl3:amd64: /usr/lib/x86_64-linux-gnu/libssl.so.3"
            package = result.stdout.splitlines()[0].split(": ")[0]
            return package.split(",")[0].strip().split(":")[0]
    return None


def depends_names(field):
    """Package names of a Depends field (first choice of each alternative)."""
    names = {}
    for entry in field.split(","):
        entry = entry.split("|")[0].strip()
        if not entry:
            continue
        m = re.match(r"([a-z0-9][a-z0-9.+-]*)(?::\S+)?\s*(\(.*\))?$", entry)
        if not m:
            fail(f"malformed Depends entry {entry!r}")
            continue
        names[m.group(1)] = m.group(2) or ""
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--man-page", required=True, help="the build's uncompressed page")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    out_dir = tempfile.mkdtemp(prefix="tavrix-deb-")
    try:
        run([args.cpack, "-G", "DEB", "--config",
             os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", out_dir])
        debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
        if len(debs) != 1:
            sys.exit(f"expected one .deb in {out_dir}, found {debs}")
        deb = os.path.join(out_dir, debs[0])
        check_package(deb, args, out_dir)
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)

    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("package checks passed")


def check_package(deb, args, out_dir):
    arch = run(["dpkg", "--print-architecture"]).strip()
    want_name = f"tavrix-server_{args.version}_{arch}.deb"
    if os.path.basename(deb) != want_name:
        fail(f"package file is {os.path.basename(deb)}, want {want_name}")

    fields = {}
    for name in ("Package", "Version", "Architecture", "Maintainer", "Section",
                 "Description", "Depends", "Homepage"):
        fields[name] = run(["dpkg-deb", "--field", deb, name]).strip()
    for name, want in (("Package", "tavrix-server"), ("Version", args.version),
                       ("Architecture", arch)):
        if fields[name] != want:
            fail(f"{name} is {fields[name]!r}, want {want!r}")
    for name in ("Maintainer", "Section", "Description"):
        if not fields[name]:
            fail(f"{name} is empty")
    if fields["Homepage"]:
        fail(f"unexpected Homepage {fields['Homepage']!r}")

    # File list: exactly the expected regular files, owned by root.
    files = {}
    for line in run(["dpkg-deb", "--contents", deb]).splitlines():
        parts = line.split()
        mode, owner, path = parts[0], parts[1], parts[-1]
        if mode.startswith("d"):
            continue
        files[path] = mode
        if owner != "root/root":
            fail(f"{path} is owned by {owner}")
    for path, mode in EXPECTED_FILES.items():
        if path not in files:
            fail(f"{path} is missing from the package")
        elif files[path] != mode:
            fail(f"{path} has mode {files[path]}, want {mode}")
    for path in sorted(set(files) - set(EXPECTED_FILES)):
        fail(f"unexpected file {path} in the package")
    if failures:
        return

    root = os.path.join(out_dir, "root")
    run(["dpkg-deb", "--extract", deb, root])
    packaged_binary = os.path.join(root, BINARY)

    # Depends: one entry per package shipping a library the binary needs.
    needed = needed_libraries(packaged_binary)
    paths = resolved_paths(packaged_binary)
    expected = set()
    for soname in needed:
        if soname not in paths:
            fail(f"ldd does not resolve {soname}")
            continue
        package = owning_package(paths[soname])
        if package is None:
            fail(f"no installed package ships {paths[soname]}")
        else:
            expected.add(package)
    actual = depends_names(fields["Depends"])
    print(f"NEEDED: {' '.join(needed)}")
    print(f"expected packages: {' '.join(sorted(expected))}")
    print(f"Depends: {fields['Depends']}")
    if "libc6" not in expected:
        fail("the binary's libraries do not include the C library's package libc6")
    for package in sorted(expected - set(actual)):
        fail(f"Depends lacks {package}")
    for package in sorted(set(actual) - expected):
        fail(f"Depends names {package}, which ships no library the binary needs")
    if "libc6" in actual and ">=" not in actual["libc6"]:
        fail(f"libc6 has no minimum version ({actual['libc6']!r}): not computed by dpkg-shlibdeps")

    # The manual page: the build's page, compressed as Debian does (gzip -n:
    # no file name, time stamp 0).
    with open(os.path.join(root, MAN_PAGE), "rb") as f:
        compressed = f.read()
    if compressed[3] & 0x08:
        fail("the compressed manual page holds a file name")
    if compressed[4:8] != b"\0\0\0\0":
        fail("the compressed manual page holds a time stamp")
    with open(args.man_page, "rb") as f:
        if gzip.decompress(compressed) != f.read():
            fail(f"the packaged manual page differs from {args.man_page}")

    # The packaged (stripped) binary runs.
    result = subprocess.run([packaged_binary, "--help"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    if result.returncode != 0 or not result.stdout.startswith("Usage:\n  tavrix-server [OPTIONS]\n"):
        fail(f"packaged binary --help: status {result.returncode}, output {result.stdout[:200]!r}"
             f" {result.stderr[:200]!r}")
    # Debian ships binaries stripped of symbols and debugging information.
    section_table = run(["readelf", "--section-headers", "--wide", packaged_binary])
    for section in (".symtab", ".debug_info"):
        if re.search(r"\s" + re.escape(section) + r"\s", section_table):
            fail(f"the packaged binary still has its {section} section: not stripped")

    # The dependencies resolve on this machine, as `apt-get install ./x.deb` does.
    apt_get = shutil.which("apt-get")
    if apt_get:
        result = subprocess.run([apt_get, "install", "--simulate", "--no-install-recommends",
                                 "-q", "-y", os.path.abspath(deb)],
                                capture_output=True, text=True)
        resolved = re.search(r"^Inst tavrix-server |tavrix-server is already the newest",
                             result.stdout, re.MULTILINE)
        if result.returncode != 0 or not resolved:
            fail(f"apt-get install --simulate failed:\n{result.stdout}\n{result.stderr}")


if __name__ == "__main__":
    main()
