#!/usr/bin/env bash
# Sets up and builds everything (tools/setup.sh), lays out a demo folder the
# way a game ships the program (the executable beside its data files and the
# model), and asks it two questions through the protocol client.
#
# The demo model is a generated stand-in (build/fixtures/russian.gguf) that
# gives a scripted Russian reading of the Tower and the Star, so the sample
# questions draw those two cards (and the Sun); put a real model in its place
# to try one.
#
#   tools/demo.sh [client arguments...]    (default: two sample questions)
# shellcheck source=script-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/script-lib.sh"
here="$root/tools"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" bash "$here/setup.sh" >&2

demo="$build/demo"
mkdir -p "$demo/models"
# A copy, not a link: the program finds its data beside its own resolved path.
cp "$build/host/tarot-oracle" "$demo/tarot-oracle"
cp "$here/sample-data/system-prompt.txt" "$here/sample-data/cards.txt" "$demo/"
cp "$build/fixtures/russian.gguf" "$demo/models/fortune-qwen3-4b-q4_k_m.gguf"

if [ $# -eq 0 ]; then
  set -- -q "Что меня ждёт в новом году?" -q "А что скажут карты о любви?" \
         -c "The Tower" "The Star" "The Sun" --quiet
fi
exec python3 "$here/oracle_client.py" "$demo/tarot-oracle" "$@"
