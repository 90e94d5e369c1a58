#!/usr/bin/env bash
# The cloud's interactive page: the page library's tests, then the pages of
# synthetic clouds opened from disk in headless Chromium (software WebGL,
# network offline). Pages and screenshots stay in build/page/ to be looked at;
# build/page/frame-time.txt has the default budget's median frame time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
jobs=$(nproc)
cmake --preset release -DBUILD_TESTING=ON -DDEPTHCLOUD_WERROR=ON > /dev/null
cmake --build --preset release -j "$jobs" --target depthcloud_page_tests depthcloud_test_pages
build/release/tests/depthcloud_page_tests --gtest_brief=1
if ! command -v chromium > /dev/null; then
  echo "skipped: no chromium (scripts/deps/browser.txt)"
  exit 77
fi
rm -rf build/page
DEPTHCLOUD_PAGE_DIR="$root/build/page" DEPTHCLOUD_TEST_PAGES="$root/build/release/tests/depthcloud_test_pages" \
  /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider tests/page
cat build/page/frame-time.txt
