# make run   installs what Tessel needs, builds and starts it (no test tools).
# make test  installs what is missing, test tools too, builds and runs every test.
# make install  builds and installs Tessel for you alone under PREFIX (no root);
#               make uninstall removes it again.
# make sanitize  builds with AddressSanitizer + UBSan and runs the native tests.
# make fuzz  builds the fuzz targets with clang and runs each FUZZ_SECONDS.
# make memcheck  runs the application under valgrind through late page replies (minutes).
# make soak  drives the application through every page for SOAK_CHANGES page changes.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_WERROR=ON

.PHONY: run test install uninstall deps test-deps web app native native-tests unit-tests web-lint web-tests e2e bench clean sanitize fuzz fuzz-build memcheck soak

# What Tessel needs to build and run; test-deps adds what only the tests and
# benchmarks use, so a student's desktop never gets a virtual display, a
# WebDriver or a second sound server from `make run`.
deps:
	./scripts/install-deps.sh

test-deps:
	./scripts/install-deps.sh --test

web: deps
	cd web && npm run build

# The application alone (make run, make install).
app: web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTESSEL_TESTS=OFF -DTESSEL_BENCH=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The application with its tests and benchmarks.
native: test-deps web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DTESSEL_TESTS=ON -DTESSEL_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: app
	./scripts/run-app.sh $(BUILD)/src/app/tessel

install: app
	./scripts/install.sh install "$(PREFIX)" "$(BUILD)"

uninstall:
	./scripts/install.sh uninstall "$(PREFIX)"

# Tests that need the keyring fail here, never skip, when it cannot be set up.
unit-tests: native
	TESSEL_REQUIRE_KEYRING=1 ./scripts/with-session.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The layer rule, import circles, hooks and TypeScript's recommended rules
# (web/eslint.config.js, web/ARCHITECTURE.md).
web-lint: test-deps
	cd web && npm run lint

# The preview-cleaning tests read pages made by a native helper of the build.
web-tests: native
	cd web && TESSEL_BUILD_DIR=$(abspath $(BUILD)) npx vitest run

# One file after another, each with a time limit (scripts/run-e2e.mjs): a
# file that hangs fails by its name and the run goes on.
e2e: native
	TESSEL_REQUIRE_KEYRING=1 ./scripts/with-session.sh node scripts/run-e2e.mjs

test: web-lint unit-tests web-tests e2e

bench: native
	./scripts/with-session.sh ./bench/run.sh $(BUILD)

# Leak reports from the desktop libraries (not from our code) are suppressed
# by scripts/lsan.supp; every other report fails the run.
SAN_BUILD ?= build-san
SAN_ENV = ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitize: test-deps web
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTESSEL_WERROR=ON -DTESSEL_SANITIZE=ON -DTESSEL_BENCH=OFF >/dev/null
	$(SAN_ENV) cmake --build $(SAN_BUILD) -j $(JOBS)
	TESSEL_REQUIRE_KEYRING=1 $(SAN_ENV) ./scripts/with-session.sh ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The whole application under valgrind while a page call is answered after
# WebKit's idle limit; any invalid read, write or free fails it. Too slow for
# `make test`; the same path runs quickly, without valgrind, in e2e/shell.test.mjs.
memcheck: native
	./scripts/with-session.sh node --test --test-concurrency=1 e2e/memcheck/late-reply.mjs

# Page changes with late replies, reloads and closing windows; prints figures
# and the number of crashes (the run fails on any).
SOAK_CHANGES ?= 500
SOAK_RUNS ?= 1
soak: native
	./scripts/with-session.sh node bench/soak.mjs --changes $(SOAK_CHANGES) --runs $(SOAK_RUNS)

# The fuzz build needs clang (scripts/install-fuzz-deps.sh); `make test` does not.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 1
FUZZ_CXX ?= clang++-16
FUZZ_CC ?= clang-16

fuzz-build: web
	./scripts/install-fuzz-deps.sh
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DCMAKE_C_COMPILER=$(FUZZ_CC) -DTESSEL_FUZZ=ON -DTESSEL_GUI=ON -DTESSEL_TESTS=OFF -DTESSEL_BENCH=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	FUZZ_PARALLEL=$(FUZZ_PARALLEL) ./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) web/dist
