#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for a few
# seconds (FUZZ_SECONDS, default 10) from its seed folder, if it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-10}
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$(nproc)" --target fuzzers
out=build/linux-fuzz

# Seeds made here rather than by the build: xorriso's file systems for
# iso9660_fuzz, and a game data file of tracks with 2,048- and 2,336-byte
# sectors, which the writer stores and the reader reads back differently.
python3 disc/iso9660_fuzz_seeds.py "$out/seeds/iso9660_fuzz"
mixed="$out/seeds/mixed.gdi"
printf '3\n1 0 4 2352 track01.bin 0\n2 450 4 2336 form2.bin 0\n3 45000 4 2048 cooked.iso 0\n' >"$mixed"
DISCDATA_FUZZ_SEED="$mixed" DISCDATA_FUZZ_SEED_OUT="$out/seeds/discdata_fuzz/mixed.gwd" \
  "$out/disc/discdata_fuzz"

# Inputs above libFuzzer's default cap of 4,096 bytes: an input stands for a
# whole track or game data file, and the seeds must fit whole.
declare -A max_len=([iso9660_fuzz]=262144 [discdata_fuzz]=524288)

status=0
for fuzzer in $(find "$out" -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$fuzzer")
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  # Seeds: the JSON files of the tests, and whatever a target's fixture
  # script left in build/linux-fuzz/seeds/<name>.
  seeds=()
  [ "$name" = json_fuzz ] && seeds+=(tests/data)
  [ -d "$out/seeds/$name" ] && seeds+=("$out/seeds/$name")
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0)
  [ -n "${max_len[$name]:-}" ] && args+=(-max_len="${max_len[$name]}")
  echo "fuzzing $name for ${seconds}s"
  if ! "$fuzzer" "${args[@]}" "$corpus" "${seeds[@]}" >"$out/$name.log" 2>&1; then
    echo "$name found a failure:"; tail -n 40 "$out/$name.log"; status=1
  fi
done
exit $status
