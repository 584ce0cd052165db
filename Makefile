# make run   installs what is missing, builds and starts Tessel.
# make test  installs what is missing, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_WERROR=ON

.PHONY: run test deps web native native-tests unit-tests web-tests e2e bench clean

deps:
	./scripts/install-deps.sh

web: deps
	cd web && npm run build

native: web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: native
	./scripts/run-app.sh $(BUILD)/src/app/tessel

unit-tests: native
	./scripts/with-session.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The preview-cleaning tests read pages made by a native helper of the build.
web-tests: native
	cd web && TESSEL_BUILD_DIR=$(abspath $(BUILD)) npx vitest run

e2e: native
	./scripts/with-session.sh node --test --test-concurrency=1 e2e/

test: unit-tests web-tests e2e

bench: native
	./scripts/with-session.sh ./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
