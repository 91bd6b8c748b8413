# The commands a user types. Everything else lives in CMake.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CLANGXX ?= clang++
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))

.PHONY: all deps build run test crash-check bench bench-large install clean fuzz fuzz-build fuzz-corpus pictures

all: build

# Installs what the build and the tests need when it is missing (apt-get, as
# root or with sudo); silent and quick when everything is there.
deps:
	@sh scripts/deps.sh

build: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

# The address book of make run lives under build/, out of the source tree.
run: build
	mkdir -p build/rubrica
	cd build/rubrica && ../karnelio

test: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKARNELIO_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz-corpus

# Every state a power cut could leave during each writing operation, each
# mode that writes (--import, --export to a file) and each --repair, also on
# an archive past the copy's 1 MiB blocks; make test judges a bounded set.
# Also every seed of the store's random sequences against its model, and
# 50 kills of a first and of a later sync, each followed by another sync;
# the shipped 30 s wait, against a server that never answers; and three
# seeds of 400 random steps of three books and another client.
crash-check: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)
	KARNELIO_CADUTE=tutte ./build/karnelio_tests --gtest_filter='CaduteCorrente.*:Riparazione.*:GuastiDisco.*:GuastiModi.*:CaduteModi.*:CaduteRipara.*:ModoRipara.*:Archivio.RandomSequencesMatchTheLiteralModel:Server/ModoSync.*KilledAnywhere*:Server/ModoLimiti.*Shipped*:Server/SincroCasuale.*'

bench: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS) --target karnelio_bench
	./build/karnelio_bench_store
	./build/karnelio_bench_screens
	./build/karnelio_bench_stampa
	./build/karnelio_bench_scambio
	./build/karnelio_bench_sincro

# 35,087,718 records (the ceiling), generated under build/ and removed at the
# end: needs about 5 GB free there, and a few minutes.
bench-large: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS) --target karnelio_bench_large
	cd build && ./karnelio_bench_large

# libFuzzer targets, built with clang into build-fuzz/.
fuzz-build: deps
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(CLANGXX) -DKARNELIO_FUZZ=ON
	$(CMAKE) --build build-fuzz -j $(JOBS)

# Every target once over each input of its committed corpus.
fuzz-corpus: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  echo "$$t: $$(ls fuzz/corpus/$$t | wc -l) inputs"; \
	  ./build-fuzz/$$t -timeout=20 -artifact_prefix=$(CURDIR)/build-fuzz/$$t- fuzz/corpus/$$t/* \
	    > build-fuzz/$$t.log 2>&1 || { cat build-fuzz/$$t.log; exit 1; }; \
	done

# Each target for FUZZ_SECONDS, from its committed corpus; new inputs go to
# build-fuzz/corpus/<target>, a failing input to build-fuzz/<target>-crash-... .
fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  echo "== $$t, $(FUZZ_SECONDS) s"; \
	  ./build-fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=20 -print_final_stats=1 \
	    -artifact_prefix=$(CURDIR)/build-fuzz/$$t- build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# The README's pictures under docs/, made again from the program as it is now
# (tmux, checked and installed like the build's tools).
pictures: deps
	@sh scripts/deps.sh pictures
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS) --target vetrina schermata_svg
	sh scripts/pictures.sh

install: build
	$(CMAKE) --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-fuzz
