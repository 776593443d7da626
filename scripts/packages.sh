# Sourced by the scripts, from the top of the clone.
#
# ensure_packages NAME... installs the Debian packages that are missing (as
# root), or prints the line that installs them and stops.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    local sudo=
    command -v sudo >/dev/null 2>&1 && sudo='sudo '
    echo "These packages are needed first; as root, run:" >&2
    echo "  ${sudo}apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
}

# Only installing packages needs root. A script run through sudo still
# leaves the clone to the user who ran it: what it made here as root
# (build folders, the demo, dist/) is handed back to that user as it ends.
# A script that sets its own EXIT trap calls hand_back_clone in it.
K3_CLONE=$PWD
hand_back_clone() {
  [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] || return 0
  # A clone that root owns is root's own: nothing to hand back.
  [ "$(stat -c %u "$K3_CLONE")" = "$SUDO_UID" ] || return 0
  find "$K3_CLONE" -xdev -uid 0 -exec chown -h "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" {} + 2>/dev/null || true
}
trap hand_back_clone EXIT
