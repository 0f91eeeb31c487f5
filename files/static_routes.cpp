#include "files/static_routes.h"

#include "lib/http/file_server.h"

namespace files {

http::Handler assetsHandler() { return http::stripPrefixAndServe(kAssetsPrefix, "assets"); }

http::Handler imagesHandler() { return http::stripPrefixAndServe(kImagesPrefix, "images"); }

}  // namespace files
