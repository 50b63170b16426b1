# Shared by the build and test scripts; source it, don't run it.

# stage TEXT: prints TEXT to standard error with the seconds since the last
# stage (or since this file was sourced).
stage_start=$(date +%s)
stage() {
  local now
  now=$(date +%s)
  echo "== [$((now - stage_start)) s] $*" >&2
  stage_start=$now
}

# install_missing PACKAGE...: installs, as root, those of Debian's PACKAGEs
# that are not installed yet, so a warm machine never calls apt.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  stage "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
