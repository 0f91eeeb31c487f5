#include "pages/page_handler.h"

#include <optional>

#include "auth/signed_in_user.h"
#include "branches/branches.h"
#include "lib/base/log.h"
#include "lib/fs/fs.h"
#include "lib/http/answers/answers.h"
#include "lib/http/files/file_server.h"
#include "pages/gate_place.h"
#include "pages/page_data.h"
#include "pages/page_path.h"
#include "pages/page_render.h"

namespace pages {

namespace {

// A name inside the site's folder; inSite(".", "/a.css") is "./a.css".
std::string inSite(const std::string& root, std::string_view name) {
  std::string full = root;
  if (!name.starts_with('/')) full += '/';
  full += name;
  return full;
}
std::string inSite(const PageDeps& deps, std::string_view name) { return inSite(deps.root, name); }

// Sends a visitor without a session to the sign-in page when the gate
// applies to `gatedPath`; true when the request may go on.
bool passGate(const PageDeps& deps, http::ResponseWriter& w, http::Request& r, bool gated) {
  if (!gated || auth::isSignedIn(*auth::requestSession(deps.store, r))) return true;
  base::logf("Unauthorized access attempt to: %s", r.path);
  http::redirect(w, r, auth::kSignInPage, 303);
  return false;
}

// The gate asked again of where the path leads, after the gate on its
// spelling: a symbolic link (on every system), and on Windows another letter
// case or a short name, reaching the back office is as closed as the name
// the folder holds (gate_place.h). On Windows a path that leads out of the
// site with a spelling that may be a short name is kept closed as well.
bool resolvedGateApplies(std::string_view root, std::string_view p, const fs::Found& found) {
  if (!found.inRoot && fs::kNamesResolve && mayBeShortName(p)) return true;
  return (found.renamed || !found.inRoot) && gateClosesPlace(root, found);
}

// The page a path names, when it names one: its template file, its base
// path, and what the lookup found (for the gate).
struct FoundPage {
  std::string htmlFile, basePath;
  fs::Found found;
};

std::optional<FoundPage> findPage(std::string_view root, std::string_view p,
                                  fs::Resolve how = fs::Resolve::kPlace) {
  PageNames names = pageNames(p);
  if (!names.ext.empty() && names.ext != ".html") return std::nullopt;
  // A page is a regular file or a folder (which then fails to render); a
  // device or a FIFO of that name is none.
  FoundPage page;
  if (!fs::lookUp(root, names.htmlFile, page.found, how).ok()) return std::nullopt;
  if (!page.found.renamed) {
    page.htmlFile = std::move(names.htmlFile);
    page.basePath = std::move(names.basePath);
    return page;
  }
  // Found under another name (a link followed; on Windows also the name
  // the folder holds): that name is the page, when it is one at all.
  const std::string& name = page.found.name;
  if (!name.ends_with(".html")) return std::nullopt;
  const std::string_view base = std::string_view(name).substr(0, name.size() - 5);
  page.basePath = base.empty() ? "index" : std::string(base);
  page.htmlFile = name;
  return page;
}

void pageHandler(const PageDeps& deps, http::ResponseWriter& w, http::Request& r) {
  const std::string& p = r.path;
  // The gate and the file lookup must read the same path: anything the file
  // system would resolve differently from its text is refused first.
  if (unsafePagePath(p)) {
    http::plainError(w, "invalid URL path", 400);
    return;
  }
  if (!passGate(deps, w, r, gateApplies(p))) return;
  if (p == "/") {
    // The sign-in page goes out as it lies on disk, not through the templates.
    http::serveFile(w, r, inSite(deps, auth::kSignInPage));
    return;
  }
  if (std::optional<FoundPage> page = findPage(deps.root, p)) {
    if (!passGate(deps, w, r, resolvedGateApplies(deps.root, p, page->found))) return;
    renderPage(deps, w, r, page->htmlFile, page->basePath);
    return;
  }
  std::string name = inSite(deps, p);
  fs::Found file;
  if (fs::Status st = fs::lookUp(deps.root, p, file); st.ok()) {
    if (!passGate(deps, w, r, resolvedGateApplies(deps.root, p, file))) return;
    if (file.renamed) {
      // "/main.HTML", "/MAIN~PEB.HTM", a link "notes.txt -> main.html": a
      // page's template text never goes out as a plain file, whatever the
      // name that reaches it.
      if (file.info.isRegular && file.name.ends_with(".html")) {
        http::serveFsError(w, make_error_code(fs::Errc::kNotFound));
        return;
      }
      name = inSite(deps, "/" + file.name);
    }
  } else if (is(st.error().code, fs::Errc::kOther)) {
    // There, but under a name that cannot be told: not sent.
    http::serveFsError(w, st.error().code);
    return;
  }
  // A folder's own index.html may itself be a link: what delivery opens
  // through a link is judged again where it lies.
  const std::string& root = deps.root;
  http::serveFile(w, r, name, [&root](const std::string& opened, const fs::File& f) {
    return gateClosesOpened(root, opened, f);
  });
}

}  // namespace

PageWork pageWork(std::string_view root, std::string_view p) {
  // As pageHandler decides; the gate aside (a visitor it turns away is
  // counted as the page).
  if (unsafePagePath(p)) return {};
  const std::string dir(root);
  if (p == "/") return {http::wouldList(p, inSite(dir, auth::kSignInPage)) ? PageWork::kList : PageWork::kSend, {}};
  // Told by what the name reaches, not where it lies (on Linux one look, as
  // the handler's own lookup is the one that follows links): a link changes
  // which page renders, not whether one does. (A link from a page's name to
  // something that is no page waits in the compute lane for nothing.)
  if (std::optional<FoundPage> page = findPage(root, p, fs::Resolve::kKind))
    return {PageWork::kRender, std::move(page->basePath)};
  return {http::wouldList(p, inSite(dir, p)) ? PageWork::kList : PageWork::kSend, {}};
}

void renderPage(const PageDeps& deps, http::ResponseWriter& w, http::Request& r, const std::string& htmlFile,
                const std::string& basePath) {
  PageFacts facts;
  facts.basePath = basePath;
  if (offersProvinces(basePath) && deps.db) facts.provinces = branches::loadProvinces(*deps.db);

  auto session = auth::requestSession(deps.store, r);
  if (auto signedIn = auth::readSignedInUser(*session)) {
    facts.user = {signedIn->userId, signedIn->userName, signedIn->fullName};
  }
  facts.now = deps.clock();

  auto set = parsePage(deps.root, htmlFile);
  if (!set) {
    base::logv("Error parsing templates:", set.error());
    http::plainError(w, set.error().text, 500);
    return;
  }
  // No status and no type set here: 200, and the type is sniffed from the
  // first bytes. Output streams to the client as it is produced.
  // The page's pieces are handed to the writer, which keeps a piece that
  // only waits for the end of the answer instead of copying it.
  auto st = runPage(*set, pageData(facts), [&w](std::string& chunk) { return w.writeOwned(std::move(chunk)); });
  if (!st) base::logv("Error executing template:", st.error());
}

http::Handler makePageHandler(PageDeps deps) {
  auto shared = std::make_shared<const PageDeps>(std::move(deps));
  return [shared](http::ResponseWriter& w, http::Request& r) { pageHandler(*shared, w, r); };
}

}  // namespace pages
