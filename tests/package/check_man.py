#!/usr/bin/env python3
"""Checks the manual page against the program's --help text.

The page must render without any groff warning and be indexable by lexgrog.
Its OPTIONS section must document the same options as --help, in the same
order, each taking a value exactly when --help shows "=", with the same
default ("Default: X." in the page, "(default: X)" in the help) and the same
environment variable ("Environment variable: NAME." / "[$NAME]"). Its
ENVIRONMENT section must list the help's variables plus TAVRIX30_TOKEN, and
name the example token of this build.
"""

import argparse
import os
import re
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


class Option:
    def __init__(self, name, takes_value, text):
        self.name = name
        self.takes_value = takes_value
        self.text = text

    def default(self, pattern):
        m = re.search(pattern, self.text)
        return m.group(1) if m else None


def help_options(binary):
    env = {k: v for k, v in os.environ.items()
           if k not in ("HOST", "PORT", "TAVRIX30_TOKEN") and not k.startswith("TLS_")}
    result = subprocess.run([binary, "--help"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, env=env, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{binary} --help exited with {result.returncode}: {result.stderr}")
    options = []
    for line in result.stdout.splitlines():
        # "      --port=    text" or "  -h, --help    text"; wrapped text
        # continues further right, at the description column.
        m = re.match(r"^ {1,8}(?:-\w, )?--([a-z0-9-]+)(=?)(?: {2,}(.*))?$", line)
        if m:
            options.append(Option(m.group(1), m.group(2) == "=", m.group(3) or ""))
        elif options and re.match(r"^ {9,}\S", line):
            options[-1].text += " " + line.strip()
    if not options:
        sys.exit(f"no options found in the help text:\n{result.stdout}")
    return options


def render(page):
    """The page as plain text: wide lines, no hyphenation, no bold or
    underline, so that every option entry and sentence stays whole."""
    result = subprocess.run(
        ["groff", "-man", "-Tutf8", "-ww", "-rLL=300n", "-rHY=0", "-P-cbou", page],
        capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"groff failed on {page}: {result.stderr}")
    # Minus and hyphen may come out as typographic characters.
    return result.stdout.replace("\u2212", "-").replace("\u2010", "-")


def sections(text):
    """Section title -> list of lines, for the unindented titles of a rendered page."""
    out = {}
    current = None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            current = line
            out[current] = []
        elif current:
            out[current].append(line)
    return out


def tagged_entries(lines):
    """(tag, body text) of each tagged paragraph: a tag at indent 7, then its
    body at a deeper indent."""
    entries = []
    body = None
    for line in lines:
        if re.match(r"^ {7}\S", line):
            # A tag narrower than the body's indent shares its line with the body.
            tag, _, rest = line.strip().partition("  ")
            entries.append([tag, rest])
            body = entries[-1]
        elif body is not None and (not line.strip() or re.match(r"^ {8,}\S", line)):
            body[1] += " " + line.strip()
        else:
            body = None
    return [(tag, re.sub(r"\s+", " ", text).strip()) for tag, text in entries]


def man_options(option_lines):
    options = []
    for tag, text in tagged_entries(option_lines):
        m = re.match(r"^(?:-\w, )?--([a-z0-9-]+)(=\S+)?$", tag)
        if m:
            options.append(Option(m.group(1), m.group(2) is not None, text))
    return options


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--man-page", required=True)
    parser.add_argument("--example-token", required=True)
    args = parser.parse_args()

    warnings = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", args.man_page],
                              capture_output=True, text=True)
    if warnings.returncode != 0 or warnings.stderr:
        fail(f"groff warns about the page:\n{warnings.stderr}")
    lexgrog = subprocess.run(["lexgrog", args.man_page], capture_output=True, text=True)
    if lexgrog.returncode != 0 or "tavrix-server - " not in lexgrog.stdout:
        fail(f"lexgrog cannot read the NAME section: {lexgrog.stdout}{lexgrog.stderr}")

    page = sections(render(args.man_page))
    for title in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "SIGNALS",
                  "EXIT STATUS", "ENDPOINTS", "FILES", "EXAMPLES"):
        if title not in page:
            fail(f"the page has no {title} section")
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")

    from_help = help_options(args.binary)
    from_man = man_options(page["OPTIONS"])
    help_names = [o.name for o in from_help]
    man_names = [o.name for o in from_man]
    for name in help_names:
        if name not in man_names:
            fail(f"--{name} is in --help but not in the manual page")
    for name in man_names:
        if name not in help_names:
            fail(f"--{name} is in the manual page but not in --help")
    if not failures and help_names != man_names:
        fail(f"option order differs:\n  help: {help_names}\n  man:  {man_names}")

    man_by_name = {o.name: o for o in from_man}
    for h in from_help:
        m = man_by_name.get(h.name)
        if m is None:
            continue
        if h.takes_value != m.takes_value:
            fail(f"--{h.name}: takes a value in --help: {h.takes_value}, in the page: "
                 f"{m.takes_value}")
        want = h.default(r"\(default: (.*?)\)")
        got = m.default(r"Default: (\S+?)\.(?:\s|$)")
        if want != got:
            fail(f"--{h.name}: default {want!r} in --help, {got!r} in the page")
        want = h.default(r"\[\$(\w+)\]")
        got = m.default(r"Environment variable: (\w+)\.")
        if want != got:
            fail(f"--{h.name}: environment variable {want!r} in --help, {got!r} in the page")

    # Tags that look like variable names; the section may hold prose as well.
    environment = {tag: text for tag, text in tagged_entries(page["ENVIRONMENT"])
                   if re.match(r"^[A-Z][A-Z0-9_]*$", tag)}
    want_vars = {h.default(r"\[\$(\w+)\]") for h in from_help} - {None}
    want_vars.add("TAVRIX30_TOKEN")
    if set(environment) != want_vars:
        fail(f"ENVIRONMENT lists {sorted(environment)}, want {sorted(want_vars)}")
    if args.example_token not in environment.get("TAVRIX30_TOKEN", ""):
        fail(f"TAVRIX30_TOKEN does not name the example token {args.example_token!r}")

    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print(f"manual page and --help agree on {len(help_names)} options")


if __name__ == "__main__":
    main()
