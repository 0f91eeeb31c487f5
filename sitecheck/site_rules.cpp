#include "sitecheck/site_rules.h"

#include <algorithm>

#include "auth/back_office.h"
#include "lib/base/ascii.h"
#include "lib/base/const_text.h"
#include "lib/fs/fs.h"
#include "pages/page_files.h"
#include "pages/page_path.h"

namespace sitecheck {

namespace {

// The back office as the site's file names start with it ("quorval/") and
// as the gate knows it in a URL ("/quorval/"), and the sign-in page's file.
constexpr base::ConstText kBackOfficeFiles = base::joinText({auth::kBackOfficeFolder, "/"});
constexpr base::ConstText kBackOfficeUrl = base::joinText({"/", auth::kBackOfficeFolder, "/"});
constexpr std::string_view kSignInFile = auth::kSignInPage.substr(1);

// The static routes take these folders before the page handler sees a
// request: nothing in them is a page, and all of it is open, with listings.
bool staticRouted(std::string_view path) { return path.starts_with("assets/") || path.starts_with("images/"); }

std::string_view lastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of the last element, dot included; "" when none.
std::string_view extension(std::string_view path) {
  std::string_view last = lastElement(path);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

bool isSharedPiece(std::string_view path) {
  return std::find(pages::kSharedPieces.begin(), pages::kSharedPieces.end(), path) != pages::kSharedPieces.end();
}

bool inBackOffice(std::string_view path) { return base::equalsIgnoreCase(path.substr(0, kBackOfficeFiles.size), kBackOfficeFiles.view()); }

// What the open folders of the back office (/css/, /js/, /images/) are for.
bool styleScriptOrPicture(std::string_view path) {
  static constexpr std::string_view kKinds[] = {".css", ".js",  ".mjs", ".map",  ".png",   ".jpg",  ".jpeg",
                                                ".gif", ".svg", ".webp", ".avif", ".ico",  ".bmp",  ".woff",
                                                ".woff2", ".ttf", ".otf", ".eot"};
  const std::string ext = base::asciiLowerCopy(extension(path));
  return std::find(std::begin(kKinds), std::end(kKinds), ext) != std::end(kKinds);
}

// The entry the server opens for `path`: where names resolve (Windows),
// "Quorval/Templates/..." on disk is the file "quorval/templates/...".
const SiteEntry* find(const std::vector<SiteEntry>& entries, std::string_view path) {
  for (const SiteEntry& e : entries)
    if (e.path == path || (fs::kNamesResolve && base::equalsIgnoreCase(e.path, path))) return &e;
  return nullptr;
}

// Why the gate lets a back-office path through without a sign-in.
std::string whyOpen(std::string_view url) {
  if (url.ends_with("index.html")) return "every path ending in \"index.html\" is open, for the sign-in page";
  return "every path with /css/, /js/ or /images/ in it is open, for style sheets, scripts and pictures";
}

}  // namespace

bool isPage(std::string_view path) {
  if (!path.ends_with(".html") || staticRouted(path) || path.starts_with(pages::kSharedPiecesFolder)) return false;
  const std::string url = pageUrl(path);
  return !pages::unsafePagePath(url) && pages::pageNames(url).htmlFile == path;
}

std::string pageUrl(std::string_view path) { return "/" + std::string(path); }

namespace {
// A link into the site: what it leads to is checked under its own name,
// and linkProblems tells what the link does.
bool linkInSite(const SiteEntry& e) { return e.link && !e.linkOutside; }
}  // namespace

std::vector<std::string> pagesOf(const std::vector<SiteEntry>& entries) {
  std::vector<std::string> out;
  for (const SiteEntry& e : entries)
    if (!e.isDir && !linkInSite(e) && isPage(e.path)) out.push_back(e.path);
  return out;
}

void layoutProblems(const std::vector<SiteEntry>& entries, Report& report) {
  const SiteEntry* signIn = find(entries, kSignInFile);
  if (!signIn) {
    report.add({std::string(kSignInFile), 0, 0,
                "missing: it is the sign-in page; \"/\" and every request sent to sign in answer 404", ""});
  } else if (signIn->isDir) {
    report.add({std::string(kSignInFile) + "/", 0, 0, "a folder where the sign-in page belongs; \"/\" answers with a listing",
                ""});
  }
  for (std::string_view piece : pages::kSharedPieces) {
    const SiteEntry* e = find(entries, piece);
    if (!e) {
      report.add({std::string(piece), 0, 0, "missing: every page answers 500", ""});
    } else if (e->isDir) {
      report.add({std::string(piece) + "/", 0, 0, "a folder, not a file: every page answers 500", ""});
    }
  }
  for (const SiteEntry& e : entries) {
    if (staticRouted(e.path) || isSharedPiece(e.path) || e.path == kSignInFile || linkInSite(e)) continue;
    const std::string url = pageUrl(e.path);
    if (e.isDir) {
      if (e.path.ends_with(".html") && !pages::unsafePagePath(url)) {
        report.add({e.path + "/", 0, 0, "a folder named like a page: " + url + " answers 500", ""});
      }
      continue;
    }
    const std::string_view ext = extension(e.path);
    if (ext != ".html" && base::equalsIgnoreCase(ext, ".html")) {
      report.add({e.path, 0, 0,
                  "not rendered as a page: only names ending in \".html\" in lower case are (on Windows too); " + url +
                      " is sent as a plain file, template text and all",
                  ""});
    } else if (base::equalsIgnoreCase(ext, ".htm") && e.templateText) {
      report.add({e.path, 0, 0,
                  "not rendered as a page: only names ending in \".html\" are; " + url +
                      " is sent as a plain file, template text and all",
                  ""});
    } else if (ext == ".html" && !isPage(e.path) && !e.path.starts_with(pages::kSharedPiecesFolder) &&
               !pages::unsafePagePath(url)) {
      report.add({e.path, 0, 0,
                  "never rendered as a page (" + url + " names the page " + pages::pageNames(url).htmlFile +
                      "); it is sent as a plain file, template text and all",
                  ""});
    }
  }
}

void exposureProblems(const std::vector<SiteEntry>& entries, Report& report) {
  std::vector<std::string> copies;  // back-office copies already reported: their contents go with them
  for (const SiteEntry& e : entries) {
    if (linkInSite(e)) continue;
    const std::string url = pageUrl(e.path) + (e.isDir ? "/" : "");
    // The back office's folder deeper down is no longer behind the gate,
    // which only knows the top folder.
    const size_t inner = base::asciiLowerCopy("/" + e.path + "/").find(kBackOfficeUrl.view(), 1);
    if (inner != std::string::npos && inner > 0) {
      const std::string top = e.path.substr(0, inner + auth::kBackOfficeFolder.size());
      if (std::find(copies.begin(), copies.end(), top) == copies.end()) {
        copies.push_back(top);
        report.add({top + (e.isDir || top != e.path ? "/" : ""), 0, 0,
                    "back-office material outside " + std::string(kBackOfficeUrl.view()) +
                        ": the sign-in gate does not cover it, anyone can " +
                        std::string(staticRouted(e.path) ? "list and " : "") + "open it",
                    ""});
      }
      continue;
    }
    if (e.isDir) continue;
    if (staticRouted(e.path)) {
      if (e.templateText) {
        report.add({e.path, 0, 0,
                    "template text in a folder the static route /" + e.path.substr(0, e.path.find('/')) +
                        "/ serves: anyone can read it as a plain file",
                    ""});
      }
      continue;
    }
    if (!inBackOffice(e.path) || e.path == kSignInFile || pages::gateApplies(url)) continue;
    if (isPage(e.path)) {
      report.add({e.path, 0, 0, "a back-office page open without a sign-in: " + whyOpen(url), ""});
    } else if (!styleScriptOrPicture(e.path) && !e.path.starts_with(pages::kSharedPiecesFolder)) {
      report.add({e.path, 0, 0,
                  "back-office material open without a sign-in: " + whyOpen(url) +
                      "; only those belong here",
                  ""});
    }
  }
}

void linkProblems(const std::vector<SiteEntry>& entries, Report& report) {
  // Where the back office itself leads when it is a link out of the site:
  // a link to that place leads into the back office too.
  std::string officeOutside;
  if (const SiteEntry* office = find(entries, auth::kBackOfficeFolder); office && office->link && office->linkOutside)
    officeOutside = office->linkTo;
  const auto intoOffice = [&](const SiteEntry& e) {
    const std::string_view to = e.linkTo;
    if (!e.linkOutside) return to == auth::kBackOfficeFolder || inBackOffice(to);
    return !officeOutside.empty() &&
           (to == officeOutside || (to.starts_with(officeOutside) && to.size() > officeOutside.size() &&
                                    to[officeOutside.size()] == '/'));
  };
  const std::string backOfficeUrl(kBackOfficeUrl.view());
  for (const SiteEntry& e : entries) {
    if (!e.link) continue;
    const std::string shown = e.path + (e.isDir ? "/" : "");
    const std::string url = pageUrl(e.path) + (e.isDir ? "/" : "");
    if (base::equalsIgnoreCase(e.path, auth::kBackOfficeFolder) && !e.linkOutside) {
      report.add({shown, 0, 0,
                  "the back office is a link to " + e.linkTo + ": what lies there is open to anyone as /" + e.linkTo +
                      ", which the sign-in gate does not cover; keep the back office's files in the folder " +
                      std::string(auth::kBackOfficeFolder) + " itself",
                  ""});
    } else if (!inBackOffice(e.path) && !base::equalsIgnoreCase(e.path, auth::kBackOfficeFolder) && intoOffice(e)) {
      const std::string to = e.linkOutside ? e.linkTo + " (where " + backOfficeUrl + " leads)" : e.linkTo;
      std::string does;
      if (staticRouted(e.path)) {
        does = "in a folder the static route /" + e.path.substr(0, e.path.find('/')) +
               "/ serves, it publishes what the sign-in gate leaves open (index.html, /css/, /js/, /images/) under " +
               url + " and answers 404 for the rest";
      } else {
        does = "it gives back-office files a second address, " + url +
               "; the sign-in gate follows it and closes them there as under " + backOfficeUrl +
               ", so it publishes what the gate leaves open (index.html, /css/, /js/, /images/)";
      }
      report.add({shown, 0, 0, "a link into the back office, to " + to + ": " + does + "; remove the link", ""});
    } else if (e.linkOutside) {
      Problem p{shown, 0, 0,
                "a link out of the site, to " + e.linkTo + ": served as it is" +
                    (inBackOffice(e.path) ? ", behind the sign-in gate by its name under " + backOfficeUrl
                                          : ", to anyone"),
                ""};
      p.warning = true;
      report.add(std::move(p));
    }
  }
}

}  // namespace sitecheck
