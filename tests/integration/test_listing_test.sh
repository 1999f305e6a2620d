#!/usr/bin/env bash
# CTest lists the cases of every test program before it runs them. On a machine busy with other
# builds that listing must neither run out of time nor wait for a desktop, and a listing that does
# fail must still fail the run, saying why. Takes the build folder of the tests.
set -uo pipefail

build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every listing has a limit a loaded machine meets (a debug test program can take seconds to start).
readonly least_seconds=120
mapfile -t listings < <(find "$build" -name '*_include.cmake' -path '*tests*')
((${#listings[@]})) || fail "no test listing found in $build"
for file in "${listings[@]}"; do
  limit=$(sed -n 's/.*TEST_DISCOVERY_TIMEOUT \[==\[\([0-9.]*\)\]==\].*/\1/p' "$file")
  if [[ -z $limit ]] || ((${limit%.*} < least_seconds)); then
    fail "$(basename "$file") gives its listing ${limit:-no} s, less than $least_seconds s"
  fi
done

# The window tests' wrapper lists without an X server or a bus of its own.
display=$(env -u DISPLAY "$here/e2e/with-x-session" sh -c 'printf "%s" "${DISPLAY-none}"' sh --gtest_list_tests)
[[ $display == none ]] || fail "the window tests' listing waits for an X session (DISPLAY=$display)"

# A listing that runs out of time fails CTest, with the reason in its output.
cat >"$work/slow-program" <<'PROGRAM'
#!/bin/sh
sleep 5
PROGRAM
chmod +x "$work/slow-program"
echo 'message("${CMAKE_ROOT}")' >"$work/root.cmake"
cmake_root=$(cmake -P "$work/root.cmake" 2>&1)
cat >"$work/CTestTestfile.cmake" <<TESTFILE
include("$cmake_root/Modules/GoogleTestAddTests.cmake")
gtest_discover_tests_impl(
  TEST_EXECUTABLE [==[$work/slow-program]==]
  TEST_EXECUTOR [==[]==]
  TEST_WORKING_DIR [==[$work]==]
  TEST_EXTRA_ARGS [==[]==]
  TEST_PROPERTIES [==[]==]
  TEST_PREFIX [==[]==]
  TEST_SUFFIX [==[]==]
  TEST_FILTER [==[]==]
  NO_PRETTY_TYPES [==[FALSE]==]
  NO_PRETTY_VALUES [==[FALSE]==]
  TEST_LIST [==[slow_TESTS]==]
  CTEST_FILE [==[$work/slow_tests.cmake]==]
  TEST_DISCOVERY_TIMEOUT [==[1]==]
  TEST_XML_OUTPUT_DIR [==[]==]
)
TESTFILE
output=$(cd "$work" && ctest 2>&1)
status=$?
((status != 0)) || fail "CTest passed although a listing ran out of time"
grep -q "Process terminated due to timeout" <<<"$output" || fail "CTest did not say why the listing failed: $output"

((failures == 0)) && echo "every test listing has its limit and fails the run when it fails"
exit $((failures > 0))
