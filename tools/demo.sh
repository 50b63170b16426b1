#!/usr/bin/env bash
# Sets up and builds everything (tools/setup.sh), lays out a demo folder the
# way a game ships the program (the executable beside its data files and the
# model), and asks it two questions through the protocol client.
#
# The demo model is a generated stand-in (build/fixtures/russian.gguf) that
# gives a scripted Russian reading; put a real model in its place to try one.
#
#   tools/demo.sh [client arguments...]    (default: two sample questions)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build}"
bash "$here/setup.sh" >&2

demo="$build/demo"
mkdir -p "$demo/models"
# A copy, not a link: the program finds its data beside its own resolved path.
cp "$build/host/tarot-oracle" "$demo/tarot-oracle"
cp "$here/demo/system-prompt.txt" "$here/demo/cards.txt" "$demo/"
cp "$build/fixtures/russian.gguf" "$demo/models/fortune-qwen3-4b-q4_k_m.gguf"

if [ $# -eq 0 ]; then
  set -- -q "Что меня ждёт в новом году?" -q "А что скажут карты о любви?" \
         -c "The Empress" "The Emperor reversed" "The Moon reversed" --quiet
fi
exec python3 "$here/oracle_client.py" "$demo/tarot-oracle" "$@"
