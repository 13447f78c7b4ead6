#!/bin/sh
# Runs each fuzz target for a bounded time from the seed corpus; the inputs a round adds are
# kept in BUILD/fuzz-corpus/TARGET for the next round, and a failing input is written to
# BUILD/fuzz-artifacts/. Exits non-zero when a target finds a failure.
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

# The model-file reader starts from the model files kept in fuzz/corpus-model.
seeds_of() {
  if [ "$1" = model ]; then echo "$here/corpus-model"; else echo "$seeds"; fi
}
dict_of() {
  if [ "$1" = model ]; then echo "$here/model.dict"; else echo "$here/nalvo.dict"; fi
}

status=0
for target in input run model; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== nalvo_fuzz_$target: $seconds s, $workers worker(s)"
  fork=""
  [ "$workers" -gt 1 ] && fork="-fork=$workers"
  # stderr of the tool (its warning lines) is closed; the fuzzer's reports still show.
  if ! "$build/fuzz/nalvo_fuzz_$target" $fork -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -close_fd_mask=2 -dict="$(dict_of "$target")" -artifact_prefix="$build/fuzz-artifacts/$target-" \
      -print_final_stats=1 "$corpus" "$(seeds_of "$target")"; then
    echo "== nalvo_fuzz_$target found a failure: see $build/fuzz-artifacts/"
    status=1
  fi
done

# nalvo-predict's case readers: seeds and dictionaries of their own (fuzz/predict/).
for target in predict_data predict_csv; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  kind=${target#predict_}
  dict="$here/nalvo.dict"
  [ "$kind" = csv ] && dict="$here/predict_csv.dict"
  echo "== nalvo_fuzz_$target: $seconds s, $workers worker(s)"
  fork=""
  [ "$workers" -gt 1 ] && fork="-fork=$workers"
  if ! "$build/fuzz/nalvo_fuzz_$target" $fork -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -dict="$dict" -artifact_prefix="$build/fuzz-artifacts/$target-" -print_final_stats=1 \
      "$corpus" "$here/predict/seeds-$kind"; then
    echo "== nalvo_fuzz_$target found a failure: see $build/fuzz-artifacts/"
    status=1
  fi
done
exit $status
