#!/usr/bin/env bash
# End-to-end benchmark: generates data sets of growing size with nalvo-gen, runs the release
# nalvo on each (five folds, one repetition) and reports the speed of growing the large tree,
# taken from the arrival times of its "growing ..." and "done" lines, and the whole run's time.
set -euo pipefail
export LC_ALL=C  # a decimal point in the clock and in awk, whatever the user's locale

usage() {
  cat <<'USAGE'
usage: bench/e2e/run.sh [options]
  --build DIR     folder of the release build holding nalvo and nalvo-gen (default build-release)
  --large         also run the 200,000-case data set (can take many minutes)
  --sizes "N ..." run these case counts instead of 2000 20000 (and 200000 with --large)
  --outcomes Q    binary outcomes of the data sets, 3 or 4 (default 3)
  --threads N     set OMP_NUM_THREADS=N for nalvo (otherwise the environment's value is passed on)
  --keep DIR      keep the data, standard output and report of every run under DIR
  --help          print this text
Data sets: eight covariates (3 continuous, 3 ordinal with 5 levels, 2 nominal with 5
categories), one ignored column, 2% missing entries, a planted tree of depth 3, seed 2026.
USAGE
}

die() { echo "bench/e2e: $*" >&2; exit 1; }

build=build-release
large=0
sizes=""
outcomes=3
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || die "--build needs a folder"; build=$2; shift 2 ;;
    --large) large=1; shift ;;
    --sizes) [ $# -ge 2 ] || die "--sizes needs a list of case counts"; sizes=$2; shift 2 ;;
    --outcomes)
      [ $# -ge 2 ] && [[ $2 =~ ^[34]$ ]] || die "--outcomes must be 3 or 4"
      outcomes=$2; shift 2 ;;
    --threads)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || die "--threads must be a whole number from 1"
      export OMP_NUM_THREADS=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || die "--keep needs a folder"; keep=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    *) die "unknown option \"$1\" (see --help)" ;;
  esac
done
if [ -z "$sizes" ]; then
  sizes="2000 20000"
  [ "$large" = 1 ] && sizes="$sizes 200000"
fi
for n in $sizes; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || die "case count \"$n\" is not a whole number from 1"
done

nalvo=$(cd "$build" 2>/dev/null && pwd)/nalvo || true
gen=$(cd "$build" 2>/dev/null && pwd)/nalvo-gen || true
[ -x "$nalvo" ] || die "no nalvo in \"$build\" (build it first: make build)"
[ -x "$gen" ] || die "no nalvo-gen in \"$build\" (build it first: make build)"

# nalvo's standard output is block-buffered into a pipe; line buffering makes each line arrive
# when it is written, which the growing time needs.
linebuf=()
if command -v stdbuf >/dev/null 2>&1; then
  linebuf=(stdbuf -oL)
else
  echo "bench/e2e: stdbuf not found: growing times are not measured, only whole runs" >&2
fi

now() {
  if [ -n "${EPOCHREALTIME:-}" ]; then echo "$EPOCHREALTIME"; else date +%s.%N; fi
}

if [ -n "$keep" ]; then
  mkdir -p "$keep" || die "cannot create \"$keep\""
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/nalvo-e2e.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

echo "nalvo end-to-end benchmark: $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -srm)," \
  "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo '?') cores, OMP_NUM_THREADS=${OMP_NUM_THREADS:-unset}"
echo "q = $outcomes, 8 covariates, 5 folds, 1 repetition"
printf '%10s %12s %16s %12s %8s\n' cases "grow (s)" "grow (cases/s)" "run (s)" status

for n in $sizes; do
  dir="$work/n$n"
  rm -rf "$dir"
  "$gen" --cases "$n" --outcomes "$outcomes" --continuous 3 --ordinal 3 --nominal 2 --levels 5 \
    --categories 5 --ignored 1 --missing-rate 0.02 --depth 3 --seed 2026 --folds 5 --reps 1 \
    --out "$dir/" >"$dir.gen.txt" || die "nalvo-gen failed for $n cases"
  mv "$dir.gen.txt" "$dir/planted.txt"

  start=$(now)
  (
    cd "$dir"
    status=0
    "${linebuf[@]}" "$nalvo" <answers.txt 2>stderr.txt || status=$?
    echo "$status" >status.txt
  ) | while IFS= read -r line; do
    printf '%s %s\n' "$(now)" "$line"
  done >"$dir/stdout-timed.txt"
  end=$(now)

  status=$(cat "$dir/status.txt")
  awk -v n="$n" -v start="$start" -v end="$end" -v status="$status" -v timed="${#linebuf[@]}" '
    {
      text = substr($0, index($0, " ") + 1)
      if (grow == "" && text == "growing ...") grow = $1
      else if (grow != "" && done == "" && text == "done") done = $1
    }
    END {
      if (timed > 0 && grow != "" && done != "") {
        g = done - grow
        rate = g > 0 ? sprintf("%.0f", n / g) : "-"
        printf "%10d %12.3f %16s %12.3f %8s\n", n, g, rate, end - start, status
      } else {
        printf "%10d %12s %16s %12.3f %8s\n", n, "-", "-", end - start, status
      }
    }' "$dir/stdout-timed.txt"
  if [ "$status" != 0 ] && [ -s "$dir/stderr.txt" ]; then
    echo "           nalvo: $(tail -n 1 "$dir/stderr.txt")"
  fi
done
