# Thin wrapper over CMake: `make run` and `make test` are all a user needs.
BUILD ?= build
RUN_DIR ?= run
JOBS ?= $(shell nproc)

.PHONY: all build run test install package clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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
	rm -rf $(BUILD)
