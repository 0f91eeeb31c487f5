#include "files/static_routes.h"

#include "lib/http/file_server.h"

namespace files {

http::Handler assetsHandler(const std::string& root) {
  return http::stripPrefixAndServe(kAssetsPrefix, root + "/assets");
}

http::Handler imagesHandler(const std::string& root) {
  return http::stripPrefixAndServe(kImagesPrefix, root + "/images");
}

}  // namespace files
