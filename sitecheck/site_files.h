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
  // A symbolic link (on Windows also a junction) under this entry's own
  // name, and where the server finds that it leads: a name in the site
  // ("quorval/", "quorval/main.html"), or, out of the site, the place.
  // A link into the site is not followed: what it leads to is listed
  // under its own name. A link out of the site is, as the server serves it.
  bool link = false;
  bool linkOutside = false;
  std::string linkTo;
};

// Every regular file and folder inside root, sorted by path; anything else
// (a device, a FIFO) is nothing the server serves and is left out. An error
// when root itself cannot be opened or listed as a folder.
base::Result<std::vector<SiteEntry>> listSite(const std::string& root);

}  // namespace sitecheck
