// The two static routes of the site: "/assets/" serves the folder "assets"
// and "/images/" the folder "images", both relative to the working directory
// (the site directory). The route prefix is removed before the folder is
// searched; a prefix spelled with escapes gets 404.
#pragma once

#include "lib/http/handler.h"

namespace files {

inline constexpr const char* kAssetsPrefix = "/assets/";
inline constexpr const char* kImagesPrefix = "/images/";

http::Handler assetsHandler();
http::Handler imagesHandler();

}  // namespace files
