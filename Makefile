# Two entry points for a new machine: `make demo` and `make test`.
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: setup demo test build-release build-test clean

# asks for a password only when something is missing
setup:
	@bash scripts/setup.sh --check || $(SUDO) bash scripts/setup.sh

build-release: setup
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target vandrel

demo: build-release
	bash scripts/demo.sh build/release/bin/vandrel

build-test: setup
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=address,undefined
	cmake --build build/test -j $(JOBS)

# The end-to-end tests run the real station in real time: they go after the rest, a few at a time,
# so a machine busy with the unit tests does not skew their timing.
test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300 -LE e2e
	cd build/test && ctest --output-on-failure -j 4 --timeout 300 -L e2e

clean:
	rm -rf build
