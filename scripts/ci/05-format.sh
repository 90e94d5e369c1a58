#!/usr/bin/env bash
# Every C and C++ source, header and test is as .clang-format writes it
# (Debian's clang-format 14): a change that is not fails here, before anything
# is built. Fix with: clang-format -i FILE...
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -E '^(fuzz/corpus|tests/golden/golden_vectors\.h)')
format=$(command -v clang-format-14 || command -v clang-format)
"$format" --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files as .clang-format writes them"
