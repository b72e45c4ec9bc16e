# Everything a developer or CI runs. `make demo` and `make test` do all set-up on a fresh machine.
SHELL := /bin/bash
BUILD := $(CURDIR)/build
RLIB := $(BUILD)/rlib
CMAKE_BUILD := $(BUILD)/cmake
JOBS ?= $(shell nproc)
# ccache, when the machine has it, spares rebuilding what several build folders share.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
# Paths under the work tree are hashed relative to it, so a second clone (CI's) hits what the first
# one compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# R CMD INSTALL compiles through ccache too, on every core.
ifneq ($(CCACHE),)
export R_MAKEVARS_USER := $(CURDIR)/tools/dev/ccache-Makevars
endif
export MAKEFLAGS_R := -j$(JOBS)

# The R stages (r-test, r-fuzz, demo, kill-test) run against an installed
# package: a developer's `make r-test` against the tree's (make install), `make test` against the
# tarball's, which tarball-test builds and installs once for all of them.
TARBALL_TEST := $(BUILD)/tarball-test
ifneq ($(filter test,$(MAKECMDGOALS)),)
PACKAGE := tarball-test
RLIB := $(TARBALL_TEST)/lib
else
PACKAGE := install
endif

FUZZ_BUILD := $(BUILD)/fuzz
SANITIZE_BUILD := $(BUILD)/sanitize
FUZZ_SECONDS ?= 1800
FUZZ_SMOKE_SECONDS ?= 20
SANITIZER_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: windows-build windows-test libcxx-build libcxx-test setup install demo test cpp-test r-test r-fuzz cpp-build mozjpeg-tools bench bench-lossy bench-cache bench-dry-run check clean fuzz-build fuzz fuzz-smoke sanitize kill-test tarball-test bare-test

setup:
	bash tools/setup.sh

install: setup
	@# R's build does not track headers: after a header changed, rebuild every object.
	@if [ ! -f $(BUILD)/install.stamp ] || [ -n "$$(find src -name '*.h' -newer $(BUILD)/install.stamp)" ]; then ./cleanup; fi
	mkdir -p $(RLIB)
	MAKEFLAGS=$(MAKEFLAGS_R) R CMD INSTALL --no-multiarch --library=$(RLIB) .
	@# An installed package lists only the vignettes whose pages it holds: the pages are built into
	@# inst/doc against the package just installed (the getting-started vignette runs it), and a
	@# second install of the source folder, which compiles nothing again, indexes them.
	@if [ -n "$$(for v in vignettes/*.Rmd; do h=inst/doc/$$(basename $$v .Rmd).html; [ -f $$h ] && [ ! $$v -nt $$h ] || echo $$v; done)" ]; then \
	  R_LIBS=$(RLIB) Rscript -e 'tools::buildVignettes(dir = ".")' && mkdir -p inst/doc && mv vignettes/*.html inst/doc/ && \
	  MAKEFLAGS=$(MAKEFLAGS_R) R CMD INSTALL --no-multiarch --library=$(RLIB) .; fi
	touch $(BUILD)/install.stamp

demo: $(PACKAGE)
	R_LIBS=$(RLIB) Rscript tools/demo.R

cpp-build: setup
	cmake -S . -B $(CMAKE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) >/dev/null
	cmake --build $(CMAKE_BUILD) -j $(JOBS)

# mozjpeg's cjpeg, djpeg and jpegtran, built by the C++ build from the carried source: the R tests'
# references.
MOZJPEG_BIN := $(CMAKE_BUILD)/mozjpeg/bin
mozjpeg-tools: setup
	cmake -S . -B $(CMAKE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) >/dev/null
	cmake --build $(CMAKE_BUILD) -j $(JOBS) --target mozjpeg_programs

# A skipped test (a missing tool, say) fails the run: CI must run every test.
cpp-test: cpp-build
	cd $(CMAKE_BUILD) && set -o pipefail && ctest --output-on-failure -j $(JOBS) | tee ctest.log
	@if grep -q '(Skipped)' $(CMAKE_BUILD)/ctest.log; then \
	  echo "cpp-test: the tests above marked (Skipped) did not run"; exit 1; fi

# Windows, proved here: the library and its C++ tests cross-compiled with mingw-w64 and run under wine
# (in a wine prefix of the project's own; the tests that call mozjpeg's programs do not run there, so
# the build makes none), and the package's DLL linked against a stub import library
# of R, which must export R_init_minkpix and R_unload_minkpix and nothing else. The mingw C++ library
# is linked statically, so the programs need no DLL beside them.
WINDOWS_BUILD := $(BUILD)/windows
# Outside the work tree: a wine prefix links its drive z: to /, which R CMD build's copy would follow.
WINE_PREFIX := $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/minkpix/wine
windows-build: setup
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMINKPIX_GTEST_FROM_SOURCE=ON -DMINKPIX_R_DLL=ON -DMINKPIX_MOZJPEG_PROGRAMS=OFF $(LAUNCHER) >/dev/null
	WINEPREFIX=$(WINE_PREFIX) tools/windows/with-wineserver.sh cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# A test process that wine fails to start ends in a hundredth of a second with no output at all: each
# failed test runs once more, so that only a test that fails twice turns the run red.
windows-test: windows-build cpp-build
	cd $(WINDOWS_BUILD) && set -o pipefail && WINEPREFIX=$(WINE_PREFIX) \
	  $(CURDIR)/tools/windows/with-wineserver.sh ctest --output-on-failure --repeat until-pass:2 -j $(JOBS) | tee ctest.log
	@if grep -q '(Skipped)' $(WINDOWS_BUILD)/ctest.log; then \
	  echo "windows-test: the tests above marked (Skipped) did not run"; exit 1; fi
	x86_64-w64-mingw32-objdump -p $(WINDOWS_BUILD)/minkpix.dll | \
	  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$$/p' | sed 1d | grep -o '\] .*' | cut -c3- | sort >$(WINDOWS_BUILD)/exports.txt
	printf 'R_init_minkpix\nR_unload_minkpix\n' | diff - $(WINDOWS_BUILD)/exports.txt
	WINEPREFIX=$(WINE_PREFIX) tools/windows/with-wineserver.sh sh tools/outputs/compare.sh $(CMAKE_BUILD)/minkpix_outputs \
	  $(WINDOWS_BUILD)/minkpix_outputs.exe $(WINDOWS_BUILD)/outputs

# The library of macOS, proved here: clang with LLVM's libc++ instead of GCC's library, GoogleTest
# built with it. What it cannot show: Apple's own system calls and its older libc++ releases. It builds
# what its tests run and no more: no benchmarks, and the references (mozjpeg's programs, plain C) are
# the host build's.
LIBCXX_BUILD := $(BUILD)/libcxx
LIBCXX_FLAGS := -stdlib=libc++
libcxx-build: setup
	cmake -S . -B $(LIBCXX_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="$(LIBCXX_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(LIBCXX_FLAGS) -lc++abi" \
	  -DMINKPIX_GTEST_FROM_SOURCE=ON -DMINKPIX_BENCH=OFF -DMINKPIX_MOZJPEG_PROGRAMS=OFF \
	  -DMINKPIX_MOZJPEG_BIN_DIR=$(MOZJPEG_BIN) $(LAUNCHER) >/dev/null
	cmake --build $(LIBCXX_BUILD) -j $(JOBS)

libcxx-test: libcxx-build mozjpeg-tools
	cd $(LIBCXX_BUILD) && set -o pipefail && ctest --output-on-failure -j $(JOBS) | tee ctest.log
	@if grep -q '(Skipped)' $(LIBCXX_BUILD)/ctest.log; then \
	  echo "libcxx-test: the tests above marked (Skipped) did not run"; exit 1; fi

# Every tool and test image is there after set-up, so a skipped test fails the run.
r-test: $(PACKAGE) mozjpeg-tools
	cd tests && MINKPIX_NO_SKIPS=1 NOT_CRAN=true MINKPIX_MOZJPEG_BIN=$(MOZJPEG_BIN) R_LIBS=$(RLIB) Rscript testthat.R

# Mutated images through minkpng_raw() and minkjpg_raw() for R_FUZZ_SECONDS: every error must carry
# the package's classes (tools/r-fuzz.R; a failing input is kept under build/r-fuzz). Another seed
# explores other inputs: make r-fuzz R_FUZZ_SEED=$$RANDOM R_FUZZ_SECONDS=600.
R_FUZZ_SEED ?= 1
R_FUZZ_SECONDS ?= 90
r-fuzz: $(PACKAGE)
	R_LIBS=$(RLIB) Rscript tools/r-fuzz.R $(R_FUZZ_SEED) $(R_FUZZ_SECONDS) $(BUILD)/r-fuzz

# The demo runs too: it is the first thing a new user types. The kill test runs short (few files, a
# low level); `make kill-test` takes its defaults.
test: cpp-test windows-test libcxx-test fuzz-smoke tarball-test bare-test r-test r-fuzz demo
	$(MAKE) kill-test PACKAGE= RLIB=$(RLIB) KILL_LEVEL=2 KILL_FILES=3 KILL_COUNT=2

# The package as users get it: R CMD build (a tarball of at most 10 MB), then R CMD INSTALL of the
# tarball into a fresh library, which builds every carried library with R's toolchain; then the
# installed package optimises a PNG and a JPEG. Needs nothing beyond r-base-dev and no network.
# R CMD build copies the whole folder before it drops what .Rbuildignore names, so it starts from a
# copy of the sources without the build trees and git's store.
STAGE_SOURCE := tar -C $(CURDIR) --exclude=./build --exclude=./.git -cf - . | tar -xf - -C
tarball-test:
	rm -rf $(TARBALL_TEST) && mkdir -p $(TARBALL_TEST)/lib
	mkdir -p $(TARBALL_TEST)/source && $(STAGE_SOURCE) $(TARBALL_TEST)/source
	cd $(TARBALL_TEST) && R CMD build source >build.log 2>&1 || { cat build.log; exit 1; }
	@size=$$(stat -c %s $(TARBALL_TEST)/minkpix_*.tar.gz); echo "tarball-test: the tarball has $$size bytes"; \
	  [ $$size -le 10485760 ] || { echo "tarball-test: the tarball is larger than 10 MB"; exit 1; }
	cd $(TARBALL_TEST) && MAKEFLAGS=$(MAKEFLAGS_R) R CMD INSTALL --no-multiarch --library=lib minkpix_*.tar.gz >install.log 2>&1 || { tail -40 install.log; exit 1; }
	cd $(TARBALL_TEST) && R_LIBS=lib Rscript $(CURDIR)/tools/tarball-check.R

# The tarball installed on a minimal Debian (r-base-dev and the R imports only; made once with
# mmdebstrap and kept in the user's cache) by an unprivileged user without network, and the demo run
# there: its outputs must equal those of the demo of the same tarball installed here.
BARE_TEST := $(BUILD)/bare-test
bare-test: setup tarball-test
	rm -rf $(BARE_TEST) && mkdir -p $(BARE_TEST)
	MINKPIX_DEMO_OUT=$(BARE_TEST)/demo R_LIBS=$(TARBALL_TEST)/lib Rscript tools/demo.R >/dev/null
	bash tools/bare-test.sh $(TARBALL_TEST)/minkpix_*.tar.gz $(BARE_TEST)/demo

# The fuzz targets under fuzz/, built by clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole engine and the drivers and the carried libraries.
fuzz-build: setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMINKPIX_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS="$(SANITIZER_FLAGS) -fsanitize=fuzzer-no-link" \
	  -DCMAKE_CXX_FLAGS="$(SANITIZER_FLAGS) -fsanitize=fuzzer-no-link" $(LAUNCHER) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# Each target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600), its corpus kept in build/fuzz/corpus.
fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The short run of `make test`: the kept reproducers, then FUZZ_SMOKE_SECONDS per target from the seeds.
fuzz-smoke: fuzz-build
	bash fuzz/run.sh --smoke $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

# SIGKILL in the middle of an in-place batch: every file must stay old or become new, never broken.
kill-test: $(PACKAGE)
	MINKPIX_RLIB=$(RLIB) bash tools/kill-test.sh $(KILL_LEVEL) $(KILL_FILES) $(KILL_COUNT)
KILL_LEVEL ?= 6
KILL_FILES ?= 6
KILL_COUNT ?= 4

# The C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer, in a debug build (at -O1,
# which keeps the corpus tests within minutes and the reports exact).
sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS="$(SANITIZER_FLAGS) -O1" -DCMAKE_CXX_FLAGS="$(SANITIZER_FLAGS) -O1" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZER_FLAGS)" >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: cpp-build install
	bash bench/run.sh

bench-lossy: setup
	bash bench/lossy/run.sh

# First and second runs with the cache (bench/CACHE_REPORT.md).
bench-cache: install
	bash bench/cache.sh

# The real run right after a dry run, against the dry run (bench/DRY_RUN_REPORT.md).
bench-dry-run: install
	R_LIBS=$(RLIB) Rscript bench/dry_run.R

check: setup
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	mkdir -p $(BUILD)/check/source && $(STAGE_SOURCE) $(BUILD)/check/source
	cd $(BUILD)/check && R CMD build source && R CMD check --as-cran --no-manual minkpix_*.tar.gz

clean:
	rm -rf $(BUILD)
	./cleanup
