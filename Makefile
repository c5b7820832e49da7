# Thin wrapper over CMake: `make run` and `make test` are all a user needs.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
RUN_DIR ?= run
JOBS ?= $(shell nproc)
# Extra configure options of the first configure, e.g. CMAKE_OPTIONS=-DBUILD_TESTING=OFF.
CMAKE_OPTIONS ?=
# libFuzzer comes with clang; without it the fuzz run is a CTest skip that says so.
FUZZ_CXX ?= $(or $(shell command -v clang++),c++)

# The Debian packages each command needs (outils/paquets.txt): what is missing is installed
# when run as root where apt-get exists, else the command stops with the apt-get line to run.
PREREQUIS = bash outils/prerequis

.PHONY: all build run test bench install uninstall package clean

all: build

# Building the program needs a compiler, CMake and make only: without GoogleTest or Python
# the tests are left out (make test turns them on, and says what is missing).
$(BUILD)/CMakeCache.txt:
	@$(PREREQUIS) run
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program alone is built, quietly (the build's errors still show, on the error stream),
# then started. It works on donnee/ of its working folder: run it in a copy, so that the
# sample data of the repository stays as it is.
run:
	@$(PREREQUIS) run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target magasin >/dev/null
	@if [ ! -d $(RUN_DIR)/donnee ]; then \
		mkdir -p $(RUN_DIR) && cp -r donnee $(RUN_DIR)/ && chmod 600 $(RUN_DIR)/donnee/mdp.txt; fi
	@cd $(RUN_DIR) && $(abspath $(BUILD))/magasin

# CTest says that a test was skipped; this says why (the SKIP: line of the test's output).
raisons_des_sauts = @awk '/^[0-9]+\/[0-9]+ Test: / {nom = $$3} \
	/^SKIP: / {print "Skipped " nom ": " substr($$0, 7)}' $(1)/Testing/Temporary/LastTest.log

# Every test three times over: the normal build, the sanitizer build (any report fails),
# then a bounded run of the value reader's fuzz target in a clang build.
# A test whose optional tool is missing shows as skipped, with the reason.
test:
	@$(PREREQUIS) test
	cmake -S . -B $(BUILD) $(CMAKE_OPTIONS) -DBUILD_TESTING=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(call raisons_des_sauts,$(BUILD))
	cmake -S . -B $(SANITIZE_BUILD) -DMAGASIN_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(call raisons_des_sauts,$(SANITIZE_BUILD))
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DMAGASIN_FUZZ=ON \
		-DBUILD_TESTING=ON -DMAGASIN_FUZZ_SECONDES=$(FUZZ_SECONDS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_lecteur
	cd $(FUZZ_BUILD) && ctest --output-on-failure -L fuzz
	$(call raisons_des_sauts,$(FUZZ_BUILD))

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

# Undoes make install of the same PREFIX and DESTDIR, after the inventory that the install
# kept in $(BUILD)/installations: its files go, and the folders it created once empty.
uninstall:
	cmake -DINVENTAIRES=$(abspath $(BUILD))/installations -DPREFIX=$(abspath $(PREFIX)) \
		-P cmake/desinstallation.cmake

# The Debian package magasin_<version>_<arch>.deb, copied to the root of the repository.
package: build
	cd $(BUILD) && cpack -G DEB
	cp $(BUILD)/magasin_*.deb .

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
