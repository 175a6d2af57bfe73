# The commands a newcomer types. `make test` is what CI runs first.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CRASH_KILLS ?= 1000

.PHONY: setup configure build run test sanitize fuzz fuzz-run fuzz-smoke bench format clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Sets up, builds, installs a state folder under ./var and runs `tsched
# serve` in the foreground (Ctrl-C stops it).
run: build
	bash scripts/run.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer.
sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTSCHED_SANITIZE=ON -DTSCHED_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets, built with clang.
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTSCHED_FUZZ=ON -DBUILD_TESTING=OFF -DTSCHED_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# Runs every fuzz target for FUZZ_SECONDS seconds.
fuzz-run: fuzz
	bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# A fixed, short run of every fuzz target (CI): the targets build with clang
# and still pass their own checks.
fuzz-smoke: fuzz
	FUZZ_RUNS=20000 bash scripts/run-fuzzers.sh $(FUZZ_BUILD)

bench: build
	bash scripts/run-benchmarks.sh $(BUILD)
	bash scripts/bench-service.sh $(BUILD)
	bash scripts/bench-scale.sh $(BUILD)

# SIGKILLs tsched CRASH_KILLS times while it changes tasks and checks that
# no file is torn and no acknowledged change is lost.
.PHONY: crash-test
crash-test: build
	bash scripts/crash-test.sh $(BUILD) $(CRASH_KILLS)

# The whole suite under ThreadSanitizer (a report stops the test that made
# it). `make stress` runs the object's stress test at length (STRESS_CALLS
# calls on each of 8 threads), `make tsan-stress` the same under
# ThreadSanitizer; CI runs it short within the suite.
TSAN_BUILD ?= build-tsan
STRESS_CALLS ?= 10000
TSAN_RUN = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $(TSAN_OPTIONS)"
STRESS_TEST = taskschedulerbl/object_test/taskschedulerbl_object_test --gtest_filter='StressTest.*'
.PHONY: tsan tsan-configure stress tsan-stress
tsan-configure: setup
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSCHED_TSAN=ON \
	  -DTSCHED_BENCH=OFF

tsan: tsan-configure
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	$(TSAN_RUN) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

stress: configure
	cmake --build $(BUILD) -j $(JOBS) --target taskschedulerbl_object_test
	TSCHED_STRESS_CALLS=$(STRESS_CALLS) $(BUILD)/$(STRESS_TEST)

tsan-stress: tsan-configure
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target taskschedulerbl_object_test
	$(TSAN_RUN) TSCHED_STRESS_CALLS=$(STRESS_CALLS) $(TSAN_BUILD)/$(STRESS_TEST)

# Fails the k-th registry change, then the k-th agent call, of every task
# operation for every k until the operation no longer reaches the fault,
# with faults that fire once, faults that persist and an agent that is gone
# (about two minutes). CI runs the short form within the suite.
.PHONY: fault-wide
fault-wide: configure
	cmake --build $(BUILD) -j $(JOBS) --target taskschedulerbl_object_test
	TSCHED_FAULT_WIDE=1 $(BUILD)/taskschedulerbl/object_test/taskschedulerbl_object_test \
	  --gtest_filter='FaultExhaustionTest.*'

# Installs tsched, its libraries, schema, unit, manual page and completion
# under PREFIX (below DESTDIR when set); `make package` leaves the Debian
# package tsched_<version>_<arch>.deb in $(BUILD); `make package-test` builds
# it and installs, starts, removes and purges it in a throwaway root (root
# needed, about a minute; not part of CI).
PREFIX ?= /usr/local
.PHONY: install package package-test
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cd $(BUILD) && cpack -G DEB

package-test: build
	bash packaging/package_test.sh $(BUILD)

format:
	find platform hostcontracts hostsharedsource taskschedulerbl agent host cmake \
	  -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
