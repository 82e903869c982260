#!/usr/bin/env bash
# Makes the Windows installer and zip (scripts/package-windows.sh) and checks
# them as a Windows user would meet them, under Wine in a fresh prefix:
#   - what they hold: only programs and DLLs, 64-bit and stripped; every DLL
#     that anything imports is shipped or part of Windows; every shipped DLL
#     is imported by something, or is a Qt plug-in;
#   - the installer, silent, for all users: the files (the zip's, byte for
#     byte, and the uninstaller), the Start menu shortcut, the entry in "Apps
#     & features"; sorvane-scan's version, a scan and a Move All of real
#     pictures; the window, offscreen and once on a display (Xvfb) started
#     from its shortcut; these runs load every shipped file, and nothing but
#     Windows' (here Wine's) own DLLs from elsewhere;
#   - the silent uninstaller removes every file, the shortcut and the entry
#     and nothing else: the scanned folder keeps its review folders and log;
#   - the same into a folder named with spaces and non-Latin letters (/D=),
#     and for the current user only (/CurrentUser);
#   - the zip, unpacked, runs sorvane-scan and a scan from its folder.
#
# Runs after scripts/test-windows.sh in CI (.ci/run), whose build it
# packages. The programs run with nothing of the toolchain bundle on Wine's
# DLL path, so that a DLL missing from the package makes them fail here.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/windows-toolchain.sh
. scripts/lib/windows-toolchain.sh
# shellcheck source=scripts/lib/screen.sh
. scripts/lib/screen.sh

step() { printf '\n=== %s ===\n' "$*"; }
fail() {
  echo "check-windows-package: $*" >&2
  exit 1
}

step "Build the installer and the zip"
scripts/package-windows.sh
out=$PWD/build/windows-package
installers=("$out"/Sorvane-*-win64.exe)
zips=("$out"/Sorvane-*-win64.zip)
[ ${#installers[@]} -eq 1 ] && [ -f "${installers[0]}" ] || fail "expected one installer in $out"
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "expected one zip in $out"
installer=${installers[0]}
zip=${zips[0]}
cpack_value() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" build/windows/CPackConfig.cmake; }
version=$(cpack_value CPACK_PACKAGE_VERSION)
publisher=$(cpack_value CPACK_PACKAGE_VENDOR)
app_user_model_id=$(cpack_value CPACK_SORVANE_APP_USER_MODEL_ID)
[ -n "$version" ] && [ -n "$publisher" ] && [ -n "$app_user_model_id" ] ||
  fail "build/windows/CPackConfig.cmake lacks the version, vendor or application user model ID"
echo "$(basename "$installer"): $(du -k "$installer" | cut -f1) KiB"
echo "$(basename "$zip"): $(du -k "$zip" | cut -f1) KiB"

scratch=$(mktemp -d)
# A Wine prefix of this check's own, made afresh: a user's Windows where
# Sorvane was never installed.
export WINEPREFIX=$bundle/wineprefix-install WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko prompts in a new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes the encoding of names on disk from the locale; C.UTF-8 is always
# there and keeps non-Latin names whole.
export LC_ALL=C.UTF-8
# The bundle's folders on Wine's DLL path would hide a DLL missing from the
# package; Qt settings from the caller would change what the programs do.
unset WINEPATH QT_QPA_PLATFORM
while read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(WINE)?QT_' || true)
cleanup() {
  stop_wine "$WINEPREFIX"
  rm -rf "$scratch"
}
trap cleanup EXIT

# What a Windows program prints ends its lines with CR LF.
strip_cr() { tr -d '\r'; }
# Waits until every program in the prefix has ended (the uninstaller goes on
# in a copy of itself after the one started returns). Nothing here starts a
# persistent server, so the server ends with the last program.
wait_for_wine() { wineserver -w; }
# The value NAME of registry key KEY, read from an export of the key (reg
# query prints names outside the console's code page as "?").
reg_value() {
  local key=$1 name=$2 file=$scratch/export.reg
  rm -f "$file"
  wine reg export "$key" "$file" /y >"$scratch/export.log" 2>&1 </dev/null || return 1
  iconv -f UTF-16 -t UTF-8 "$file" | strip_cr |
    sed -n "s/^\"$name\"=//p" | sed -e 's/^"\(.*\)"$/\1/' -e 's/\\\(.\)/\1/g'
}
key_exists() { wine reg query "$1" >/dev/null 2>&1 </dev/null; }
# Paths between the two systems, by the prefix's standard drives (C: is
# drive_c, Z: is /), without starting Wine for each.
unix_path() {
  local path=${1//\\//}
  [[ ${path,,} == c:/* ]] || fail "$1 is not on drive C:"
  printf '%s\n' "$WINEPREFIX/drive_c/${path:3}"
}
windows_path() { local path=${1//\//\\}; printf 'Z:%s\n' "$path"; }

system_dlls=$(grep -v -e '^#' -e '^$' resources/windows/system-dlls.txt | tr '[:upper:]' '[:lower:]')

# Checks a folder of Sorvane as shipped: $1 the folder, $2 the programs it
# must hold besides sorvane.exe and sorvane-scan.exe (the installed one also
# has the uninstaller).
check_contents() {
  local dir=$1 extra=$2 file name key headers
  local -A top=() imported=()
  for name in sorvane.exe sorvane-scan.exe platforms/qwindows.dll $extra; do
    [ -f "$dir/$name" ] || fail "$dir lacks $name"
  done
  while IFS= read -r file; do
    [[ $file == */* ]] || top[${file,,}]=$file
  done < <(cd "$dir" && find . -type f -printf '%P\n')
  while IFS= read -r file; do
    case "$file" in
      *.exe | *.dll) ;;
      *) fail "$file is neither a program nor a DLL" ;;
    esac
    # (The tools' output is read whole: grep -q would end a pipeline early.)
    headers=$(x86_64-w64-mingw32-objdump -f -h "$dir/$file")
    grep -q 'file format pei-x86-64' <<<"$headers" || fail "$file is not a 64-bit Windows program or DLL"
    if grep -q ' \.debug_' <<<"$headers"; then fail "$file keeps its debugging sections"; fi
    # Windows looks for an import in the program's own folder (the plug-ins
    # too: their imports are found beside the programs) or among its own DLLs.
    while IFS= read -r name; do
      key=${name,,}
      if [ -n "${top[$key]:-}" ]; then
        imported[$key]=$file
      elif ! grep -qxF "$key" <<<"$system_dlls"; then
        fail "$file imports $name, which is neither shipped nor part of Windows"
      fi
    done < <(x86_64-w64-mingw32-objdump -p "$dir/$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | strip_cr)
  done < <(cd "$dir" && find . -type f -printf '%P\n' | sort)
  while IFS= read -r file; do
    if [[ $file == */* ]]; then
      # In a folder of its own only a plug-in, which Qt loads by itself.
      headers=$(x86_64-w64-mingw32-objdump -p "$dir/$file")
      grep -q '\] qt_plugin_instance$' <<<"$headers" ||
        fail "$file is in a folder of its own but is no Qt plug-in"
    elif [[ $file == *.dll ]] && [ -z "${imported[${file,,}]:-}" ]; then
      fail "nothing imports $file"
    fi
  done < <(cd "$dir" && find . -type f -printf '%P\n' | sort)
}

step "The zip's contents"
unzip -q "$zip" -d "$scratch/zip"
zip_top=$(basename "$zip" .zip)
[ "$(ls "$scratch/zip")" = "$zip_top" ] || fail "the zip does not hold one folder $zip_top"
zip_dir=$scratch/zip/$zip_top
(cd "$zip_dir" && find . -type f -printf '%P\n' | sort) >"$scratch/shipped"
(cd "$zip_dir" && find . -type f -printf '%s\t%P\n' | sort -k2)
check_contents "$zip_dir" ""
echo "$(wc -l <"$scratch/shipped") files, each imported or a Qt plug-in; every import shipped or Windows' own"

step "A fresh Wine prefix"
stop_wine "$WINEPREFIX"
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 </dev/null
wait_for_wine
drive_c=$WINEPREFIX/drive_c
# Where a user has downloaded the two files, and a folder of pictures.
downloads=$drive_c/users/Public/Downloads
mkdir -p "$downloads"
cp "$installer" "$zip" "$downloads/"
installer_win="C:\\users\\Public\\Downloads\\$(basename "$installer")"
# Pictures for each kind of decoder the package brings: JPEG, PNG, WebP,
# TIFF and HEIC through their libraries, and through Qt's plug-ins a GIF and
# an icon under the names of other formats (the engine's QImageReader
# fallback). Each original is older than its copy in trip/, so the copy is
# the duplicate.
originals=(beach.jpg sunset.png badge.bmp)
others=(forest.png market.webp harbour.tiff castle.heic)
expected_duplicates=("trip/beach copy.jpg" "trip/sunset copy.png" "trip/badge copy.bmp")
make_pictures() {
  local dir=$1 original
  mkdir -p "$dir/trip"
  convert -seed 7 -size 640x480 plasma:red-blue -quality 90 "$dir/beach.jpg"
  convert -seed 11 -size 800x600 plasma:green-yellow "$dir/forest.png"
  convert -seed 13 -size 640x480 plasma:orange-purple "$dir/market.webp"
  convert -seed 17 -size 640x480 plasma:white-brown -compress lzw "$dir/harbour.tiff"
  convert -seed 19 -size 512x384 plasma:cyan-black "$scratch/castle.png"
  heif-enc -q 80 -o "$dir/castle.heic" "$scratch/castle.png" >/dev/null
  convert -seed 23 -size 320x240 plasma:pink-navy "GIF:$dir/sunset.png"
  convert -seed 29 -size 64x64 plasma:gold-teal "ICO:$dir/badge.bmp"
  for original in "${originals[@]}"; do
    cp "$dir/$original" "$dir/trip/${original%.*} copy.${original##*.}"
    touch -d '2020-06-01 12:00' "$dir/$original"
  done
}
photos=$drive_c/users/Public/Pictures/Holiday
photos_win='C:\users\Public\Pictures\Holiday'
make_pictures "$photos"

# The prefix as it is before anything is installed: every file and folder of
# drive C: and the machine's and the user's software registry.
snapshot() {
  (cd "$drive_c" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) >"$1.files"
  for hive in HKLM HKCU; do
    wine reg export "$hive\\Software" "$1.$hive.reg" /y >/dev/null 2>&1 </dev/null
    iconv -f UTF-16 -t UTF-8 "$1.$hive.reg" | strip_cr >"$1.$hive.txt"
  done
  wait_for_wine
}
snapshot "$scratch/before"

# Every program and DLL that Windows' loader mapped from a file, rather
# than one of Wine's own, in the runs below (WINEDEBUG=+loaddll lines of $1).
loads=-all,+loaddll
: >"$scratch/loaded"
note_loads() {
  sed -n 's/^.*:loaddll:[^ ]* Loaded L"\(.*\)" at [0-9A-Fa-f]*: native$/\1/p' "$1" |
    sed 's/\\\\/\\/g' >>"$scratch/loaded"
}

# sorvane-scan --version from the folder $1 (a Windows path).
check_version() {
  wine "$1\\sorvane-scan.exe" --version >"$scratch/version.txt" 2>"$scratch/version.err" </dev/null ||
    fail "$1\\sorvane-scan.exe --version failed: $(cat "$scratch/version.err")"
  local got
  got=$(strip_cr <"$scratch/version.txt")
  echo "$got"
  [ "$got" = "sorvane-scan $version" ] || fail "--version printed '$got', not 'sorvane-scan $version'"
}

# Whether a duplicate in the report on standard input is a file named $1, in
# whatever folder.
among_duplicates() { jq -e --arg name "$1" 'any(.duplicates[]; endswith("\\" + $name))' >/dev/null; }

# A scan with sorvane-scan in the folder $1 (Windows path) of the pictures
# in $2 (Windows path): the copies and only they are the duplicates, nothing
# is near, and every picture was read.
check_scan() {
  WINEDEBUG=$loads wine "$1\\sorvane-scan.exe" --json "$2" \
    >"$scratch/report.json" 2>"$scratch/scan.err" </dev/null ||
    fail "the scan failed: $(grep -v ':loaddll:' "$scratch/scan.err")"
  note_loads "$scratch/scan.err"
  local report path
  report=$(strip_cr <"$scratch/report.json")
  jq -e '.duplicates | arrays' <<<"$report" >/dev/null || fail "the report lists no duplicates: $report"
  for path in "${expected_duplicates[@]}"; do
    among_duplicates "${path##*/}" <<<"$report" || fail "$path is not among the duplicates: $report"
  done
  for path in "${originals[@]}" "${others[@]}"; do
    ! among_duplicates "$path" <<<"$report" || fail "$path is among the duplicates: $report"
  done
  jq -e '.review == []' <<<"$report" >/dev/null || fail "the scan found near-duplicates: $report"
  jq -e '.errors == []' <<<"$report" >/dev/null || fail "the scan reported errors: $report"
  echo "duplicates: ${expected_duplicates[*]}"
}

# Starts the installed sorvane.exe in the folder $1 on the offscreen platform
# (the bundle's, which is not shipped) and waits until it has painted its
# window and handed it to the platform (850x600, or less where the offscreen
# screen of 800x800 has no room for that: the window fits the screen).
check_window_offscreen() {
  local log=$scratch/offscreen.log pid shown=no
  : >"$log"
  WINEQT_QPA_PLATFORM=offscreen \
    WINEQT_QPA_PLATFORM_PLUGIN_PATH="$(windows_path "$bundle/prefix/plugins/platforms")" \
    WINEQT_QPA_FONTDIR="$(windows_path "$bundle/prefix/lib/fonts")" \
    WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_LOGGING_RULES="qt.widgets.painting=true" \
    WINEDEBUG=$loads wine "$1\\sorvane.exe" >"$log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 300); do
    if grep -Eq 'Flushing top level QRegion\(0,0 [0-9]+x[0-9]+\)' "$log"; then shown=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ "$shown" = yes ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  else
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -v -e 'qt.widgets.painting' -e ':loaddll:' "$log" >&2 || true
    fail "sorvane.exe did not show its window offscreen"
  fi
  wait_for_wine
  note_loads "$log"
  echo "sorvane.exe painted its window offscreen"
}

# After an uninstallation: the folder $1 (Unix path) and the shortcut $2 are
# gone, the entry $3 too, and the prefix is as before the installation but
# for the pictures' review folders and logs. The uninstaller ran from a copy
# of itself in the user's temporary folder, which it has marked for deletion
# at the next start of Windows; that start is made, and only the emptied
# folder of the copy may stay (NSIS leaves it in %TEMP% on Windows too).
check_removed() {
  local dir=$1 shortcut=$2 key=$3
  [ ! -e "$dir" ] || fail "$dir is left: $(cd "$dir" && find . | head -20)"
  [ ! -e "$shortcut" ] || fail "the shortcut $shortcut is left"
  ! key_exists "$key" || fail "the registry key $key is left"
  wineboot -r >/dev/null 2>&1 </dev/null
  wait_for_wine
  snapshot "$scratch/after"
  local changed
  changed=$(diff "$scratch/before.files" "$scratch/after.files" |
    grep -E '^[<>] ' | grep -vE '^[<>] . users/Public/Pictures/Holiday(/|$)' |
    grep -vE '^> d users/[^/]+/(AppData/Local/)?Temp/~nsu[^/]*\.tmp$' || true)
  [ -z "$changed" ] || fail "the prefix changed besides the pictures' folder:"$'\n'"$changed"
  for hive in HKLM HKCU; do
    diff "$scratch/before.$hive.txt" "$scratch/after.$hive.txt" >&2 ||
      fail "the $hive software registry changed"
  done
  echo "removed: the files, the shortcut, the registry entry; nothing else changed"
}

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvane'
# Runs the uninstaller as "Apps & features" would silently: the registry
# entry's QuietUninstallString, in the hive $1.
uninstall() {
  local quiet exe args
  quiet=$(reg_value "$1\\$uninstall_key" QuietUninstallString)
  [[ $quiet =~ ^\"([^\"]+)\"\ (.*)$ ]] || fail "QuietUninstallString '$quiet' is not \"program\" arguments"
  exe=${BASH_REMATCH[1]}
  args=${BASH_REMATCH[2]}
  # shellcheck disable=SC2086 # the arguments are words without spaces
  wine "$exe" $args >"$scratch/uninstall.log" 2>&1 </dev/null || fail "the uninstaller failed"
  wait_for_wine
}

# The entry in "Apps & features" in hive $1 for an installation into $2
# (Windows path).
check_entry() {
  local hive=$1 dir=$2 key="$1\\$uninstall_key" name want got
  key_exists "$key" || fail "no uninstall key $key"
  for name in DisplayName DisplayVersion Publisher DisplayIcon InstallLocation UninstallString; do
    case $name in
      DisplayName) want=Sorvane ;;
      DisplayVersion) want=$version ;;
      Publisher) want=$publisher ;;
      DisplayIcon) want="$dir\\sorvane.exe,0" ;;
      InstallLocation) want=$dir ;;
      UninstallString) want="\"$dir\\Uninstall.exe\" /$([ "$hive" = HKLM ] && echo AllUsers || echo CurrentUser)" ;;
    esac
    got=$(reg_value "$key" "$name")
    [ "$got" = "$want" ] || fail "$key $name is '$got', not '$want'"
    echo "$name: $got"
  done
  # EstimatedSize, in KiB, is the size of the installed files.
  local size unix_dir
  size=$(reg_value "$key" EstimatedSize)
  [[ $size == dword:* ]] || fail "EstimatedSize is not a DWORD: '$size'"
  size=$((16#${size#dword:}))
  unix_dir=$(unix_path "$dir")
  local bytes
  bytes=$(find "$unix_dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  [ $((bytes / 1024 - size)) -ge -64 ] && [ $((bytes / 1024 - size)) -le 64 ] ||
    fail "EstimatedSize is $size KiB, the files take $((bytes / 1024)) KiB"
  echo "EstimatedSize: $size KiB"
}

# The installed folder $1 (Windows path) holds the zip's files, byte for
# byte, and the uninstaller.
check_installed_files() {
  local dir file
  dir=$(unix_path "$1")
  [ -d "$dir" ] || fail "nothing was installed into $1"
  (cd "$dir" && find . -type f -printf '%P\n' | sort) >"$scratch/installed"
  diff <(cat "$scratch/shipped" - <<<"Uninstall.exe" | sort) "$scratch/installed" >&2 ||
    fail "$1 does not hold the zip's files and the uninstaller"
  while IFS= read -r file; do
    cmp -s "$zip_dir/$file" "$dir/$file" || fail "$1\\$file differs from the zip's"
  done <"$scratch/shipped"
  check_contents "$dir" Uninstall.exe
  echo "$1: the zip's $(wc -l <"$scratch/shipped") files and Uninstall.exe"
}

# The Start menu shortcut $1 (Unix path) opens sorvane.exe in $2 (Windows
# path), in that folder, with its icon. Its target's path is checked when it
# is ASCII: Wine writes it in the ANSI code page only (Windows also in
# UTF-16), where the letters of other scripts become "?".
check_shortcut() {
  [ -f "$1" ] || fail "no Start menu shortcut $1"
  lnkinfo "$1" >"$scratch/lnkinfo" || fail "lnkinfo cannot read $1"
  grep -E 'Local path|Working directory|Icon location' "$scratch/lnkinfo"
  if LC_ALL=C grep -q '^[[:print:]]*$' <<<"$2"; then
    grep -qxF $'\tLocal path\t\t\t: '"$2\\sorvane.exe" "$scratch/lnkinfo" ||
      fail "the shortcut does not open $2\\sorvane.exe"
  fi
  grep -qxF $'\tWorking directory\t\t: '"$2" "$scratch/lnkinfo" ||
    fail "the shortcut does not start in $2"
  grep -qxF $'\tIcon location\t\t\t: '"$2\\sorvane.exe" "$scratch/lnkinfo" ||
    fail "the shortcut's icon is not sorvane.exe's"
}

# The Start menu's programs folder: all users' ("Common Programs") or the
# user's own ("Programs"), as the registry names it.
start_menu() {
  local key value
  if [ "$1" = HKLM ]; then
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
    value=$(reg_value "$key" 'Common Programs') || true
  else
    key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
    value=$(reg_value "$key" 'Programs') || true
  fi
  [ -n "$value" ] || fail "$key names no Start menu folder: $(cat "$scratch/export.log")"
  unix_path "$value"
}

all_users_programs=$(start_menu HKLM)
user_programs=$(start_menu HKCU)

step "Install for all users (/S), twice"
# The second run replaces the first installation, as a new version would:
# its uninstaller removes it, then the files are installed again.
for _ in 1 2; do
  WINEDEBUG=fixme+shell wine "$installer_win" /S >"$scratch/install.log" 2>&1 </dev/null ||
    fail "the installer failed: $(cat "$scratch/install.log")"
  wait_for_wine
done
program_files='C:\Program Files\Sorvane'
check_installed_files "$program_files"
shortcut=$all_users_programs/Sorvane.lnk
check_shortcut "$shortcut" "$program_files"
# The application user model ID is written through the shortcut's property
# store. Wine keeps no property store in its shortcuts (its SetValue and
# Commit are stubs that say so), so under Wine the check is that the
# installer called both; where the store is kept, the ID is in the file.
if grep -qF "$app_user_model_id" <<<"$(tr -d '\0' <"$shortcut")"; then
  echo "the shortcut carries the application user model ID $app_user_model_id"
elif grep -q 'propertystore_SetValue' "$scratch/install.log" &&
  grep -q 'propertystore_Commit' "$scratch/install.log"; then
  echo "the installer set and committed the shortcut's application user model ID (Wine does not store it)"
else
  fail "the installer did not give the shortcut its application user model ID"
fi
check_entry HKLM "$program_files"
! key_exists "HKCU\\$uninstall_key" || fail "an all-users installation has an entry in HKCU"

step "sorvane-scan from the installed folder"
check_version "$program_files"
check_scan "$program_files" "$photos_win"

step "Move All with the installed sorvane-scan"
wine "$program_files\\sorvane-scan.exe" --move all "$photos_win" >"$scratch/move.txt" 2>&1 </dev/null ||
  fail "--move all failed: $(cat "$scratch/move.txt")"
strip_cr <"$scratch/move.txt" | tail -5
for path in "${expected_duplicates[@]}"; do
  [ ! -e "$photos/$path" ] || fail "$path was not moved"
done
moved=$(find "$photos/Duplicates" -type f | wc -l)
[ "$moved" -eq ${#expected_duplicates[@]} ] || fail "expected ${#expected_duplicates[@]} files in Duplicates, found $moved"
for path in "${originals[@]}" "${others[@]}"; do
  [ -f "$photos/$path" ] || fail "$path was moved"
done
[ "$(find "$photos" -maxdepth 1 -name 'log_*.txt' | wc -l)" -eq 1 ] || fail "no action log"
# What the uninstallation must leave as it is.
(cd "$photos" && find . -printf '%y %s %P\n' | sort) >"$scratch/photos-after-move"
echo "moved $moved files into Duplicates; the log is written"

step "The installed sorvane.exe, offscreen"
check_window_offscreen "$program_files"

step "The installed sorvane.exe from its shortcut, under Xvfb"
# The real windows platform needs a display, and Wine's server and desktop
# must start under it: none may be running when the session begins.
wait_for_wine
on_screen "$scratch" "$shortcut" "$loads" <<'XSESSION'
scratch=$1 shortcut=$2 loads=$3
trap 'wineserver -k 2>/dev/null || true' EXIT
WINEDEBUG=$loads wine start /unix "$shortcut" >"$scratch/windows-platform.log" 2>&1 </dev/null
wid=$(wait_for_window 300 "$scratch/windows-platform.log")
# Wine gives the X window the Windows window's icon, which this checks too.
check_window "$wid" "$scratch"
XSESSION
wait_for_wine
note_loads "$scratch/windows-platform.log"
cp "$scratch/screen.png" "$out/window-under-wine.png"
echo "The screen is kept in $out/window-under-wine.png"

step "What the installed programs loaded"
# Everything came from the installed folder (but the offscreen platform,
# given on purpose), and every shipped file was loaded by some run: the
# programs, each DLL, each plug-in.
offscreen_plugin=$(windows_path "$bundle/prefix/plugins/platforms/qoffscreen.dll")
sort -fu "$scratch/loaded" >"$scratch/loaded-once"
while IFS= read -r path; do
  [[ ${path,,} == "${program_files,,}\\"* ]] || [ "${path,,}" = "${offscreen_plugin,,}" ] ||
    fail "$path was loaded from outside the installation"
done <"$scratch/loaded-once"
while IFS= read -r file; do
  grep -qixF "$program_files\\${file//\//\\}" "$scratch/loaded-once" || fail "no run loaded $file"
done <"$scratch/shipped"
echo "every one of the $(wc -l <"$scratch/shipped") shipped files was loaded, and nothing from elsewhere"

step "Uninstall (the entry's QuietUninstallString)"
uninstall HKLM
check_removed "$(unix_path "$program_files")" "$shortcut" "HKLM\\$uninstall_key"
(cd "$photos" && find . -printf '%y %s %P\n' | sort) | diff "$scratch/photos-after-move" - >&2 ||
  fail "the pictures' folder changed"

step "Install into a folder of another name (/D=)"
other='C:\Программы Sorvane 写真'
# /D= must come last and unquoted, spaces and all: cmd passes the line as
# written, where wine would quote an argument with spaces.
wine cmd /c "$installer_win /S /D=$other" >"$scratch/install.log" 2>&1 </dev/null ||
  fail "the installer failed: $(cat "$scratch/install.log")"
wait_for_wine
check_installed_files "$other"
check_shortcut "$all_users_programs/Sorvane.lnk" "$other"
check_entry HKLM "$other"
check_version "$other"
uninstall HKLM
check_removed "$(unix_path "$other")" "$all_users_programs/Sorvane.lnk" "HKLM\\$uninstall_key"

step "Install for the current user (/CurrentUser /S)"
wine "$installer_win" /CurrentUser /S >"$scratch/install.log" 2>&1 </dev/null ||
  fail "the installer failed: $(cat "$scratch/install.log")"
wait_for_wine
user_dir=$(reg_value "HKCU\\$uninstall_key" InstallLocation || true)
[ -n "$user_dir" ] || fail "no uninstall key in HKCU"
[[ $user_dir == *'\AppData\Local\Programs\Sorvane' ]] || fail "installed into $user_dir, not the user's Programs folder"
check_installed_files "$user_dir"
check_shortcut "$user_programs/Sorvane.lnk" "$user_dir"
check_entry HKCU "$user_dir"
! key_exists "HKLM\\$uninstall_key" || fail "a per-user installation has an entry in HKLM"
check_version "$user_dir"
uninstall HKCU
check_removed "$(unix_path "$user_dir")" "$user_programs/Sorvane.lnk" "HKCU\\$uninstall_key"

step "The zip, unpacked and run from its folder"
# Unpacked by hand into the user's documents, as from a USB stick.
portable=$drive_c/users/Public/Documents/Portable
mkdir -p "$portable"
unzip -q "$downloads/$(basename "$zip")" -d "$portable"
portable_win="C:\\users\\Public\\Documents\\Portable\\$zip_top"
check_version "$portable_win"
stick_photos=$drive_c/users/Public/Pictures/Stick
make_pictures "$stick_photos"
check_scan "$portable_win" 'C:\users\Public\Pictures\Stick'

step "The Windows installer and zip passed every check"
ls -l "$installer" "$zip"
