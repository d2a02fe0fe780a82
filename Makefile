# Entry points for a newcomer. Every target installs what it needs first.
#   make run [APP=glowtrix|console] [ARGS="--fast ..."]   build the image, run it on the virtual board
#   make test                                             build everything, run every test
#   make sanitize                                         the same suite under ASan and UBSan
#   make debug [APP=glowtrix|console]                     the board halted for gdb-multiarch, console on a pty
#   make firmware / make sim / make bench / make fuzz / make fuzz-cpu
#   make fuzz-host [FUZZ_SECONDS=60]                      AFL++ on the parsers a hostile peer reaches
#   make web / make serve [PORT=8000]                     the virtual board in a web page
#   make install [PREFIX=/usr/local] / make package       install glowtrix-sim and its images; a .deb

BUILD     ?= build
FW_DIR    := $(BUILD)/firmware
HOST_DIR  := $(BUILD)/host
WASM_DIR  := $(BUILD)/wasm
WEB_DIR   := $(BUILD)/web
PORT      ?= 8000
# emcc runs its JavaScript optimiser with the machine's node, which finds
# Debian's acorn only here.
EMCC_ENV  := NODE_PATH=/usr/share/nodejs
APP       ?= glowtrix
ARGS      ?=
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_TYPE ?= Release

# New build directories use Ninja, which says only what it rebuilds (an older
# directory keeps its generator). The builds print what was rebuilt and any
# error, nothing when nothing changed.
export CMAKE_GENERATOR ?= Ninja
SHELL       := /bin/bash
.SHELLFLAGS := -o pipefail -c
QUIET_BUILD := 2>&1 | { grep --line-buffered -v -e '^ninja: no work to do\.$$' \
                   -e 'Re-checking globbed directories' -e 'Entering directory' -e 'Leaving directory' -e 'Built target' || true; }

.PHONY: all deps npm firmware sim host web serve test sanitize run debug bench fuzz fuzz-cpu fuzz-host install package clean docs

all: firmware host

deps:
	@./scripts/install-deps.sh

# The page's and the browser tests' npm packages, as package-lock.json pins them.
npm: node_modules/.package-lock.json
node_modules/.package-lock.json: package.json package-lock.json
	@npm ci --no-audit --no-fund --loglevel=error

firmware: deps
	@cmake -S example -B $(FW_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	@cmake --build $(FW_DIR) -j $(JOBS) $(QUIET_BUILD)

$(HOST_DIR)/CMakeCache.txt:
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	    -DGLOWTRIX_FIRMWARE_DIR=$(CURDIR)/$(FW_DIR) >/dev/null

sim: deps $(HOST_DIR)/CMakeCache.txt
	@cmake --build $(HOST_DIR) -j $(JOBS) --target glowtrix-sim $(QUIET_BUILD)

host: deps $(HOST_DIR)/CMakeCache.txt
	@cmake --build $(HOST_DIR) -j $(JOBS) $(QUIET_BUILD)

web: deps npm firmware
	@$(EMCC_ENV) emcmake cmake -S sim/web -B $(WASM_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DGLOWTRIX_FIRMWARE_DIR=$(CURDIR)/$(FW_DIR) -DGLOWTRIX_WEB_DIR=$(CURDIR)/$(WEB_DIR) \
	    -DGLOWTRIX_NODE_MODULES=$(CURDIR)/node_modules 2>&1 >/dev/null | { grep -v '^configure: ' || true; }
	@$(EMCC_ENV) cmake --build $(WASM_DIR) -j $(JOBS) $(QUIET_BUILD)

# The reference pages of docs/ that the code makes (a test checks them).
docs: sim
	@$(HOST_DIR)/glowtrix-sim --reference cli > docs/cli.md
	@$(HOST_DIR)/glowtrix-sim --reference scenario > docs/scenarios-reference.md
	@$(HOST_DIR)/glowtrix-sim --reference memory-map > docs/memory-map.md

serve: web
	@python3 scripts/serve.py --directory $(WEB_DIR) --port $(PORT)

# First the firmware build's own tests (images the linker script must refuse),
# then the suite on the virtual board.
test: firmware host web
	@cd $(FW_DIR) && ctest --output-on-failure --timeout 120
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The host side and the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build directory of its own.
SAN_DIR := $(BUILD)/sanitize
sanitize: firmware deps
	@cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLOWTRIX_SANITIZE=ON \
	    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DGLOWTRIX_FIRMWARE_DIR=$(CURDIR)/$(FW_DIR) >/dev/null
	@cmake --build $(SAN_DIR) -j $(JOBS) $(QUIET_BUILD)
	@cd $(SAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

# APP names an image of the firmware build; an unknown one lists them.
APP_IMAGE = $$(./scripts/app-image.sh $(FW_DIR) $(APP))

run: firmware sim
	@image=$(APP_IMAGE) && $(HOST_DIR)/glowtrix-sim $(ARGS) $$image

# The board halted at its reset vector with a GDB server, the console on a new
# pseudo-terminal (its path printed), and gdb-multiarch connected to it.
debug: firmware sim
	@image=$(APP_IMAGE) && ./scripts/debug.sh $$image $(HOST_DIR)/glowtrix-sim $(ARGS)

bench: firmware host web
	@GLOWTRIX_WASM_BENCH=$(CURDIR)/$(WASM_DIR)/glowtrix-wasm-bench.js $(HOST_DIR)/glowtrix-bench $(FW_DIR)/glowtrix.elf

fuzz: firmware host
	@GLOWTRIX_FUZZ_ITERATIONS=20000 $(HOST_DIR)/glowtrix-tests --gtest_filter='*Fuzz*'

fuzz-cpu: firmware host
	@GLOWTRIX_CPU_FUZZ_INSNS=50000000 $(HOST_DIR)/glowtrix-tests --gtest_filter='*RandomStream*'

# AFL++ in persistent mode on the GDB packet layer, the scenario reader, the
# ELF reader and the semihosting calls, side by side for FUZZ_SECONDS each,
# under ASan and UBSan; fails on a crash (see scripts/fuzz-host.sh).
FUZZ_SECONDS ?= 60
FUZZ_DIR     := $(BUILD)/fuzz
fuzz-host: firmware deps
	@case '$(FUZZ_SECONDS)' in ''|*[!0-9]*) echo "FUZZ_SECONDS must be a whole number of seconds, not '$(FUZZ_SECONDS)'"; exit 1;; esac
	@CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S fuzz -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DGLOWTRIX_FIRMWARE_DIR=$(CURDIR)/$(FW_DIR) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) $(QUIET_BUILD)
	@scripts/fuzz-host.sh $(FUZZ_DIR) $(FW_DIR) $(FUZZ_SECONDS)

PREFIX ?= /usr/local
install: firmware sim
	@cmake --install $(HOST_DIR) --prefix $(PREFIX) | { grep -v -e '^-- Install configuration' -e '^-- Up-to-date' || true; }

package: firmware sim
	@cd $(HOST_DIR) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@ls $(HOST_DIR)/package/*.deb

clean:
	rm -rf $(BUILD)
