// Every request that no other route takes: refuses paths that would leave the
// site directory, keeps visitors without a session out of "/quorval/",
// renders pages through the templates and sends everything else as a file.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/session.h"
#include "lib/base/local_time.h"
#include "lib/http/handler.h"
#include "lib/sql/sql.h"

namespace pages {

// The local time the pages show (tests put in a fixed one).
using LocalClock = std::function<std::tm()>;

struct PageDeps {
  auth::SessionStore store;
  std::shared_ptr<sql::Pool> db;
  LocalClock clock = base::localNow;
  // The site's folder: pages, their shared pieces and every other file are
  // looked up inside it. The server runs in that folder.
  std::string root = ".";
};

http::Handler makePageHandler(PageDeps deps);

// What the page handler will do for a path, told before it runs so that
// requests whose work may be long can wait their turn without holding up
// the rest: render a page (its base path says which: the branches page
// queries the database), send a folder's listing, or just send a file, a
// redirect or an error. Asked of the file system, without reading a file.
struct PageWork {
  enum Kind { kSend, kRender, kList } kind = kSend;
  std::string basePath;  // for render
};
PageWork pageWork(std::string_view root, std::string_view path);

// Renders htmlFile (a name inside the site's folder) with the five shared
// back-office pieces.
void renderPage(const PageDeps& deps, http::ResponseWriter& w, http::Request& r, const std::string& htmlFile,
                const std::string& basePath);

}  // namespace pages
