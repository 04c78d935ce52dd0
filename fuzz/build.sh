#!/bin/bash -eu
# Builds the fuzz targets the way OSS-Fuzz and ClusterFuzzLite do: the host build compiled with
# $CC/$CXX and $CFLAGS/$CXXFLAGS (their sanitizer and coverage flags), each target linked with
# $LIB_FUZZING_ENGINE and copied to $OUT under its own name, with its seeds as
# $OUT/<target>_seed_corpus.zip. Checked here with the local clang and libFuzzer:
#   CC=clang CXX=clang++ CFLAGS="-O1 -g -fsanitize=address,undefined -fsanitize=fuzzer-no-link" \
#   CXXFLAGS="$CFLAGS" LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT=/tmp/fuzz-out fuzz/build.sh
# The build folder is $WORK/pei-fuzz (OSS-Fuzz's scratch folder), or a temporary one.
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${WORK:-$(mktemp -d)}/pei-fuzz"
jobs="${PEI_FUZZ_JOBS:-4}"
mkdir -p "$OUT" "$build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DPEI_BUILD_IMAGES=OFF -DPEI_BUILD_TESTS=OFF -DPEI_FUZZ_ENGINE="$LIB_FUZZING_ENGINE"
cmake --build "$build" --target fuzzers -j"$jobs"
for exe in "$build"/fuzz/fuzz_*; do
  target="$(basename "$exe")"
  target="${target#fuzz_}"
  cp "$exe" "$OUT/$target"
  seeds="$src/fuzz/corpus/$target"
  rm -f "$OUT/${target}_seed_corpus.zip"
  if [ -d "$seeds" ] && [ -n "$(ls -A "$seeds")" ]; then
    if command -v zip >/dev/null; then
      (cd "$seeds" && zip -q -j "$OUT/${target}_seed_corpus.zip" ./*)
    else
      (cd "$seeds" && python3 -m zipfile -c "$OUT/${target}_seed_corpus.zip" ./*)
    fi
  fi
done
