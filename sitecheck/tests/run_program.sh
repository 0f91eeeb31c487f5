#!/usr/bin/env bash
# Runs the built checker (under Wine for the Windows build) on a site
# folder and compares its exit status and its output with what is expected.
# Usage: run_program.sh STATUS EXPECTED_OUTPUT_FILE SITE_DIR PROGRAM [WRAPPER...]
# Windows writes "\r\n" at line ends: they are read as "\n".
set -uo pipefail
want_status=$1 want_file=$2 site=$3
shift 3
got=$("$@" "$site" | tr -d '\r')
status=${PIPESTATUS[0]}
want=$(cat "$want_file")
fail=0
if [ "$status" != "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  fail=1
fi
if [ "$got" != "$want" ]; then
  echo "output differs from $want_file:"
  diff <(echo "$want") <(echo "$got")
  fail=1
fi
exit $fail
