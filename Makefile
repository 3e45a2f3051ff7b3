# The commands: `make run`, `make test`, `make bench` and `make package`. Each first installs the
# Debian packages it needs and nothing more (scripts/install-deps GROUP...), then configures and
# builds through the presets of CMakePresets.json:
#
#   release   build/           Release; `make run` builds only the program in it
#   sanitize  build-sanitize/  AddressSanitizer and UndefinedBehaviorSanitizer (Clang, -O1 -g1): unit_tests, gui_tests
#   tsan      build-tsan/      ThreadSanitizer (-O2 -g1): unit_tests, device_tests
#   package   build/package/   the Debian package's build, with Debian's hardening flags
#
# The two sanitizer folders compile the program's libraries as unity builds (a few files per
# compiler run), for speed; the release and package folders compile each file on its own, so
# that a file that builds only beside another is caught there.
JOBS ?= $(shell nproc)
# CMake's own make runs below this one: no "Entering directory" lines from it.
MAKEFLAGS += --no-print-directory

# In CI, warnings are errors.
CI_OPTIONS = $(if $(CI),-DVOKAMIR_WERROR=ON)

# A release folder configured afresh gets only the parts the command builds; one configured
# before keeps the tests and benchmarks it has, so that `make run` after `make test` neither
# reconfigures nor rebuilds them.
FRESH = $(if $(wildcard build/CMakeCache.txt),,-DVOKAMIR_BUILD_TESTS=OFF -DVOKAMIR_BUILD_BENCHMARKS=OFF)

# $(call configure,PRESET,FOLDER,OPTIONS): CMake's output goes to FOLDER.configure.log and is shown
# only when configuring fails.
define configure
	@mkdir -p $(dir $(2))
	@cmake --preset $(1) $(CI_OPTIONS) $(3) > $(2).configure.log 2>&1 \
	  || { cat $(2).configure.log; exit 1; }
endef

.PHONY: all build run test bench package format clean

all: build

# The program alone, and what it needs to build and to run.
build:
	@scripts/install-deps build run
	$(call configure,release,build,$(FRESH))
	@cmake --build --preset vokamir -j $(JOBS)

run: build
	@scripts/run-program build/vokamir

# Every level in the Release build, the in-process levels under AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit and device levels under ThreadSanitizer. run-tests builds
# the Release device levels' programs first and starts those levels, then builds the rest in the
# background and runs each other group of tests as soon as its folder is built.
test:
	@scripts/install-deps build run test package
	$(call configure,release,build,$(FRESH) -DVOKAMIR_BUILD_TESTS=ON)
	$(call configure,sanitize,build-sanitize)
	$(call configure,tsan,build-tsan)
	@scripts/run-tests

bench:
	@scripts/install-deps build run bench
	$(call configure,release,build,$(FRESH) -DVOKAMIR_BUILD_BENCHMARKS=ON)
	@cmake --build --preset release -j $(JOBS)
	@scripts/run-bench build

# The Debian packages, built on their own without tests or benchmarks:
# build/vokamir_<version>_amd64.deb and build/vokamir-measure_<version>_amd64.deb.
package:
	@scripts/install-deps build package
	$(call configure,package,build/package)
	@cmake --build --preset package -j $(JOBS)
	@cd build/package && cpack -G DEB > cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@mv build/package/vokamir_*_amd64.deb build/package/vokamir-measure_*_amd64.deb build/
	@ls build/vokamir_*_amd64.deb build/vokamir-measure_*_amd64.deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build.configure.log build-sanitize build-sanitize.configure.log \
	  build-tsan build-tsan.configure.log
