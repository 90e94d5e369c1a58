#!/usr/bin/env bash
# The Windows x86-64 DLL: cross-built, checked and tested under wine.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../windows-test.sh"
