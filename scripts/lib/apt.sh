# shellcheck shell=bash
# Sourced by the scripts that install or remove Debian packages
# (scripts/install-deps.sh, scripts/check-package.sh). They run as the user
# who started them; apt-get alone runs as root, through sudo for anyone else.

# apt_get ARGS...: apt-get ARGS as root, asking nothing. It waits up to ten
# minutes for dpkg's lock, which a fresh machine's automatic updates may hold.
apt_get() {
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "$0: apt-get $1 needs root: install sudo, or run this as root" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# apt_update: apt-get update. The lock on the package lists is not one that
# DPkg::Lock::Timeout waits for (apt 2.6), and the daily update of a fresh
# machine holds it for a while: while that lock is what stops the update, it
# is tried again, for up to ten minutes.
apt_update() {
  local waited=0 errors
  while ! errors=$(apt_get update -qq 2>&1 >/dev/null); do
    if [[ $errors != *"/var/lib/apt/lists/lock"* ]] || [ "$waited" -ge 600 ]; then
      printf '%s\n' "$errors" >&2
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "Waiting for another apt-get to release the package lists" >&2
    sleep 5
    waited=$((waited + 5))
  done
  [ -z "$errors" ] || printf '%s\n' "$errors" >&2
}
