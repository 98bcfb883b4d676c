#!/usr/bin/env bash
# Installs the wheel into a fresh virtual environment per pyenv interpreter and tests that installation from outside the source tree.
#
# usage: tests/run_interpreters.sh WHEEL
#
# Every Python 3 gets the wheel with its "test-core" extras (pytest, hypothesis, numpy) and runs
# the pytest suite; the oldest and the newest Python 3 on which the "test" extras install
# (scikit-learn and the rest) run it with those, so the scikit-learn suite runs there too.
# Where the extras do not install, pytest alone; where pytest does not install either
# (Python 2.7 among them), the smoke script.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wheel=$(cd "$(dirname "${1:?usage: run_interpreters.sh WHEEL}")" && pwd)/$(basename "$1")
pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pip_timeout=900
# The last virtualenv that still makes Python 2.7 environments.
virtualenv_requirement="virtualenv<20.22"

if [[ ! -f $wheel ]]; then
  echo "run_interpreters: no wheel at $wheel" >&2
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

declare -A interpreter_of
for interpreter in "${interpreters[@]}"; do
  interpreter_of[$(version_of "$interpreter")]=$interpreter
done
versions=$(printf '%s\n' "${!interpreter_of[@]}" | sort -V)

# The tests run from a copy, so that nothing of the source tree is importable.
cp -r "$root/tests/python" "$work/tests"

# Old pips do not skip releases that need a newer Python, or miss the wheels they need:
# such interpreters get the last pip that supports them first, and a cap on pytest.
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

pip_install() {
  local version=$1
  shift
  timeout "$pip_timeout" "$work/env-$version/bin/python" -m pip install --disable-pip-version-check -q "$@" \
    >>"$work/pip-$version.log" 2>&1
}

make_env() {
  local version=$1 interpreter=${interpreter_of[$1]} env="$work/env-$1"
  [[ -x $env/bin/python ]] && return 0
  if [[ $version == 2.* ]]; then
    if [[ ! -x $work/tools/bin/virtualenv ]]; then
      python3 -m venv "$work/tools" &&
        "$work/tools/bin/pip" install --disable-pip-version-check -q "$virtualenv_requirement" \
          >>"$work/pip-$version.log" 2>&1 || return 1
    fi
    "$work/tools/bin/virtualenv" -q -p "$interpreter" "$env" >>"$work/pip-$version.log" 2>&1 || return 1
  else
    "$interpreter" -m venv "$env" >>"$work/pip-$version.log" 2>&1 || return 1
  fi
  local pip
  pip=$(pip_requirement "$version")
  [[ -z $pip ]] || pip_install "$version" "$pip"
}

# What each interpreter got installed: full (the "test" extras), core, pytest or bare.
declare -A setup_of

try_full() {
  local version=$1
  [[ $version == 3.* ]] || return 1
  make_env "$version" || return 1
  if pip_install "$version" "$wheel[test]"; then
    setup_of[$version]=full
    return 0
  fi
  return 1
}

python3_versions=$(grep '^3\.' <<<"$versions" || true)
oldest_full=""
newest_full=""
for version in $python3_versions; do
  if try_full "$version"; then oldest_full=$version; break; fi
done
for version in $(tac <<<"$python3_versions"); do
  [[ $version == "$oldest_full" ]] && { newest_full=$version; break; }
  if try_full "$version"; then newest_full=$version; break; fi
done
echo "=== scikit-learn suite under Python ${oldest_full:-none} and ${newest_full:-none}"
if [[ -z $oldest_full ]]; then
  echo "run_interpreters: the test extras installed under no Python 3:" >&2
  cat "$work"/pip-*.log >&2
  exit 1
fi

set_up() {
  local version=$1
  [[ -n ${setup_of[$version]:-} ]] && return 0
  make_env "$version" || return 1
  if [[ $version == 3.* ]] && pip_install "$version" "$wheel[test-core]"; then
    setup_of[$version]=core
  elif [[ $version == 3.* ]] && pip_install "$version" "$wheel" "$(pytest_requirement "$version")"; then
    setup_of[$version]=pytest
  elif pip_install "$version" "$wheel"; then
    setup_of[$version]=bare
  else
    return 1
  fi
}

passed=0
failed=0
for version in $versions; do
  echo "=== Python $version (${interpreter_of[$version]})"
  if ! set_up "$version"; then
    echo "the wheel could not be installed for Python $version:" >&2
    cat "$work/pip-$version.log" >&2
    failed=$((failed + 1))
    continue
  fi
  python="$work/env-$version/bin/python"
  (cd "$work" && "$python" -c 'import tandil; print("tandil from " + tandil.__file__)')
  if [[ ${setup_of[$version]} == bare ]]; then
    echo "(no pytest for this interpreter: the smoke script)"
    command=("$python" "$work/tests/smoke.py")
  else
    command=("$python" -m pytest -q -rs -p no:cacheprovider --rootdir "$work/tests" "$work/tests")
  fi
  if (cd "$work" && TANDIL_TEST_INSTALLED=1 "${command[@]}"); then
    passed=$((passed + 1))
  else
    echo "FAILED under Python $version" >&2
    failed=$((failed + 1))
  fi
done

echo "interpreters: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
