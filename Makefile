# Quick start: `make demo` and `make test`. Everything else is a helper.
BUILD ?= build
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The Windows cross build (MinGW-w64) and where its tests find devdb.
WINBUILD ?= build-windows
# The Debian package's own build: the programs without the tests.
PKGBUILD ?= build-package

.PHONY: all deps build test demo bench fuzz clean windows windows-package test-windows sitecheck package

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Windows cross build. Release: with debug information, linking the
# static test programs takes several times longer.
$(WINBUILD)/CMakeCache.txt:
	cmake -S . -B $(WINBUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTAVIN_HOST_BUILD=$(abspath $(BUILD)) $(CMAKE_FLAGS)

# tavin-web.exe and the Windows test programs, fully static.
windows: deps
	@$(MAKE) --no-print-directory $(WINBUILD)/CMakeCache.txt
	cmake --build $(WINBUILD) -j $(JOBS)

# $(WINBUILD)/tavin-web-<version>-windows-x64.zip: tavin-web.exe and
# tavin-sitecheck.exe with their version resource, the Windows README and
# the example site (scripts/package-windows; the version is CMake's project
# version). Builds the two programs only, not the tests.
windows-package: deps
	@$(MAKE) --no-print-directory $(WINBUILD)/CMakeCache.txt
	cmake --build $(WINBUILD) -j $(JOBS) --target windows-zip

# The Windows tests under Wine; the black-box tests use the Linux devdb.
test-windows: deps
	@$(MAKE) --no-print-directory windows
	@$(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target devdb
	JOBS=$(JOBS) bash scripts/test-windows $(WINBUILD)

# Checks a site folder as the server would render it (README, "Checking the site").
SITE ?= examples/site
sitecheck: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target tavin-sitecheck
	$(BUILD)/tavin-sitecheck $(SITE)

# $(PKGBUILD)/tavin-web_<version>_<arch>.deb: the server, the systemd unit,
# the settings file and the example site (scripts/package-deb; the version
# is CMake's project version).
package: deps
	@test -f $(PKGBUILD)/CMakeCache.txt || cmake -S . -B $(PKGBUILD) $(GENERATOR) -DTAVIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PKGBUILD) -j $(JOBS) --target deb

demo: deps
	@$(MAKE) --no-print-directory build
	bash scripts/demo

bench: deps
	bash bench/run

fuzz: deps
	bash scripts/fuzz

# Every build folder, with what was made in it: the programs, the Debian
# package ($(PKGBUILD)) and the Windows zip ($(WINBUILD)).
clean:
	rm -rf $(BUILD) $(WINBUILD) $(PKGBUILD)
