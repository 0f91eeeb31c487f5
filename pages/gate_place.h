// The access gate asked of where a name leads rather than how it was
// spelled: one rule for pages, plain files and the static routes, on every
// system. A link into the back office ("pub -> quorval",
// "start.html -> quorval/main.html", "assets/x -> ../quorval") is as closed
// as the back office's own names; a link that leads out of the site is
// served as it is, outside the back office, unless it leads into the place
// where the back office folder itself leads.
#pragma once

#include <string_view>

#include "lib/fs/fs.h"

namespace pages {

// Whether the gate closes the place found for a name (fs::lookUp or
// fs::placeOf against the site's folder root): the name it has in the site,
// or, outside the site, a place inside the one the back office folder leads
// to (a back office that is itself a link out of the site).
bool gateClosesPlace(std::string_view root, const fs::Found& found);

// For file delivery (http::LinkCheck): whether a file it opened by name
// (root joined with a name in the site), passing a link, lies where the gate
// closes. A place that cannot be told is closed.
bool gateClosesOpened(std::string_view root, std::string_view name, const fs::File& file);

}  // namespace pages
