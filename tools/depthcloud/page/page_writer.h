// The self-contained interactive page of a cloud: one HTML file with the
// points, three.js and the viewer inlined, which makes no network request
// (its Content-Security-Policy allows none) and works opened from disk.
#ifndef DEPTHCLOUD_TOOL_PAGE_WRITER_H
#define DEPTHCLOUD_TOOL_PAGE_WRITER_H

#include <cstdio>
#include <string>

#include "page_cloud.h"

namespace depthcloud::page {

// "" when the cloud is a page's (see page_cloud.h), else the reason.
std::string page_cloud_problem(const PageCloud& cloud);

// Writes the page of `cloud` to `out` as it is: a budget is the caller's,
// through PageSampler. "" or the reason (a cloud page_cloud_problem refuses,
// a failed write, no memory); never throws. On failure part of the page may
// have been written.
std::string write_cloud_page(std::FILE* out, const PageCloud& cloud) noexcept;

}  // namespace depthcloud::page

#endif
