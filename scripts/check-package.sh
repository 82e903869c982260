#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as a user would
# meet it: its contents, the freedesktop and Debian linters, then installed on
# this machine with apt-get: sorvane-scan's version, manual page, completion
# and a scan of real pictures from the installed paths, the window shown
# under Xvfb; last it is purged and nothing of it may be left.
#
# Run it as yourself: it builds and checks as you, and asks for sudo only for
# apt-get, to install and remove the package.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/apt.sh
. scripts/lib/apt.sh
# shellcheck source=scripts/lib/screen.sh
. scripts/lib/screen.sh

APP_ID=qlx.tessaly.sorvane.v3

step() { printf '\n=== %s ===\n' "$*"; }
fail() {
  echo "check-package: $*" >&2
  exit 1
}

step "Build the package"
scripts/package.sh
debs=(build/package/sorvane_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, found: ${debs[*]}"
deb=$(realpath "${debs[0]}")
version=$(dpkg-deb -f "$deb" Version)
upstream_version=${version%-*}
echo "$deb: $(du -k "$deb" | cut -f1) KiB, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends

scratch=$(mktemp -d)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    apt_get purge -y -qq sorvane >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step "Contents"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sed 's|\./|/|' | sort -k3 >"$scratch/contents"
cat "$scratch/contents"
expected=(
  /usr/bin/sorvane
  /usr/bin/sorvane-scan
  "/usr/share/applications/$APP_ID.desktop"
  "/usr/share/metainfo/$APP_ID.metainfo.xml"
  /usr/share/man/man1/sorvane.1.gz
  /usr/share/man/man1/sorvane-scan.1.gz
  /usr/share/bash-completion/completions/sorvane-scan
  /usr/share/doc/sorvane/copyright
  /usr/share/doc/sorvane/changelog.Debian.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
for path in "${expected[@]}"; do
  grep -q " $path\$" "$scratch/contents" || fail "the package lacks $path"
done
if grep -v ' root/root ' "$scratch/contents"; then fail "files not owned by root"; fi

# The icons are PNGs of the size their folder names.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for size in 16 22 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," ||
    fail "$png is not a $size x $size PNG: $(file -b "$png")"
done

step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/$APP_ID.desktop"
grep -qx "Exec=sorvane" "$root/usr/share/applications/$APP_ID.desktop" || fail "Exec is not sorvane"
grep -qx "Icon=$APP_ID" "$root/usr/share/applications/$APP_ID.desktop" || fail "Icon is not $APP_ID"

step "appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$APP_ID.metainfo.xml"

step "lintian"
# Errors fail the check; warnings are shown and allowed.
lintian --fail-on error --display-info "$deb" | tee "$scratch/lintian" || fail "lintian found errors"
echo "lintian: $(grep -c '^E: ' "$scratch/lintian" || true) errors," \
  "$(grep -c '^W: ' "$scratch/lintian" || true) warnings," \
  "$(grep -c '^I: ' "$scratch/lintian" || true) infos"

step "Install with apt-get"
if dpkg-query -W -f='${Status}' sorvane 2>/dev/null | grep -q "install ok installed"; then
  fail "sorvane is installed already; remove it first"
fi
installed=yes
apt_get install -y -q --no-install-recommends "$deb"
dpkg-query -W -f='${Status}\n' sorvane | grep -q "install ok installed" || fail "not installed"
# Every file of the package is where the package says.
dpkg -L sorvane >"$scratch/listed"
for path in "${expected[@]}"; do
  [ -f "$path" ] || fail "$path is missing after the installation"
done

# Everything below runs the installed programs, in a scratch home.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
cd "$scratch"

step "sorvane-scan --version"
[ "$(command -v sorvane-scan)" = /usr/bin/sorvane-scan ] || fail "sorvane-scan is not /usr/bin/sorvane-scan"
got=$(sorvane-scan --version)
echo "$got"
[ "$got" = "sorvane-scan $upstream_version" ] || fail "--version printed '$got', not 'sorvane-scan $upstream_version'"

step "man sorvane-scan"
[ "$(man -w sorvane-scan)" = /usr/share/man/man1/sorvane-scan.1.gz ] || fail "man does not find the page"
MANWIDTH=100 man sorvane-scan 2>"$scratch/man.err" | col -b >"$scratch/man.txt"
[ ! -s "$scratch/man.err" ] || fail "man: $(cat "$scratch/man.err")"
head -20 "$scratch/man.txt"
# Every option that --help lists is on the page.
for option in $(sorvane-scan --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
  grep -q -- "$option" "$scratch/man.txt" || fail "the manual page lacks $option"
done
man -w sorvane >/dev/null || fail "man does not find sorvane(1)"

step "bash completion"
complete_words() {
  # Prints what completing the words given (the last one being typed) offers.
  bash -c '
    . /usr/share/bash-completion/bash_completion
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _completion_loader sorvane-scan
    complete -p sorvane-scan >/dev/null
    _sorvane_scan sorvane-scan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' complete_words "$@"
}
[ "$(complete_words sorvane-scan --le)" = "--level" ] || fail "--le does not complete to --level"
[ "$(complete_words sorvane-scan --ve)" = "--version" ] || fail "--ve does not complete to --version"
[ "$(complete_words sorvane-scan --level s | sort | tr '\n' ' ')" = "similar strict " ] ||
  fail "--level s does not offer similar and strict"
[ "$(complete_words sorvane-scan --move d)" = "duplicates" ] || fail "--move d does not complete"

step "A scan of real pictures with the installed sorvane-scan"
photos="$scratch/photos"
mkdir -p "$photos/trip"
convert -seed 7 -size 640x480 plasma:red-blue -quality 90 "$photos/beach.jpg"
cp "$photos/beach.jpg" "$photos/trip/beach copy.jpg"
touch -d '2020-06-01 12:00' "$photos/beach.jpg"  # the older one is kept
convert -seed 11 -size 800x600 plasma:green-yellow "$photos/forest.png"
sorvane-scan --json "$photos" >"$scratch/report.json"
jq -e '.duplicates | length == 1 and (.[0] | endswith("/trip/beach copy.jpg"))' \
  "$scratch/report.json" >/dev/null ||
  fail "the copy is not the one duplicate: $(cat "$scratch/report.json")"
sorvane-scan --move duplicates "$photos" | tee "$scratch/report.txt"
moved=$(find "$photos/Duplicates" -type f | wc -l)
[ "$moved" -eq 1 ] || fail "expected one file moved into Duplicates, found $moved"
[ -f "$photos/forest.png" ] || fail "forest.png was moved"
[ "$(find "$photos" -maxdepth 1 -name 'log_*.txt' | wc -l)" -eq 1 ] || fail "no action log"
[ -f "$photos/beach.jpg" ] && [ ! -e "$photos/trip/beach copy.jpg" ] ||
  fail "the wrong one of the two beaches was moved"

step "The installed sorvane under Xvfb"
on_screen "$scratch" <<'XSESSION'
scratch=$1
sorvane >"$scratch/sorvane.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
wid=$(wait_for_window 100 "$scratch/sorvane.log" "$pid")
check_window "$wid" "$scratch"
xprop -id "$wid" WM_CLASS _NET_WM_PID
# On X11 the launcher is matched to the window by its WM_CLASS.
xprop -id "$wid" WM_CLASS | grep -q "\"$(sed -n 's/^StartupWMClass=//p' \
  /usr/share/applications/qlx.tessaly.sorvane.v3.desktop)\"\$" ||
  { echo "WM_CLASS does not match the desktop entry's StartupWMClass" >&2; exit 1; }
kill -0 "$pid" || { echo "sorvane ended while it was checked" >&2; exit 1; }
XSESSION
cp "$scratch/screen.png" "$(dirname "$deb")/window-under-xvfb.png"
echo "The screen is kept in $(dirname "$deb")/window-under-xvfb.png"

step "Remove"
apt_get purge -y -q sorvane
installed=no
# Purged: dpkg has forgotten it, or knows it only as not installed.
status=$(dpkg-query -W -f='${db:Status-Abbrev}' sorvane 2>/dev/null || true)
case "$status" in
  "" | "un "*) ;;
  *) fail "sorvane is still known to dpkg: $status" ;;
esac
left=()
while read -r path; do
  [ -d "$path" ] && continue
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done <"$scratch/listed"
[ -e /usr/share/doc/sorvane ] && left+=(/usr/share/doc/sorvane)
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "Removed; nothing of it is left."

step "The package passed every check: $deb"
