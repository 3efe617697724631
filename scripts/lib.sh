# Shared by scripts/run and scripts/test: installs the Debian packages the project lists
# under scripts/packages/ that are not installed yet.
set -euo pipefail

project_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

wanted_packages() {
  local root=$1
  cat "$root"/scripts/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

install_missing_packages() {
  local root=$1
  local -a wanted missing
  mapfile -t wanted < <(wanted_packages "$root")
  mapfile -t missing < <(missing_packages "${wanted[@]}")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing; install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq -o DPkg::Lock::Timeout=600
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 -qq "${missing[@]}" >/dev/null
}

# Where scripts/build-windows-deps puts the Windows libraries: one folder per version of that
# script (cmake/mingw-w64-x86_64-qt.cmake computes the same path).
windows_deps_prefix() {
  local root=$1 hash
  hash=$(sha256sum "$root/scripts/build-windows-deps" | cut -c1-16)
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/sorvel-windows-deps/$hash"
}
