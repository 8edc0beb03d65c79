# Sourced by the scripts: installs the Debian packages they need when missing.
# Expects say() from the sourcing script.

ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  local install=(apt-get install -y --no-install-recommends "${missing[@]}")
  if [[ $(id -u) != 0 ]]; then
    say "missing packages: ${missing[*]}; install them with:"
    echo "  sudo apt-get update && sudo ${install[*]}" >&2
    exit 1
  fi
  say "installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null >&2
  "${install[@]}" -q </dev/null >&2
}
