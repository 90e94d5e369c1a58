#!/usr/bin/env bash
# Linux on aarch64 (arm64): the library, its tests and the command
# cross-built, tested under qemu-aarch64, and the arm64 Debian packages.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../arm64-test.sh"
