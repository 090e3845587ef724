# Drives the CMake build. `make` builds the Release program in build/.
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
INSTALL_BUILD ?= build-install
PORTABLE_BUILD ?= build-portable
PREFIX ?= /usr/local
FILE ?= examples/essay.txt
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# A value as one shell word, its blanks and quotes kept; given $(value VAR),
# its dollar signs too, so that any path works.
quote = '$(subst ','\'',$(1))'

.PHONY: all configure build run test sanitize portable bench fuzz install format clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests are built by make test.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target fnrenum
	$(BUILD)/fnrenum -- $(call quote,$(value FILE))

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFNRENUM_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# Every write through the stream's own calls, also where the C library would
# let the program write into the stream's buffer; the suite but its slow test.
portable:
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DFNRENUM_PORTABLE_STDIO=ON
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	ctest --test-dir $(PORTABLE_BUILD) --output-on-failure -j $(JOBS) -LE slow

bench: build
	bench/run.sh $(BUILD)/fnrenum $(BUILD)/yardstick
	bench/many_files.sh $(BUILD)/fnrenum
	python3 bench/in_place_costs.py $(BUILD)/fnrenum
	python3 bench/mode_costs.py $(BUILD)/fnrenum

fuzz:
	FUZZ_BUILD=$(FUZZ_BUILD) tests/fuzz/run.sh $(FUZZ_SECONDS)

# What is installed and nothing else (the program, the scanner library and its
# header; the manual is a source file), in a build of its own without the
# tests, so that installing needs no GoogleTest.
install:
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DFNRENUM_TESTS=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target fnrenum scanner
	cmake --install $(INSTALL_BUILD) --prefix $(call quote,$(PREFIX))

format:
	clang-format -i scanner/*.h scanner/*.cpp filter/*.h filter/*.cpp cli/*.h cli/*.cpp tests/*.h tests/*.cpp tests/fuzz/*.cpp

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD) $(PORTABLE_BUILD)
