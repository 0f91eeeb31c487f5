// The data a page is tried with: what visitors bring to it, without a
// database, a network or settings. Names carry markup, quotes and Thai, so
// a value that lands where it cannot be escaped shows.
#pragma once

#include <string>
#include <vector>

#include "pages/page_data.h"

namespace sitecheck {

struct Trial {
  std::string label;  // "signed out", "signed in, without provinces", ...
  pages::PageFacts facts;
};

// Signed out and signed in; where the page offers provinces, each with and
// without them (the query failed).
std::vector<Trial> trialsFor(const std::string& basePath);

}  // namespace sitecheck
