# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
PACKAGE_BUILD ?= $(BUILD)/package
JOBS ?= $(shell nproc)
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=Release $(if $(CI),-DVOKAMIR_WERROR=ON)

.PHONY: all deps configure build sanitize-build tsan-build run test bench package format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) > $(BUILD).configure.log 2>&1 \
	  || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The in-process test levels once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-build: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKAMIR_SANITIZE=ON \
	  $(if $(CI),-DVOKAMIR_WERROR=ON) > $(SANITIZE_BUILD).configure.log 2>&1 \
	  || { cat $(SANITIZE_BUILD).configure.log; exit 1; }
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target unit_tests gui_tests

# The unit and device levels once more, under ThreadSanitizer.
tsan-build: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKAMIR_SANITIZE=thread \
	  $(if $(CI),-DVOKAMIR_WERROR=ON) > $(TSAN_BUILD).configure.log 2>&1 \
	  || { cat $(TSAN_BUILD).configure.log; exit 1; }
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests device_tests

run: build
	@scripts/run-program $(BUILD)/vokamir

test: build sanitize-build tsan-build
	@scripts/run-tests $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD)

bench: build
	@scripts/run-bench $(BUILD)

# The Debian package, built on its own without tests or benchmarks, with Debian's hardening
# flags: $(BUILD)/vokamir_<version>_amd64.deb.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps
	@mkdir -p $(BUILD)
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVOKAMIR_BUILD_TESTS=OFF \
	  -DVOKAMIR_BUILD_BENCHMARKS=OFF $(if $(CI),-DVOKAMIR_WERROR=ON) \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CXXFLAGS) $$($(BUILDFLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" \
	  > $(PACKAGE_BUILD).configure.log 2>&1 || { cat $(PACKAGE_BUILD).configure.log; exit 1; }
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB > cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@mv $(PACKAGE_BUILD)/vokamir_*_amd64.deb $(BUILD)/
	@ls $(BUILD)/vokamir_*_amd64.deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD).configure.log $(SANITIZE_BUILD) $(SANITIZE_BUILD).configure.log \
	  $(TSAN_BUILD) $(TSAN_BUILD).configure.log
