#!/usr/bin/env bash
# The Windows x86-64 DLL: cross-built, checked and tested under wine.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
exec bash scripts/windows-test.sh
