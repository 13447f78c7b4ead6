#!/usr/bin/env bash
# Byte-for-byte comparison of two nalvo binaries: runs both on the same generated data sets
# and compares the report file "infor", standard output, standard error and the exit status.
# A speed-up is only acceptable when every data set gives the same bytes.
set -euo pipefail
export LC_ALL=C

usage() {
  cat <<'USAGE'
usage: bench/e2e/compare.sh [options] BEFORE AFTER
  BEFORE, AFTER   the two nalvo executables to compare
  --gen PATH      nalvo-gen to write the data sets (default: nalvo-gen next to AFTER)
  --quick         only the data sets of at most 5,000 cases
  --keep DIR      keep the data, outputs and reports of both binaries under DIR
  --help          print this text
Data sets (nalvo-gen options; every one has a planted tree of depth 2 or 3):
  q2     3,000 cases, q = 2, 2 continuous, 2 ordinal, 1 nominal (4 categories), no missing,
         5 folds, 2 repetitions
  q3     5,000 cases, q = 3, 3 / 3 / 2 (6 categories), 5% missing, 5 folds, 1 repetition
  q4     4,000 cases, q = 4, 2 / 2 / 2 (8 categories), 2% missing, 4 folds, 2 repetitions
  q5     2,500 cases, q = 5, 3 / 1 / 1 (3 categories), 10% missing, one ignored column,
         3 folds, 1 repetition
  small    150 cases, q = 3, 2 / 1 / 1 (5 categories), 5% missing, 10 folds, 2 repetitions
  e2e   20,000 cases, q = 3: the end-to-end benchmark's data set (not with --quick)
Exit status 0 when every data set gives identical bytes, 1 otherwise.
USAGE
}

die() { echo "bench/e2e/compare: $*" >&2; exit 2; }

gen=""
quick=0
keep=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --gen) [ $# -ge 2 ] || die "--gen needs a path"; gen=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --keep) [ $# -ge 2 ] || die "--keep needs a folder"; keep=$2; shift 2 ;;
    --help|-h) usage; exit 0 ;;
    -*) die "unknown option \"$1\" (see --help)" ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -eq 2 ] || die "needs two nalvo executables (see --help)"
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
before=$(abs "${args[0]}")
after=$(abs "${args[1]}")
[ -x "$before" ] || die "\"${args[0]}\" is not an executable"
[ -x "$after" ] || die "\"${args[1]}\" is not an executable"
[ -n "$gen" ] || gen=$(dirname "$after")/nalvo-gen
gen=$(abs "$gen")
[ -x "$gen" ] || die "no nalvo-gen at \"$gen\" (give one with --gen)"

if [ -n "$keep" ]; then
  mkdir -p "$keep" || die "cannot create \"$keep\""
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/nalvo-compare.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# name, case count, nalvo-gen options
sets=(
  "q2|3000|--outcomes 2 --continuous 2 --ordinal 2 --nominal 1 --categories 4 --depth 3 --seed 11 --folds 5 --reps 2"
  "q3|5000|--outcomes 3 --continuous 3 --ordinal 3 --nominal 2 --categories 6 --depth 3 --missing-rate 0.05 --seed 12 --folds 5 --reps 1"
  "q4|4000|--outcomes 4 --continuous 2 --ordinal 2 --nominal 2 --categories 8 --depth 3 --missing-rate 0.02 --seed 13 --folds 4 --reps 2"
  "q5|2500|--outcomes 5 --continuous 3 --ordinal 1 --nominal 1 --categories 3 --ignored 1 --depth 2 --missing-rate 0.1 --seed 14 --folds 3 --reps 1"
  "small|150|--outcomes 3 --continuous 2 --ordinal 1 --nominal 1 --categories 5 --depth 2 --missing-rate 0.05 --seed 15 --folds 10 --reps 2"
  "e2e|20000|--outcomes 3 --continuous 3 --ordinal 3 --nominal 2 --levels 5 --categories 5 --ignored 1 --missing-rate 0.02 --depth 3 --seed 2026 --folds 5 --reps 1"
)

# Runs one binary in its own folder next to the data; records stdout, stderr and status.
run_one() {
  local exe=$1 dir=$2
  mkdir -p "$dir"
  ln -sf ../data.txt "$dir/data.txt"
  (
    cd "$dir"
    status=0
    "$exe" <../answers.txt >stdout.txt 2>stderr.txt || status=$?
    echo "$status" >status.txt
  )
}

failed=0
printf '%-6s %7s %8s %8s %8s %8s %5s\n' "set" cases infor stdout stderr status exit
for entry in "${sets[@]}"; do
  IFS='|' read -r name n opts <<<"$entry"
  [ "$quick" = 1 ] && [ "$n" -gt 5000 ] && continue
  dir="$work/$name"
  rm -rf "$dir"
  # shellcheck disable=SC2086  # opts is a list of words
  "$gen" --cases "$n" $opts --out "$dir/" >/dev/null || die "nalvo-gen failed for \"$name\""
  run_one "$before" "$dir/before" &
  run_one "$after" "$dir/after"
  wait
  row=()
  for f in infor stdout.txt stderr.txt status.txt; do
    if [ ! -e "$dir/before/$f" ] && [ ! -e "$dir/after/$f" ]; then
      row+=("none")
    elif cmp -s "$dir/before/$f" "$dir/after/$f"; then
      row+=("same")
    else
      row+=("DIFFER")
      failed=1
    fi
  done
  # A run that fails alike on both sides is no evidence: the exit status is shown.
  printf '%-6s %7d %8s %8s %8s %8s %5s\n' "$name" "$n" "${row[@]}" "$(cat "$dir/after/status.txt")"
done
if [ "$failed" = 0 ]; then
  echo "identical: every data set gives the same bytes"
else
  echo "DIFFERENT: see the folders of the data sets marked DIFFER${keep:+ under $keep}"
fi
exit "$failed"
