#!/usr/bin/env bash
# Builds and runs every test: a normal build, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer with the fuzz targets, each run by ctest inside a private keyring session
# and beside a throw-away PostgreSQL server; then the Debian package, checked by lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
# Where ccache is there, the package's build takes the objects the normal build just made, and a
# checkout in another folder those of an earlier one (debug info then names the earlier folder).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Each run has a PostgreSQL server of its own, for the team history's tests.
bash scripts/with-postgres.sh bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/with-postgres.sh bash scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The Debian package builds and lintian finds no error in it (warnings are shown).
bash scripts/package.sh
lintian --fail-on error build-package/korvane-server-tool_*.deb
