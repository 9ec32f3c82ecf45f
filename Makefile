# make test : install missing packages, build with ASan+UBSan, run the tests.
# make run  : install missing packages, build Release, start the main program.
JOBS    ?= $(shell nproc)
SAN_DIR := build/asan
REL_DIR := build/release
FUZZ_DIR:= build/fuzz
# libFuzzer run time per target, in seconds
export FUZZ_SECONDS_literal_fuzz ?= 60
export FUZZ_SECONDS_csv_fuzz ?= 15
export FUZZ_SECONDS_json_fuzz ?= 30
export FUZZ_SECONDS_voc_fuzz ?= 30
export FUZZ_SECONDS_ini_fuzz ?= 30
export FUZZ_SECONDS_coco_poly_fuzz ?= 15
export FUZZ_SECONDS_cfg_fuzz ?= 15
export FUZZ_SECONDS_tcp_message_fuzz ?= 30
export FUZZ_SECONDS_array_codec_fuzz ?= 15
export FUZZ_SECONDS_tof_decode_fuzz ?= 15
export FUZZ_SECONDS_quick_png_fuzz ?= 15
# Input length bounds per target (default 4096 bytes): a configuration
# file's faults show in short texts, and long ones only slow each run.
export FUZZ_MAXLEN_ini_fuzz ?= 256
# A message or request of a few records, arrays of a few elements.
export FUZZ_MAXLEN_tcp_message_fuzz ?= 1024
export FUZZ_MAXLEN_array_codec_fuzz ?= 512
export FUZZ_MAXLEN_cfg_fuzz ?= 128
# The polygon target reads 2 + 2 * 16 bytes (fuzz/coco_poly_fuzz.cpp).
export FUZZ_MAXLEN_coco_poly_fuzz ?= 34

.PHONY: test run deps build-test build-release fuzz bench clean format check-format check-thread-safety

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMYLO_SANITIZE=ON -DMYLO_BENCH=ON
	cmake --build $(SAN_DIR) -j $(JOBS)

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMYLO_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz-all
	@bash scripts/run-fuzz.sh $(FUZZ_DIR)

format: deps
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

check-format: deps
	@bash scripts/check-format.sh

# clang's -Wthread-safety over the sources listed in scripts/thread_safety_sources.txt.
check-thread-safety: build-test
	@python3 scripts/check-thread-safety.py $(SAN_DIR) $(JOBS)

test: check-format build-test check-thread-safety fuzz
	cd $(SAN_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS)

build-release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMYLO_TESTS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)

bench: build-release
	@for b in $(REL_DIR)/bench/*_bench; do echo "== $$b"; xvfb-run -a -s "-screen 0 1280x1024x24" $$b; done

run: build-release
	@bash scripts/run.sh $(REL_DIR)

clean:
	rm -rf build
