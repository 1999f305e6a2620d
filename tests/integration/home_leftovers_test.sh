#!/usr/bin/env bash
# The test run's check of the home, against homes made up for it: what the tests' own places gain
# fails the run, what anything else adds at the top of the home is only named.
set -uo pipefail

check="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/home-leftovers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# One case: a home with .cache/vorn-tests, .local/share and .config already there (or the scratch
# folder under XDG_CACHE_HOME outside the home, when the case says "xdg"; with another program's
# login entry in .config/autostart, when it says "autostart"), the change the run made
# to it, the exit status expected of the comparison and a line its report must hold. Paths in the
# change and the line are relative to the case's folder.
run_case() {
  local label="$1" where="$2" change="$3" expected_status="$4" expected_line="$5" dir report status
  dir="$work/case-$((++case_number))"
  mkdir -p "$dir/home/.cache/vorn-tests" "$dir/home/.local/share/applications" "$dir/home/.config"
  [[ $where == xdg ]] && mkdir -p "$dir/cache/vorn-tests"
  [[ $where == autostart ]] && mkdir -p "$dir/home/.config/autostart" && touch "$dir/home/.config/autostart/other.desktop"
  report=$(
    cd "$dir" || exit 90
    export HOME="$dir/home"
    unset XDG_CACHE_HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME
    [[ $where == xdg ]] && export XDG_CACHE_HOME="$dir/cache"
    before=$("$check" snapshot)
    eval "$change"
    "$check" compare <<<"$before"
  )
  status=$?
  if ((status != expected_status)) || ! grep -qxF -- "${expected_line//@/$dir/}" <<<"$report"; then
    echo "FAILED: $label: status $status (expected $expected_status), report:" >&2
    printf '  | %s\n' "$report" >&2
    failures=$((failures + 1))
  fi
}
case_number=0

run_case "a new unrelated folder at the top of the home is a note" \
  home 'mkdir home/some-other-folder' 0 "  @home/some-other-folder"
run_case "another program's cache folder is a note" \
  home 'mkdir home/.cache/mesa_shader_cache' 0 "  @home/.cache/mesa_shader_cache"
run_case "what a killed test left inside an existing scratch folder fails" \
  home 'mkdir home/.cache/vorn-tests/vorn-test-Ab12Cd' 1 "  @home/.cache/vorn-tests/vorn-test-Ab12Cd"
run_case "the same in the scratch folder under XDG_CACHE_HOME fails" \
  xdg 'mkdir cache/vorn-tests/vorn-test-Zz9' 1 "  @cache/vorn-tests/vorn-test-Zz9"
run_case "a web view's cache folder named after a program fails" \
  home 'mkdir home/.cache/vorn' 1 "  @home/.cache/vorn"
run_case "a test program's web view data folder fails, whatever the case of its name" \
  home 'mkdir home/.local/share/Vorn_Shell_Tests' 1 "  @home/.local/share/Vorn_Shell_Tests"
run_case "the launcher's own folder fails" \
  home 'mkdir home/.local/share/com.vornclient.launcher' 1 "  @home/.local/share/com.vornclient.launcher"
run_case "the launcher's login entry in an autostart folder that was there fails" \
  autostart 'touch home/.config/autostart/com.vornclient.launcher.desktop' 1 \
  "  @home/.config/autostart/com.vornclient.launcher.desktop"
run_case "the launcher's login entry in an autostart folder made for it fails" \
  home 'mkdir home/.config/autostart && touch home/.config/autostart/com.vornclient.launcher.desktop' 1 \
  "  @home/.config/autostart/com.vornclient.launcher.desktop"
run_case "another program's login entry is a note" \
  home 'mkdir home/.config/autostart && touch home/.config/autostart/other.desktop' 0 \
  "  @home/.config/autostart/other.desktop"
run_case "nothing new: nothing to tell" \
  home ':' 0 "The tests left nothing in the home."

((failures == 0)) || exit 1
echo "All home check cases passed."
