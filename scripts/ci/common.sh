# shellcheck shell=bash disable=SC2034 # what it sets is for the scripts that source it
# Sourced by every stage in scripts/ci/ and by the scripts they run: strict
# mode, the checkout as the current folder ($root), the parallelism ($jobs),
# the pytest command line ("${pytest[@]}"), and the two ways out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
# JOBS caps the builds' and the tests' parallelism on a shared machine.
jobs=${JOBS:-$(nproc)}
# Debian's python3, where python3-pytest and the tests' modules install (the
# python3 first on PATH may be another); no .pytest_cache in the checkout.
pytest=(/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider)

# fail MESSAGE: the stage's name and MESSAGE on stderr, exit status 1.
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

# skip REASON: a stage that cannot run here says why and exits 77, which
# scripts/test.sh lists as "skipped" with REASON.
skip() {
  echo "skipped: $*"
  exit 77
}
