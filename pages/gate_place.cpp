#include "pages/gate_place.h"

#include <string>

#include "auth/back_office.h"
#include "pages/page_path.h"

namespace pages {

namespace {
// Where the back office folder leads when that is out of the site (it is
// itself a link); empty when it lies in the site, is missing, or cannot be
// told. Asked only for a place already found outside the site.
std::string backOfficeOutside(std::string_view root) {
  fs::Found office;
  if (!fs::lookUp(root, auth::kBackOfficeFolder, office).ok() || office.inRoot) return {};
  return std::move(office.outside);
}
}  // namespace

bool gateClosesPlace(std::string_view root, const fs::Found& found) {
  std::string path = "/";
  if (found.inRoot) return gateApplies(path.append(found.name));
  const std::string office = backOfficeOutside(root);
  const std::string_view place = found.outside;
  if (office.empty() || !place.starts_with(office)) return false;
  const std::string_view rest = place.substr(office.size());  // "" or "/..."
  if (!rest.empty() && rest.front() != '/') return false;
  path.append(auth::kBackOfficeFolder).append(rest.empty() ? std::string_view("/") : rest);
  return gateApplies(path);
}

bool gateClosesOpened(std::string_view root, std::string_view name, const fs::File& file) {
  // The name relative to the site, as placeOf takes it ("./assets/x" -> "assets/x").
  std::string_view inSite = name;
  const std::string_view top = root.empty() ? std::string_view(".") : root;
  if (inSite.starts_with(top) && inSite.size() > top.size() && inSite[top.size()] == '/')
    inSite.remove_prefix(top.size() + 1);
  fs::Found found;
  fs::FileInfo info;
  if (!fs::placeOf(root, inSite, file, found).ok() || !file.stat(info).ok()) return true;
  // A folder is asked as the gate knows folders, with its "/" ("/quorval/"):
  // delivery opens "assets/x" for the request "/assets/x/".
  if (info.isDir && found.inRoot && !found.name.empty() && !found.name.ends_with('/')) found.name += '/';
  return gateClosesPlace(root, found);
}

}  // namespace pages
