#include "files/static_routes.h"

#include "lib/http/files/file_server.h"

namespace files {

http::Handler assetsHandler(const std::string& root) {
  return http::stripPrefixAndServe(kAssetsPrefix, root + "/assets");
}

http::Handler imagesHandler(const std::string& root) {
  return http::stripPrefixAndServe(kImagesPrefix, root + "/images");
}

bool wouldList(const http::Request& r, const std::string& root) {
  return http::wouldList(kAssetsPrefix, root + "/assets", r) || http::wouldList(kImagesPrefix, root + "/images", r);
}

}  // namespace files
