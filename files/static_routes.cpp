#include "files/static_routes.h"

#include "lib/http/files/file_server.h"
#include "pages/gate_place.h"

namespace files {

namespace {
// A link in a static folder that reaches a file the access gate closes
// ("assets/x -> ../quorval") does not publish it: such a file is not found
// here, whether or not the visitor has a session (the back office's pages
// go out through the page handler, rendered). What the gate leaves open
// (the back office's css, js, images and index.html) is served as any file.
http::LinkCheck gateCheck(const std::string& root) {
  return [root](const std::string& name, const fs::File& file) { return pages::gateClosesOpened(root, name, file); };
}
}  // namespace

http::Handler assetsHandler(const std::string& root) {
  return http::stripPrefixAndServe(kAssetsPrefix, root + "/assets", gateCheck(root));
}

http::Handler imagesHandler(const std::string& root) {
  return http::stripPrefixAndServe(kImagesPrefix, root + "/images", gateCheck(root));
}

bool wouldList(const http::Request& r, const std::string& root) {
  return http::wouldList(kAssetsPrefix, root + "/assets", r) || http::wouldList(kImagesPrefix, root + "/images", r);
}

}  // namespace files
