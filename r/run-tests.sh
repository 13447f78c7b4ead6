#!/bin/sh
# The package's tests as the project's test suite runs them: the package is installed from a
# copy of r/ with the engine's sources of this tree into a fresh library, then testthat runs
# with the project's programs beside it for the comparisons.
#   run-tests.sh SOURCE_DIR PROGRAM_DIR
# Exit status 77 (a skipped test) when R or its packages are missing.
set -e
src="$1"
bin="$2"
if ! command -v Rscript >/dev/null 2>&1; then
  echo "R is not installed: the R package's tests are skipped (make deps-r installs it)"
  exit 77
fi
if ! Rscript -e 'quit(status = !all(vapply(c("Rcpp", "testthat"), requireNamespace, TRUE, quietly = TRUE)))'; then
  echo "R's packages Rcpp and testthat are not installed: the R package's tests are skipped (make deps-r installs them)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$src/r" "$work/pkg"
# What an earlier in-place build left there is not this tree's.
rm -rf "$work/pkg/src/nalvo" "$work/pkg/src/Makevars"
rm -f "$work/pkg/src"/*.o "$work/pkg/src"/*.so
mkdir "$work/lib"
NALVO_SOURCE_DIR="$src/src" MAKEFLAGS="-j4" R CMD INSTALL --no-docs --no-html -l "$work/lib" "$work/pkg" > "$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
cd "$work/pkg/tests"
NOT_CRAN=true NALVO_BIN="$bin" R_LIBS="$work/lib" Rscript testthat.R
