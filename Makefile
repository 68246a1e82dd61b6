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

.PHONY: run build install test test-unit test-sanitize test-tsan test-fuzz bench dist deb clean

run: build
	./$(RELEASE)/kaldo

build:
	tools/install-deps.sh run
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKALDO_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target kaldo

# The program, its manual page and documents under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# Every test: the unit and end-to-end tests, then the unit tests under the address
# and undefined-behaviour sanitizers, then under ThreadSanitizer.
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

# Every unit test under ThreadSanitizer, each in a process of its own: a thread
# may start in any of them (the hang guard's, the keyboard's, the checker's, the
# record writer's), and a filter by name misses the next one added.
test-tsan:
	tools/install-deps.sh test
	cmake -S . -B $(THREADED) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALDO_SANITIZE=thread
	cmake --build $(THREADED) -j $(JOBS) --target kaldo_tests
	cd $(THREADED) && ctest -L '^unit$$' --output-on-failure -j $(JOBS)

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

# The release tarball build/kaldo-<version>.tar.gz: git archive of HEAD, the
# same bytes from every make dist of one commit.
dist:
	tools/dist.sh build

# The Debian source and binary packages, built by dpkg-buildpackage as a Debian
# build does (debian/), without the build's tests: build/deb/kaldo_<version>_<arch>.deb,
# the same bytes from every build of one tree.
deb:
	tools/install-deps.sh deb
	DEB_BUILD_OPTIONS="nocheck $${DEB_BUILD_OPTIONS:-}" tools/build-deb.sh build/deb -Pnocheck -J$(JOBS)

clean:
	rm -rf build
