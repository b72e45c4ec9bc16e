# Everything a developer or CI runs. `make demo` and `make test` do all set-up on a fresh machine.
SHELL := /bin/bash
BUILD := $(CURDIR)/build
RLIB := $(BUILD)/rlib
CMAKE_BUILD := $(BUILD)/cmake
JOBS ?= $(shell nproc)

.PHONY: setup install demo test cpp-test r-test cpp-build bench bench-lossy check clean

setup:
	bash tools/setup.sh

install: setup
	mkdir -p $(RLIB)
	R CMD INSTALL --no-multiarch --library=$(RLIB) .

demo: install
	R_LIBS=$(RLIB) Rscript tools/demo.R

cpp-build: setup
	cmake -S . -B $(CMAKE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(CMAKE_BUILD) -j $(JOBS)

cpp-test: cpp-build
	cd $(CMAKE_BUILD) && ctest --output-on-failure -j $(JOBS)

r-test: install
	cd tests && R_LIBS=$(RLIB) Rscript testthat.R

test: cpp-test r-test

bench: cpp-build install
	bash bench/run.sh

bench-lossy: setup
	bash bench/lossy/run.sh

check: setup
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && R CMD build $(CURDIR) && R CMD check --no-manual minkpix_*.tar.gz

clean:
	rm -rf $(BUILD)
	./cleanup
