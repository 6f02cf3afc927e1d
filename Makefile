# Two entry points, both self-contained on a fresh Debian machine (run as root):
#   make demo   install what is missing, build, run the example host and the demos
#   make test   install what is missing, build and run every test, normally and under
#               AddressSanitizer + UndefinedBehaviorSanitizer, then run the fuzz targets briefly
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
FUZZ      ?= build-fuzz
FUZZ_SECS ?= 20
# Warnings are errors in the project's own targets, in the normal, the sanitizer and the fuzz
# builds (WERROR=OFF to build with a compiler that warns).
WERROR    ?= ON
# Line tables (-g1) name the file, line and function of every frame, inlined ones too, in a
# backtrace, a sanitizer report or a profile; full debug information (variables and types) makes
# these builds a third slower and is for a developer's own build directory.
LINES     := -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
             -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1"
APT_PKGS  := cmake ninja-build g++ python3 libboost-dev libgtest-dev libgmock-dev libbenchmark-dev \
             clang libclang-rt-14-dev liblmdb-dev pkg-config

.PHONY: deps build demo test test-normal test-asan fuzz clean

deps:
	@missing=""; for p in $(APT_PKGS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LINES) -DMPLS_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/examples/mpls_host $(CURDIR)/$(BUILD)/src/libmpls.so
	./$(BUILD)/examples/glima_demo
	./$(BUILD)/examples/sr_demo
	./$(BUILD)/examples/lfib_demo
	./$(BUILD)/examples/lfib_tracking_demo
	./$(BUILD)/examples/lfib_writer_demo
	./$(BUILD)/examples/hw_demo
	./$(BUILD)/examples/merge_demo
	./$(BUILD)/examples/ldp_demo

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMPLS_SANITIZE=ON -DMPLS_BUILD_BENCH=OFF $(LINES) \
	  -DMPLS_WERROR=$(WERROR)
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMPLS_BUILD_FUZZ=ON -DMPLS_BUILD_TESTS=OFF -DMPLS_BUILD_BENCH=OFF -DMPLS_BUILD_EXAMPLES=OFF \
	  -DMPLS_WERROR=$(WERROR)
	cmake --build $(FUZZ) -j $(JOBS)
	fuzz/run.sh $(FUZZ) $(FUZZ_SECS) $(JOBS)

test: test-normal test-asan fuzz

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
