#!/bin/sh
# Runs each fuzz target for a bounded time from the seed corpus and the inputs kept in
# fuzz/corpus/TARGET; the inputs a round adds are kept in BUILD/fuzz-corpus/TARGET for the next
# round, and a failing input is written to BUILD/fuzz-artifacts/. Exits non-zero when a target
# finds a failure. FUZZ_TARGETS picks targets ("csv:csv:csv": the target, its seed folder and
# its dictionary).
# Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [WORKERS]
set -eu
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [WORKERS]}
seconds=${2:-60}
workers=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 "$here/make_corpus.py" "$seeds" "$build/nalvo-gen"
mkdir -p "$build/fuzz-artifacts"

# The target, the folder of its seeds and its dictionary. The model-file reader and
# nalvo-predict's case readers start from seed folders kept in fuzz/ (corpus-model,
# predict/seeds-data, predict/seeds-csv).
targets="input:data:nalvo run:data:nalvo csv:csv:csv report:report:report names:names:report model:model:model
predict_data:predict-data:nalvo predict_csv:predict-csv:predict_csv"
[ -n "${FUZZ_TARGETS:-}" ] && targets=$FUZZ_TARGETS

status=0
for entry in $targets; do
  target=${entry%%:*}
  rest=${entry#*:}
  kind=${rest%%:*}
  dict=${rest#*:}
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  case $kind in
    model) seed_dir="$here/corpus-model" ;;
    predict-*) seed_dir="$here/predict/seeds-${kind#predict-}" ;;
    *) seed_dir="$seeds/$kind" ;;
  esac
  kept=""
  [ -d "$here/corpus/$target" ] && kept="$here/corpus/$target"
  echo "== nalvo_fuzz_$target: $seconds s, $workers worker(s)"
  fork=""
  [ "$workers" -gt 1 ] && fork="-fork=$workers"
  # stderr of the tool (its warning lines) is closed; the fuzzer's reports still show.
  if ! "$build/fuzz/nalvo_fuzz_$target" $fork -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -close_fd_mask=2 -dict="$here/$dict.dict" -artifact_prefix="$build/fuzz-artifacts/$target-" \
      -print_final_stats=1 "$corpus" "$seed_dir" $kept; then
    echo "== nalvo_fuzz_$target found a failure: see $build/fuzz-artifacts/"
    status=1
  fi
done
exit $status
