#!/usr/bin/env bash
# Runs the smoke script, the fuzz test, the zero-width rows test and the thread tests against the sanitizer build of tandil.so.
#
# usage: tests/run_sanitized.sh [SANITIZER_BUILD_DIRECTORY]   (default: build-sanitize)
# Configures and builds the directory with TANDIL_SANITIZE=ON unless it already
# holds a sanitizer build, then runs the tests under one Python 3 with the
# compiler's AddressSanitizer and UndefinedBehaviorSanitizer runtimes preloaded.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$root/build-sanitize}
jobs=${TANDIL_JOBS:-$(nproc)}
python=${PYTHON:-python3}
# More examples than the per-interpreter default, still well under a minute.
fuzz_examples=${TANDIL_FUZZ_EXAMPLES:-400}

if ! grep -qs '^TANDIL_SANITIZE:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDIL_SANITIZE=ON \
    -DTANDIL_TESTS=OFF -DTANDIL_BENCH=OFF -DTANDIL_BASELINE_ONLY=ON
fi
cmake --build "$build_dir" -j "$jobs" --target tandil
module_dir=$(cd "$build_dir" && pwd)

# The runtimes of the compiler that built the module: the interpreter was
# not built with them, so they must be loaded before anything else.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
runtimes=()
for library in libasan.so libubsan.so; do
  path=$("$compiler" -print-file-name="$library")
  if [[ ! -e $path ]]; then
    echo "run_sanitized: $compiler has no $library" >&2
    exit 2
  fi
  runtimes+=("$(realpath "$path")")
done

# The interpreter's own allocations are never freed at exit, so leak reports
# would only be noise; the out-of-memory paths expect a null pointer back.
export LD_PRELOAD="${runtimes[*]}"
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONPATH=$module_dir
export TANDIL_FUZZ_EXAMPLES=$fuzz_examples

cd "$root"
status=0
echo "=== smoke under the sanitizers ($("$python" --version 2>&1))"
"$python" tests/python/smoke.py || status=1
echo "=== fuzz, zero-width rows and threads under the sanitizers"
# Standard error stays uncaptured, so that a sanitizer report reaches the log
# even when it ends the process; the lines that verbose calls print to
# standard output go to a file, of which only pytest's summary is shown.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$python" -m pytest -q -p no:cacheprovider --capture=sys -W ignore::DeprecationWarning \
  tests/python/test_fuzz.py tests/python/test_zero_width_rows.py tests/python/test_threads.py >"$output" || status=1
grep -E '^(FAILED|ERROR|[0-9]+ (passed|failed)|=+ .*(passed|failed|error))' "$output" || tail -n 20 "$output"
exit "$status"
