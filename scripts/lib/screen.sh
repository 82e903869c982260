# shellcheck shell=bash
# Sourced by the package checks (scripts/check-package.sh,
# scripts/check-windows-package.sh): the installed program's window, on an
# X display of the check's own.

# This file, for the display's shell to source again wherever the check has
# gone since.
screen_lib=$(realpath "${BASH_SOURCE[0]}")

# on_screen ARGS...: runs the bash script read from standard input, with ARGS
# as its $1..., under `set -euo pipefail`, on a display of its own (Xvfb, one
# screen of 1280x1024 at 24 bits), where the functions below are defined too.
on_screen() {
  # shellcheck disable=SC2016 # the display's shell expands them
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c 'set -euo pipefail; . "$0"; . /dev/stdin' "$screen_lib" "$@"
}

# wait_for_window TRIES LOG [PID]: prints the id of the visible window
# titled Sorvane, looking for it every 0.2 s, TRIES times. Fails, showing
# LOG (the program's output, less Wine's loader lines), when none appears or
# when the process PID ends first.
wait_for_window() {
  local tries=$1 log=$2 pid=${3:-} wid
  for _ in $(seq 1 "$tries"); do
    wid=$(xdotool search --onlyvisible --name '^Sorvane$' 2>/dev/null | head -1 || true)
    if [ -n "$wid" ]; then
      printf '%s\n' "$wid"
      return 0
    fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      grep -v ':loaddll:' "$log" >&2 || true
      echo "sorvane ended early" >&2
      return 1
    fi
    sleep 0.2
  done
  grep -v ':loaddll:' "$log" >&2 || true
  echo "no window titled Sorvane" >&2
  return 1
}

# check_window WID DIR: the window WID is shown at its first size, 850x600,
# with an icon; the screen, kept as DIR/screen.png, shows it dark with its
# green Start Scan button, not blank. Leaves DIR/xwininfo and DIR/icon.txt.
check_window() {
  local wid=$1 dir=$2 colours green
  sleep 1  # let it paint
  xwininfo -id "$wid" | tee "$dir/xwininfo" | grep -E 'Width|Height|Map State'
  grep -q 'Map State: IsViewable' "$dir/xwininfo" && grep -q 'Width: 850' "$dir/xwininfo" &&
    grep -q 'Height: 600' "$dir/xwininfo" || { echo "the window is not shown at 850x600" >&2; return 1; }
  xprop -id "$wid" _NET_WM_ICON >"$dir/icon.txt"
  grep -q '^_NET_WM_ICON(CARDINAL) = ' "$dir/icon.txt" || { echo "the window has no icon" >&2; return 1; }
  import -window root "$dir/screen.png"
  colours=$(convert "$dir/screen.png" -format '%k' info:)
  green=$(convert "$dir/screen.png" -fill black +opaque '#26FFB1' -fill white -opaque '#26FFB1' \
    -format '%[fx:round(mean*w*h)]' info:)
  echo "screen: $colours colours, $green pixels of the button green"
  [ "$colours" -gt 16 ] && [ "$green" -gt 5000 ] || { echo "the window looks blank" >&2; return 1; }
}
