# shellcheck shell=bash
# Sourced by the install scripts. install_missing_packages NAME...: installs, through apt-get,
# those of the named Debian packages that are not installed, and prints one line naming them;
# prints nothing and runs nothing when all are there. node and npm count as present when their
# commands work (they may come from elsewhere than Debian).
install_missing_packages() {
  local p status sudo=""
  local missing=()
  for p in "$@"; do
    if [[ "$p" == nodejs ]] && command -v node >/dev/null; then continue; fi
    if [[ "$p" == npm ]] && command -v npm >/dev/null; then continue; fi
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ "$status" == installed ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
