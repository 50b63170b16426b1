# shellcheck shell=bash disable=SC2034  # sets variables for the script that sources it
# The preamble of the build and test scripts; source it, don't run it:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/script-lib.sh"
#
# Stops the script on any failure, and sets
#   root   the checkout (the folder above tools/)
#   jobs   parallel build jobs: ORACLE_JOBS, or one per hardware thread
#   cache  the cache outside the checkout: ORACLE_CACHE, or ~/.cache/tarot-oracle
set -euo pipefail
trap 'report_failure "$LINENO" "$BASH_COMMAND"' ERR
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ORACLE_JOBS:-$(nproc)}"
cache="${ORACLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarot-oracle}"

# fail TEXT: prints TEXT, named after the running script, and exits 1.
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

# Says which command stopped the script (set -e stops it silently).
report_failure() {
  local status=$?
  echo "$(basename "$0" .sh): line $1: $2: exit status $status" >&2
}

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

# pin_llama [ARG...]: runs tools/llama/llama-pin.sh with ARGs and sets llama_src
# (the source folder) and llama_prefix (the installed libraries); stops the
# script when the pin fails.
pin_llama() {
  local out
  out="$(ORACLE_JOBS="$jobs" bash "$root/tools/llama/llama-pin.sh" "$@")" ||
    fail "tools/llama/llama-pin.sh${*:+ $*} failed (its messages are above)"
  local lines
  mapfile -t lines <<<"$out"
  [ ${#lines[@]} -eq 2 ] || fail "tools/llama/llama-pin.sh${*:+ $*} printed ${#lines[@]} lines instead of 2"
  llama_src="${lines[0]}"
  llama_prefix="${lines[1]}"
}
