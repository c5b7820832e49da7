# Thin wrapper over CMake: `make run` and `make test` are all a user needs.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
RUN_DIR ?= run
JOBS ?= $(shell nproc)

.PHONY: all build run test bench install package clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program works on donnee/ of its working folder: run it in a copy, so that
# the sample data of the repository stays as it is.
run: build
	@if [ ! -d $(RUN_DIR)/donnee ]; then \
		mkdir -p $(RUN_DIR) && cp -r donnee $(RUN_DIR)/ && chmod 600 $(RUN_DIR)/donnee/mdp.txt; fi
	cd $(RUN_DIR) && $(abspath $(BUILD))/magasin

# Every test three times over: the normal build, the sanitizer build (any report fails),
# then a bounded run of the value reader's fuzz target in a clang build.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@test -f $(SANITIZE_BUILD)/CMakeCache.txt || cmake -S . -B $(SANITIZE_BUILD) -DMAGASIN_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DMAGASIN_FUZZ=ON \
		-DMAGASIN_FUZZ_SECONDES=$(FUZZ_SECONDS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_lecteur
	cd $(FUZZ_BUILD) && ctest --output-on-failure -L fuzz

# Cost of long scripted sessions, of start-up against a program that does nothing, and of
# kiosks checking out at once (bench/bench.py; write counts need strace, peak RSS needs
# /usr/bin/time).
bench: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target magasin vide
	python3 bench/bench.py --magasin $(BUILD)/magasin --vide $(BUILD)/bench/vide

# The program in $(PREFIX)/bin, its manual page in $(PREFIX)/share/man/man1, the sample
# data in $(PREFIX)/share/magasin/donnee (DESTDIR, when set, is put before it).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(abspath $(PREFIX))

# The Debian package magasin_<version>_<arch>.deb, copied to the root of the repository.
package: build
	cd $(BUILD) && cpack -G DEB
	cp $(BUILD)/magasin_*.deb .

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
