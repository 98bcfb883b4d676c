#!/usr/bin/env bash
# Runs the Python tests under every pyenv interpreter: the pytest suite where pytest installs, else the smoke script.
#
# usage: tests/run_interpreters.sh [DIRECTORY_WITH_TANDIL_SO]   (default: build)
# The newest and the oldest Python 3 must run the full suite; every other
# interpreter (Python 2 included) may fall back to tests/python/smoke.py.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
module_dir=$(cd "${1:-$root/build}" && pwd)
pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
pip_timeout=600

if [[ ! -f "$module_dir/tandil.so" ]]; then
  echo "run_interpreters: no tandil.so in $module_dir" >&2
  exit 2
fi

interpreters=()
for candidate in "$pyenv_root"/versions/*/bin/python; do
  [[ -x "$candidate" ]] && interpreters+=("$candidate")
done
if [[ ${#interpreters[@]} -eq 0 ]] && command -v python3 >/dev/null; then
  echo "run_interpreters: no interpreter under $pyenv_root/versions, using $(command -v python3)" >&2
  interpreters+=("$(command -v python3)")
fi
if [[ ${#interpreters[@]} -eq 0 ]]; then
  echo "run_interpreters: no Python interpreter found" >&2
  exit 2
fi

version_of() { "$1" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])'; }

# The oldest and newest Python 3, by version number.
python3_versions=$(for interpreter in "${interpreters[@]}"; do version_of "$interpreter"; done | grep '^3\.' | sort -V)
oldest_python3=$(head -n 1 <<<"$python3_versions")
newest_python3=$(tail -n 1 <<<"$python3_versions")

has_pytest() { "$1" -c 'import pytest' >/dev/null 2>&1; }

# Old pips do not skip releases that need a newer Python: such interpreters
# get the last pip that supports them first, and a cap on pytest.
pip_requirement() {
  case $1 in
    3.6.*) echo "pip==21.3.1" ;;
    *) echo "" ;;
  esac
}

pytest_requirement() {
  case $1 in
    3.6.*) echo "pytest<7.1" ;;
    3.7.*) echo "pytest<7.5" ;;
    *) echo "pytest" ;;
  esac
}

install_pytest() {
  local interpreter=$1 version=$2 log=$3
  has_pytest "$interpreter" && return 0
  local pip
  pip=$(pip_requirement "$version")
  if [[ -n $pip ]]; then
    timeout "$pip_timeout" "$interpreter" -m pip install --disable-pip-version-check -q "$pip" >"$log" 2>&1 || return 1
  fi
  timeout "$pip_timeout" "$interpreter" -m pip install --disable-pip-version-check -q \
    "$(pytest_requirement "$version")" >>"$log" 2>&1 && has_pytest "$interpreter"
}

passed=0
failed=0
for interpreter in "${interpreters[@]}"; do
  version=$(version_of "$interpreter")
  log="$log_dir/pip-$version.log"
  echo "=== Python $version ($interpreter)"
  run_suite=no
  if [[ $version == 3.* ]]; then
    if install_pytest "$interpreter" "$version" "$log"; then
      run_suite=yes
    elif [[ $version == "$oldest_python3" || $version == "$newest_python3" ]]; then
      echo "pytest could not be installed for Python $version, which must run the full suite:" >&2
      cat "$log" >&2
      failed=$((failed + 1))
      continue
    fi
  fi
  if [[ $run_suite == yes ]]; then
    command=("$interpreter" -m pytest -q -p no:cacheprovider "$root/tests/python")
  else
    command=("$interpreter" "$root/tests/python/smoke.py")
  fi
  if (cd "$root" && PYTHONPATH="$module_dir" "${command[@]}"); then
    passed=$((passed + 1))
  else
    echo "FAILED under Python $version" >&2
    failed=$((failed + 1))
  fi
done

echo "interpreters: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
