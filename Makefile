# The two commands that set everything up on a fresh machine:
#   make demo   configure, build (release) and run nalvo on the example data
#   make test   configure, build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test
# and, to put every program on the PATH:
#   make install    PREFIX=/usr/local by default
# and, for the Python module (the system's /usr/bin/python3 unless PYTHON is given):
#   make python     install what is missing, build build-python/ and install the package nalvo
#                   into the interpreter's folder of local packages (PYTHON_SITE=DIR for another)
# and, for the R package (R and its packages from Debian, installed when missing):
#   make r          build build-r/nalvo_*.tar.gz and install it (R_LIB=DIR for another library)
#   make r-check    R CMD check of that package
# and, to look at the report page in a browser without a display:
#   make view-check   write report pages of the demo, a small tree with names, a 199-node tree, a
#                     0-repetition run and a report without model file, and a screenshot of each
#                     taken by headless Chromium (installed when missing)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build-release
TEST_DIR := build-test

.PHONY: all deps deps-r build demo test clean bench bench-e2e exp-check view-check tsan fuzz install \
        r r-check python-deps python-build python python-test

all: build

# Debian packages the build and the tests need; only what is missing is installed (as root, or
# through sudo when it is there).
# $(call install_missing,PACKAGES): installs those of PACKAGES that dpkg does not list as installed.
install_missing = missing=; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  sudo=; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  $$sudo apt-get update -qq && $$sudo apt-get install -y $$missing; \
	fi
DEB_PACKAGES := g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
deps:
	@$(call install_missing,$(DEB_PACKAGES))

# The Python module's packages: the binding, the headers of the system's interpreter, and what
# the package and its tests use (scikit-learn only for the tests that check the conventions).
PY_DEB_PACKAGES := pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pandas python3-pytest python3-sklearn
python-deps:
	@$(call install_missing,$(PY_DEB_PACKAGES))

# R and the packages the R package (r/) builds and tests with.
R_DEB_PACKAGES := r-base-dev r-cran-rcpp r-cran-testthat
deps-r:
	@$(call install_missing,$(R_DEB_PACKAGES))

# The R package: the engine's sources copied into r/src/nalvo (r/configure), the source package
# built into build-r/ and installed (into R's library, or R_LIB=DIR).
R_DIR := build-r
R_LIB ?=
R_TARBALL = $(R_DIR)/nalvo_$(shell sed -n 's/^Version: //p' r/DESCRIPTION).tar.gz
r: deps deps-r
	cd r && ./configure
	rm -rf $(R_DIR) && mkdir -p $(R_DIR)
	cd $(R_DIR) && R CMD build ../r
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL $(if $(R_LIB),-l $(R_LIB)) $(R_TARBALL)

# R CMD check of the built package (no ERROR and no WARNING; the README's R section lists the
# NOTEs). The PDF manual is left out: it needs LaTeX.
r-check: r
	cd $(R_DIR) && MAKEFLAGS=-j$(JOBS) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual $(notdir $(R_TARBALL))

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DNALVO_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	rm -rf demo-run && mkdir demo-run
	cp examples/data.txt demo-run/
	cd demo-run && ../$(RELEASE_DIR)/nalvo < ../examples/answers.txt; status=$$?; \
	  echo "nalvo exit status: $$status"; \
	  if [ -f infor ]; then echo "---- demo-run/infor ----"; cat infor; fi; \
	  exit $$status
	cd demo-run && ../$(RELEASE_DIR)/nalvo-view --out report.html infor && echo "report page: demo-run/report.html"

test: deps deps-r
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNALVO_SANITIZE=ON -DNALVO_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)
	$(MAKE) python-test

# The Python module in a build of its own: a sanitized extension cannot be loaded into an
# interpreter that is not. The package is staged in $(PYTHON_DIR)/python/nalvo.
PYTHON ?= /usr/bin/python3
PYTHON_DIR := build-python
python-build: deps python-deps
	cmake -S . -B $(PYTHON_DIR) -DCMAKE_BUILD_TYPE=Release -DNALVO_PYTHON=ON -DNALVO_TESTS=OFF -DNALVO_BENCH=OFF \
	  -DPython3_EXECUTABLE=$(PYTHON) -DNALVO_PYTHON_SITE=$(PYTHON_SITE)
	cmake --build $(PYTHON_DIR) -j $(JOBS)

python: python-build
	sudo=; [ "$$(id -u)" = 0 ] || [ -w "$(or $(PYTHON_SITE),/usr/local)" ] || sudo=sudo; \
	  $$sudo cmake --install $(PYTHON_DIR) --component python
	cd / && $(if $(PYTHON_SITE),PYTHONPATH=$(PYTHON_SITE)) $(PYTHON) -c "import nalvo; print('nalvo module:', nalvo.__file__)"

# The module's tests with pytest, on the staged package and the programs of the same build.
python-test: python-build
	cd python/tests && PYTHONPATH=$(CURDIR)/$(PYTHON_DIR)/python NALVO_BUILD=$(CURDIR)/$(PYTHON_DIR) \
	  NALVO_EXAMPLES=$(CURDIR)/examples $(PYTHON) -m pytest -q -p no:cacheprovider .

# ThreadSanitizer: builds everything with -fsanitize=thread, runs the tests that use threads
# (they start the instrumented executable too, whose reports would change its standard error),
# then a complete run on generated data with 8 threads. Any race report fails the target.
TSAN_DIR := build-tsan
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
tsan:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNALVO_TSAN=ON -DNALVO_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)
	$(TSAN_ENV) $(TSAN_DIR)/nalvo_tests \
	  --gtest_filter='Threads.*:Repetitions.*:ParallelSplit.*:ThreadPool.*:Output.*:FindRcvTerms.*:ModelFile.SameBytes*:Analysis.AnalysesAtOnce*:Analysis.ARaisedFlag*'
	rm -rf $(TSAN_DIR)/run && $(TSAN_DIR)/nalvo-gen --cases 6000 --outcomes 3 --nominal 2 \
	  --categories 8 --missing-rate 0.03 --depth 3 --seed 5 --folds 4 --reps 2 --out $(TSAN_DIR)/run/ >/dev/null
	cd $(TSAN_DIR)/run && $(TSAN_ENV) OMP_NUM_THREADS=8 ../nalvo < answers.txt > stdout.txt 2> stderr.txt; \
	  status=$$?; cat stderr.txt; \
	  if [ $$status -ne 0 ] || [ -s stderr.txt ]; then echo "tsan: the run ended with status $$status"; exit 1; fi
	@echo "tsan: no race reported"

# Google Benchmark micro-benchmarks (BENCH_ARGS go to the benchmark binary, e.g.
# BENCH_ARGS=--benchmark_filter=ran2).
bench: build
	@test -x $(RELEASE_DIR)/nalvo_bench || { echo "no nalvo_bench: needs Google Benchmark and bench/*_bench.cpp"; exit 1; }
	$(RELEASE_DIR)/nalvo_bench $(BENCH_ARGS)

# The block exponential against the library's for every float (the tests take a sample).
exp-check: build
	$(RELEASE_DIR)/nalvo-exp-check

# Complete runs on generated data; E2E_ARGS=--large adds the 200,000-case run (see bench/e2e/run.sh --help).
bench-e2e: build
	bench/e2e/run.sh --build $(RELEASE_DIR) $(E2E_ARGS)

VIEW_CHECK_DIR := $(RELEASE_DIR)/view-check
# Pages rendered by view-check, each from a folder of the same name under $(VIEW_CHECK_DIR):
#   demo       the example data's run
#   names      the small hand-written report with its model file and a names file
#   large      a run on generated data that grows a 199-node tree (also shot with the outline open)
#   zero-reps  a run with 0 repetitions
#   no-model   the large run's report alone, as a run that stopped early leaves it
VIEW_PAGES := demo names large large-outline zero-reps no-model
view-check: build
	@browser=$$(command -v chromium || command -v chromium-browser || command -v google-chrome || true); \
	if [ -z "$$browser" ]; then \
	  echo "installing chromium"; sudo=; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  $$sudo apt-get update -qq && $$sudo apt-get install -y chromium || exit 1; \
	fi
	rm -rf $(VIEW_CHECK_DIR) && mkdir -p $(VIEW_CHECK_DIR)/demo $(VIEW_CHECK_DIR)/names $(VIEW_CHECK_DIR)/no-model
	cp examples/data.txt $(VIEW_CHECK_DIR)/demo/
	cd $(VIEW_CHECK_DIR)/demo && ../../nalvo < ../../../examples/answers.txt > stdout.txt
	cp tests/data/view/mixed_3reps.infor $(VIEW_CHECK_DIR)/names/infor
	cp tests/data/view/mixed_3reps.infor.json $(VIEW_CHECK_DIR)/names/infor.json
	$(RELEASE_DIR)/nalvo-gen --cases 60000 --outcomes 3 --nominal 2 --missing-rate 0.03 --depth 3 --seed 7 \
	  --folds 5 --reps 3 --out $(VIEW_CHECK_DIR)/large/ > /dev/null
	cd $(VIEW_CHECK_DIR)/large && ../../nalvo < answers.txt > stdout.txt
	$(RELEASE_DIR)/nalvo-gen --cases 3000 --outcomes 4 --depth 2 --seed 3 --reps 0 --out $(VIEW_CHECK_DIR)/zero-reps/ > /dev/null
	cd $(VIEW_CHECK_DIR)/zero-reps && ../../nalvo < answers.txt > stdout.txt
	cp $(VIEW_CHECK_DIR)/large/infor $(VIEW_CHECK_DIR)/no-model/infor
	cd $(VIEW_CHECK_DIR) && for page in demo large zero-reps no-model; do \
	  ../nalvo-view --out $$page.html $$page/infor || exit 1; done
	cd $(VIEW_CHECK_DIR) && ../nalvo-view --names ../../tests/data/view/names.txt --out names.html names/infor
	sed 's/<details id="grown-tree">/<details id="grown-tree" open>/' $(VIEW_CHECK_DIR)/large.html > $(VIEW_CHECK_DIR)/large-outline.html
	@browser=$$(command -v chromium || command -v chromium-browser || command -v google-chrome); \
	sandbox=; [ "$$(id -u)" = 0 ] && sandbox=--no-sandbox; \
	for page in $(VIEW_PAGES); do \
	  profile=$$(mktemp -d); \
	  timeout 120 "$$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
	    --disable-component-update --disable-sync --user-data-dir="$$profile" $$sandbox --hide-scrollbars \
	    --window-size=1400,3000 --screenshot="$$(pwd)/$(VIEW_CHECK_DIR)/$$page.png" \
	    "file://$$(pwd)/$(VIEW_CHECK_DIR)/$$page.html" 2>/dev/null; status=$$?; \
	  rm -rf "$$profile"; \
	  if [ $$status -ne 0 ] || [ ! -s $(VIEW_CHECK_DIR)/$$page.png ]; then echo "the screenshot of $$page failed"; exit 1; fi; \
	  echo "screenshot: $(VIEW_CHECK_DIR)/$$page.png"; \
	done

# libFuzzer targets built with clang and the sanitizers, each run FUZZ_SECONDS from a seed corpus
# of the examples, the test fixtures and generated files (FUZZ_WORKERS parallel processes each).
FUZZ_DIR := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 1
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNALVO_FUZZ=ON -DNALVO_TESTS=OFF -DNALVO_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

# Installs every program under $(PREFIX)/bin (DESTDIR for staged installs).
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(RELEASE_DIR) $(TEST_DIR) $(FUZZ_DIR) $(PYTHON_DIR) $(R_DIR) demo-run
