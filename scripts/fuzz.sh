#!/usr/bin/env bash
# Runs each fuzz target for a set time under ASan and UBSan and says, per
# target, how many inputs it ran and whether it found anything.
#   scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]
# FUZZ_PARALLEL targets run at once (default 1). New inputs go to
# BUILD_DIR/fuzz-corpus/<target> (the committed seeds in fuzz/corpus/<target>
# are only read); a failing input is kept in BUILD_DIR/fuzz-findings/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
parallel=${FUZZ_PARALLEL:-1}
max_len=${FUZZ_MAX_LEN:-16384}

# Readable stack traces: clang 16's runtime does not take an older
# llvm-symbolizer, and addr2line serves where its own is not installed.
symbolizer=""
if [[ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]]; then
  symbolizer=":external_symbolizer_path=/usr/lib/llvm-16/bin/llvm-symbolizer"
elif command -v addr2line >/dev/null; then
  symbolizer=":external_symbolizer_path=$(command -v addr2line)"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1$symbolizer}

run_one() {
  local t=$1
  local corpus="$build/fuzz-corpus/$t" findings="$build/fuzz-findings/$t/" log="$build/fuzz-logs/$t.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  "$build/fuzz/fuzz_$t" "$corpus" "fuzz/corpus/$t" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings" >"$log" 2>&1
}

running=0
for t in "${targets[@]}"; do
  if [[ ! -x "$build/fuzz/fuzz_$t" ]]; then echo "No fuzz target named $t in $build/fuzz." >&2; exit 2; fi
  run_one "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-17s %14s  %s\n' target executions result
for t in "${targets[@]}"; do
  log="$build/fuzz-logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
  if [[ -n "$found" ]]; then
    failed=1
    printf '%-17s %14s  FOUND %s (see %s)\n' "$t" "${runs:-?}" "$found" "$log"
  elif [[ -z "$runs" ]]; then
    failed=1
    printf '%-17s %14s  did not finish (see %s)\n' "$t" "?" "$log"
  else
    printf '%-17s %14s  clean\n' "$t" "$runs"
  fi
done
exit $failed
