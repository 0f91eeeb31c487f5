// The two static routes of the site: "/assets/" serves the folder "assets"
// and "/images/" the folder "images", both inside the site's folder (by
// default the working directory, where the server runs). The route prefix is
// removed before the folder is searched; a prefix spelled with escapes gets 404.
#pragma once

#include <string>

#include "lib/http/handler.h"
#include "lib/http/message/request.h"

namespace files {

inline constexpr const char* kAssetsPrefix = "/assets/";
inline constexpr const char* kImagesPrefix = "/images/";

http::Handler assetsHandler(const std::string& root = ".");
http::Handler imagesHandler(const std::string& root = ".");

// Whether a request to either route would be answered with a folder's
// listing (see http::wouldList); false for a request to neither.
bool wouldList(const http::Request& r, const std::string& root = ".");

}  // namespace files
