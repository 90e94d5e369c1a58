#!/usr/bin/env bash
# Linux on aarch64 (arm64): the library, its tests and the command
# cross-built, tested under qemu-aarch64, and the arm64 Debian packages.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
exec bash scripts/arm64-test.sh
