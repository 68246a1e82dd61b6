# The two commands a newcomer needs:
#   make run    installs what the build needs, builds in Release, starts the test here
#   make test   installs what the tests need, builds, runs every test
# JOBS is the number of parallel build and test jobs (default: every core).
# PREFIX and DESTDIR place `make install` (default prefix /usr/local).
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
RELEASE := build/release
TESTING := build/test
SANITIZED := build/sanitize
THREADED := build/tsan

.PHONY: run build install test test-unit test-sanitize test-tsan test-fuzz bench deb clean

run: build
	./$(RELEASE)/kaldo

build:
	tools/install-deps.sh run
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target kaldo

# The program, its manual page and documents under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# Every test: the unit and end-to-end tests, then the same under the address and
# undefined-behaviour sanitizers, then the threaded ones under ThreadSanitizer.
test: test-unit test-sanitize test-tsan test-fuzz

test-unit:
	tools/install-deps.sh test
	cmake -S . -B $(TESTING) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(TESTING) -j $(JOBS)
	cd $(TESTING) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	tools/install-deps.sh test
	cmake -S . -B $(SANITIZED) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_SANITIZE=address,undefined
	cmake --build $(SANITIZED) -j $(JOBS) --target kaldo_tests
	$(SANITIZED)/tests/kaldo_tests

test-tsan:
	tools/install-deps.sh test
	cmake -S . -B $(THREADED) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_SANITIZE=thread
	cmake --build $(THREADED) -j $(JOBS) --target kaldo_tests
	$(THREADED)/tests/kaldo_tests --gtest_filter='*Thread*'

# The decoders under libFuzzer for a bounded time (clang only).
test-fuzz:
	tools/install-deps.sh test
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKALDO_TESTS=OFF -DKALDO_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)
	cd build/fuzz && ctest --output-on-failure

bench:
	tools/install-deps.sh test
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF -DKALDO_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/kaldo_bench

# A Debian package: build/release/kaldo_<version>_<arch>.deb, the same bytes
# from every build of one commit (its files dated to the last commit).
deb:
	tools/install-deps.sh deb
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF
	SOURCE_DATE_EPOCH=$$(tools/source-date-epoch.sh) cmake --build $(RELEASE) -j $(JOBS) --target package

clean:
	rm -rf build
