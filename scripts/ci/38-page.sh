#!/usr/bin/env bash
# The cloud's interactive page: the page library's tests, then the pages of
# synthetic clouds, and those `depthcloud view` makes of PLY and PCD files,
# opened from disk in headless Chromium (software WebGL, network offline), and
# the command's pages of the real frames and the fused real sequence when the
# shared data is there, built with the tools preset in build/tools. Pages and
# screenshots stay in build/page/ to be looked at; build/page/frame-time.txt
# has the default budget's median frame time.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset tools > /dev/null
cmake --build --preset tools -j "$jobs" --target depthcloud_page_tests depthcloud_test_pages depthcloud_tool
build/tools/tests/depthcloud_page_tests --gtest_brief=1
command -v chromium > /dev/null || skip "no chromium (scripts/deps/browser.txt)"
rm -rf build/page
DEPTHCLOUD_PAGE_DIR="$root/build/page" DEPTHCLOUD_TEST_PAGES="$root/build/tools/tests/depthcloud_test_pages" \
  DEPTHCLOUD_TOOL="$root/build/tools/tools/depthcloud/depthcloud" \
  "${pytest[@]}" tests/page
cat build/page/frame-time.txt
