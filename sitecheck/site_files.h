// The site's files and folders as the checker sees them, read through the
// file layer like everything the server reads.
#pragma once

#include <string>
#include <vector>

#include "lib/base/result.h"

namespace sitecheck {

struct SiteEntry {
  std::string path;           // inside the site's folder, "/"-separated
  bool isDir = false;
  bool templateText = false;  // a file named like HTML with "{{" in it
};

// Every regular file and folder inside root, sorted by path; anything else
// (a device, a FIFO) is nothing the server serves and is left out. An error
// when root itself cannot be opened or listed as a folder.
base::Result<std::vector<SiteEntry>> listSite(const std::string& root);

}  // namespace sitecheck
