# Two entry points for a new machine: `make demo` and `make test`.
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: setup demo test build-release build-test clean

setup:
	$(SUDO) bash scripts/setup.sh

build-release: setup
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS) --target vandrel

demo: build-release
	bash scripts/demo.sh build/release/bin/vandrel

build-test: setup
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=address,undefined
	cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf build
