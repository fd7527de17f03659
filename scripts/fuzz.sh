#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for a few
# seconds (FUZZ_SECONDS, default 10) from its seed folder, if it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-10}
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$(nproc)"
status=0
for fuzzer in $(find build/linux-fuzz -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$fuzzer")
  corpus="build/linux-fuzz/corpus/$name"
  mkdir -p "$corpus"
  # Seeds: the JSON files of the tests, and whatever a target's fixture
  # script left in build/linux-fuzz/seeds/<name>.
  seeds=()
  [ "$name" = json_fuzz ] && seeds+=(tests/data)
  [ -d "build/linux-fuzz/seeds/$name" ] && seeds+=("build/linux-fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" "${seeds[@]}" >"build/linux-fuzz/$name.log" 2>&1; then
    echo "$name found a failure:"; tail -n 40 "build/linux-fuzz/$name.log"; status=1
  fi
done
exit $status
