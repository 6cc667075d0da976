#!/bin/bash
# The sanitized runs' last check: the leak checker's own "Unable to get registers" notice passes,
# in either report form, and anything beside it fails. Usage: sanitizer_logs_test.sh SanitizerLogs.cmake
set -u
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() { # expected-exit-code description, with the folder's files already written
  cmake -DDIR="$dir" -DMODE=check -P "$script" >"$dir.out" 2>&1
  local rc=$?
  if [ $(( rc != 0 )) -ne "$1" ]; then
    echo "FAIL: $2 (exit $rc)"; cat "$dir.out"; fail=1
  fi
  rm -f "$dir.out"
}
check 0 "an empty folder"
printf '==22063==Unable to get registers from thread 22058.\n' >"$dir/a.asan.22063"
printf '==engine_finishing_tests==23665==Unable to get registers from thread 23660.\n' \
  >"$dir/engine_finishing_tests.asan.engine_finishing_tests.23660"
check 0 "reports holding only the leak checker's notice"
printf '==Recorder==5==Unable to get registers from thread 6.\n==Recorder==5==ERROR: LeakSanitizer: detected memory leaks\n' \
  >"$dir/t.asan.Recorder.5"
check 1 "a leak after the notice"
rm -f "$dir"/*
printf '==Recorder==7==WARNING: ThreadSanitizer: data race (pid=7)\n' >"$dir/t.tsan.Recorder.7"
check 1 "a race report"
exit $fail
