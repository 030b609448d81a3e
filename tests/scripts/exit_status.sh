#!/bin/sh
# Runs the command of a ctest entry that passes by an output pattern (ctest
# then ignores the exit status): the output passes through unchanged, and a
# status other than the expected one adds the line the entry's
# FAIL_REGULAR_EXPRESSION catches. Usage: exit_status.sh EXPECTED COMMAND...
expected=$1
shift
"$@"
status=$?
if [ "$status" -ne "$expected" ]; then
  echo "exit status $status, expected $expected"
  exit 1
fi
