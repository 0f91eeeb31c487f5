// A look at the working folder before serving: the server reads the site
// from it on every request, so one started in the wrong folder serves 404
// for everything and says nothing. It still starts (the folder may be
// filled later), but the log says so at once.
#pragma once

#include <optional>
#include <string>

namespace server {

// The log line's text when the working folder holds no sign-in page
// (quorval/index.html), naming the folder; nothing when it does.
std::optional<std::string> siteFolderWarning();

}  // namespace server
