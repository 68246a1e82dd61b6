# Shared by the shell tests that start real programs (sourced, not run): a
# scratch directory, bounded waits, a clear failure message, and the end of
# everything the test started, whatever way the test ends.
#
# The sourcing script sets `test_name`, may define `show_screen` (printed on a
# failure) and `stop_first` (run first at cleanup), then calls session_start.
# It adds the programs it starts to `started_pids` (ended first, youngest
# first) or `service_pids` (ended last), and gives the terminal or multiplexer
# that hosts kaldo the variable "$session_marker" in its environment, so the
# cleanup also finds what that one started in turn (the shell, kaldo, helpers).

# The menu's three lines, rows 20 to 22, as the operator must see them.
menu_rows=("Press: 1. to exit to DOS prompt" "       2. to restart test" "       3. to display KALDO information")

# The daemons a test runs privately (cupsd, lpadmin) live in /usr/sbin, which
# an ordinary user's PATH on Debian leaves out.
PATH="$PATH:/usr/sbin:/sbin"

scratch=""
session_marker=""
started_pids=()
service_pids=()

fail() {
  echo "$test_name: FAIL: $*" >&2
  if declare -F show_screen >/dev/null; then
    echo "$test_name: the screen at the failure:" >&2
    show_screen >&2 || true
  fi
  if declare -F explain_failure >/dev/null; then explain_failure >&2 || true; fi
  exit 1
}

need_tools() {
  local tool missing=()
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [[ ${#missing[@]} -eq 0 ]] || fail "missing tools: ${missing[*]} (tools/install-deps.sh test installs them)"
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# fails the test naming WHAT when SECONDS pass first.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

# libfaketime, preloaded into kaldo alone. Its `faketime` wrapper is not used:
# it names a semaphore after its process id, and one left behind by a wrapper
# that was killed makes a later wrapper with the same id fail at start.
faketime_library() {
  local library
  for library in /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
    if [[ -r "$library" ]]; then echo "$library"; return 0; fi
  done
  fail "libfaketime is missing (package libfaketime, which faketime brings)"
}

# True once process PID has ended (an unreaped child counts as ended).
process_ended() {
  local state
  state=$(sed -n 's/^.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null || true)
  [[ -z "$state" || "$state" == Z ]]
}

# Ends the given processes: SIGTERM, up to 5 s to go, then SIGKILL.
end_processes() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 50); do process_ended "$pid" && break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# The processes whose environment carries this test's marker.
marked_processes() {
  local environ pid
  [[ -n "$session_marker" ]] || return 0
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    grep -qzxF "$session_marker" "$environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

session_cleanup() {
  local i youngest_first=()
  if declare -F stop_first >/dev/null; then stop_first || true; fi
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do youngest_first+=("${started_pids[i]}"); done
  end_processes "${youngest_first[@]}"
  local marked
  marked=$(marked_processes)
  # shellcheck disable=SC2086  # one pid a word
  if [[ -n "$marked" ]]; then end_processes $marked; fi
  end_processes "${service_pids[@]}"
  if [[ -n "$scratch" ]]; then rm -rf "$scratch"; fi
}

session_start() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kaldo-$test_name.XXXXXX")
  session_marker="KALDO_TEST_SESSION=$scratch"
  trap session_cleanup EXIT
  trap 'exit 1' TERM INT HUP
  # A command that fails outside a check still names itself.
  trap 'echo "$test_name: FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
}
