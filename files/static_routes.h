// The two static routes of the site: "/assets/" serves the folder "assets"
// and "/images/" the folder "images", both inside the site's folder (by
// default the working directory, where the server runs). The route prefix is
// removed before the folder is searched; a prefix spelled with escapes gets 404.
#pragma once

#include <string>

#include "lib/http/handler.h"

namespace files {

inline constexpr const char* kAssetsPrefix = "/assets/";
inline constexpr const char* kImagesPrefix = "/images/";

http::Handler assetsHandler(const std::string& root = ".");
http::Handler imagesHandler(const std::string& root = ".");

}  // namespace files
