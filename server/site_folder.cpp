#include "server/site_folder.h"

#include <filesystem>
#include <system_error>

#include "lib/fs/fs.h"

namespace server {

std::optional<std::string> siteFolderWarning() {
  fs::File file;
  fs::FileInfo info;
  if (fs::open("quorval/index.html", file, info) && info.isRegular) return std::nullopt;
  // The folder's name as UTF-8 on both systems (on Windows from its UTF-16 form).
  std::error_code ec;
  std::u8string here = std::filesystem::current_path(ec).u8string();
  std::string folder = ec ? std::string("(unknown)") : std::string(here.begin(), here.end());
  return "\xE2\x9D\x8C The working folder " + folder +
         " holds no quorval/index.html (the sign-in page): the server serves the site from the folder it is "
         "started in";
}

}  // namespace server
