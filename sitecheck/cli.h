// The command line of tavin-sitecheck: arguments in, report out, exit
// status back. Apart from main so that tests run it in process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sitecheck {

// The exit statuses: nothing wrong, something wrong, the folder (or the
// command line) could not be read.
inline constexpr int kClean = 0, kProblems = 1, kUnreadable = 2;

// args without the program name: [--quiet] [--json] [SITE_DIR].
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sitecheck
