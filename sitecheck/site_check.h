// The whole check of a site folder: its layout, what it leaves open, and
// every page tried as the server renders it.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "sitecheck/problem.h"

namespace sitecheck {

struct SiteResult {
  size_t pages = 0;
  Report report;
};

// An error only when the folder itself cannot be read.
base::Result<SiteResult> checkSite(const std::string& root);

}  // namespace sitecheck
