# Shared by the real-terminal tests (sourced, not run, after
# tests/support/session.sh): a private X server, its windows and its keyboard.

# A private X server on a display number it picks itself (no race with other
# tests or a desktop), reachable only through its local socket.
x_session_start() {
  session_start
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  service_pids+=("$!")
  wait_until 30 "Xvfb to pick a display" test -s "$scratch/display"
  export DISPLAY=":$(head -n 1 "$scratch/display")"
  wait_until 30 "Xvfb to answer on $DISPLAY" x_server_answers
  # The terminals read no settings of the person running the test.
  mkdir -p "$scratch/home"
  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
}

x_server_answers() { xdpyinfo >/dev/null 2>&1; }

# The first window that xdotool search finds with these arguments, waited for with a bound.
find_window() {
  local found=""
  local deadline=$((SECONDS + 30))
  while [[ -z "$found" ]]; do
    ((SECONDS < deadline)) || fail "no window appeared for xdotool search $*"
    found=$(xdotool search "$@" 2>/dev/null | head -n 1 || true)
    [[ -n "$found" ]] || sleep 0.2
  done
  echo "$found"
}

# Keys go through the X server's test extension to the focused window, as a
# keyboard's would; a terminal ignores keys sent to it as synthetic events.
press() {
  timeout 20 xdotool windowfocus --sync "$window" || fail "could not focus window $window"
  timeout 20 xdotool key --delay 30 "$@" || fail "xdotool could not press $*"
}

# Reading kaldo's screen; each test defines show_screen (rows 1 to 25 as text).
screen_row() { show_screen | sed -n "${1}p"; }
pass_count() { screen_row 12 | sed -n 's/^Current Pass: *\([0-9]*\).*/\1/p'; }
# The menu's three lines on rows 20 to 22 of a screen's text.
menu_lines_in() {
  [[ "$(sed -n 20p <<<"$1")" == "${menu_rows[0]}" &&
     "$(sed -n 21p <<<"$1")" == "${menu_rows[1]}" &&
     "$(sed -n 22p <<<"$1")" == "${menu_rows[2]}" ]]
}
status_screen_is_up() {
  local screen
  screen=$(show_screen)
  [[ "$(sed -n 20p <<<"$screen")" == "Press the [F10] key for menu" &&
     -z "$(sed -n 21p <<<"$screen")" && -z "$(sed -n 22p <<<"$screen")" &&
     "$(sed -n 12p <<<"$screen")" =~ ^"Current Pass:"\ +[1-9] ]]
}
