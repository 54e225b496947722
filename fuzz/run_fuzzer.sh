#!/bin/sh
# Runs one libFuzzer target for CTest.
#
#   run_fuzzer.sh fuzz   FUZZER SEED_DIR FINDINGS_DIR SECONDS [DICT]
#     Fuzzes a temporary copy of SEED_DIR for SECONDS seconds; a crash, leak,
#     sanitizer report, timeout or out-of-memory fails the run and leaves the
#     input in FINDINGS_DIR (copy it to fuzz/regressions/<name>/ once fixed).
#   run_fuzzer.sh replay FUZZER DIR...
#     Runs every file of the DIRs once; any failure fails the run.
set -eu

mode=$1
fuzzer=$2
shift 2

case $mode in
  fuzz)
    seeds=$1
    findings=$2
    seconds=$3
    dict=${4:-}
    work=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-fuzz.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cp -R "$seeds"/. "$work"/
    mkdir -p "$findings"
    set -- -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings"/ "$work"
    if [ -n "$dict" ]; then
      set -- -dict="$dict" "$@"
    fi
    exec "$fuzzer" "$@"
    ;;
  replay)
    files=$(mktemp "${TMPDIR:-/tmp}/tavrix-replay.XXXXXX")
    trap 'rm -f "$files"' EXIT
    for dir in "$@"; do
      [ -d "$dir" ] && find "$dir" -type f ! -name '.*' -print >>"$files"
    done
    if [ ! -s "$files" ]; then
      echo "no inputs to replay in: $*" >&2
      exit 1
    fi
    # libFuzzer runs each file argument once and stops at the first failure.
    status=0
    while IFS= read -r input; do
      "$fuzzer" -rss_limit_mb=2048 -timeout=10 "$input" >/dev/null 2>"$files.log" || {
        echo "FAILED: $input" >&2
        cat "$files.log" >&2
        status=1
      }
    done <"$files"
    rm -f "$files.log"
    exit $status
    ;;
  *)
    echo "usage: $0 fuzz FUZZER SEED_DIR FINDINGS_DIR SECONDS [DICT] | replay FUZZER DIR..." >&2
    exit 2
    ;;
esac
