#include "lib/http/files/file_server.h"

#include <algorithm>
#include <utility>

#include "lib/base/ascii.h"
#include "lib/base/log.h"
#include "lib/http/answers/answers.h"
#include "lib/http/answers/sniff.h"
#include "lib/http/files/conditional.h"
#include "lib/http/files/mime_types.h"
#include "lib/http/files/ranges.h"
#include "lib/http/message/http_date.h"
#include "lib/http/message/url.h"

namespace http {

namespace {

constexpr size_t kSniffBytes = 512;

// Relative redirect that keeps the query string.
void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.rawQuery.empty()) {
    target += '?';
    target += r.rawQuery;
  }
  redirect(w, r, target, 301);
}

// A relative reference whose first segment holds a ":" would read as a URL
// scheme ("javascript:..."); "./" in front keeps it a path.
std::string relativeRef(std::string href) {
  if (href.find(':') != std::string::npos) href.insert(0, "./");
  return href;
}

}  // namespace

void serveFsError(ResponseWriter& w, std::error_code code) {
  Headers& h = w.header();
  h.erase("Cache-Control");
  h.erase("Content-Encoding");
  h.erase("Etag");
  h.erase("Last-Modified");
  if (is(code, fs::Errc::kNotFound))
    plainError(w, "404 page not found", 404);
  else if (is(code, fs::Errc::kPermission))
    plainError(w, "403 Forbidden", 403);
  else
    plainError(w, "500 Internal Server Error", 500);
}

namespace {

// The modification time worth telling: none for a zero time or the epoch,
// which mean "unknown" on the systems that report them.
std::optional<int64_t> modTimeOf(const fs::FileInfo& info) {
  if (info.mtimeUnknown || (info.mtimeSec == 0 && info.mtimeNsec == 0)) return std::nullopt;
  return info.mtimeSec;
}

// Last-Modified and the preconditions; false when the answer is already given.
bool checkPreconditions(ResponseWriter& w, const Request& r, std::optional<int64_t> modTime) {
  if (modTime) w.header().set("Last-Modified", formatHttpDate(*modTime));
  switch (evaluatePreconditions(r.header, r.method, modTime)) {
    case Precondition::kProceed:
      return true;
    case Precondition::kNotModified: {
      Headers& h = w.header();
      h.erase("Content-Type");
      h.erase("Content-Length");
      h.erase("Content-Encoding");
      w.writeHeader(304);
      return false;
    }
    case Precondition::kFailed:
      w.writeHeader(412);
      return false;
  }
  return true;
}

void serveListing(ResponseWriter& w, const Request& r, const fs::File& dir, const fs::FileInfo& info) {
  std::vector<fs::DirEntry> entries;
  if (fs::Status st = dir.readDir(entries); !st.ok()) {
    base::logf("http: error reading directory: %v", st.error().text);
    plainError(w, "Error reading directory", 500);
    return;
  }
  if (!checkPreconditions(w, r, modTimeOf(info))) return;
  w.header().set("Content-Type", "text/html; charset=utf-8");
  if (r.method == "HEAD") {
    w.writeHeader(200);
    return;
  }
  w.write(directoryListing(std::move(entries)));
}

// Sends a regular file: preconditions, type, ranges, bytes.
void serveContent(ResponseWriter& w, const Request& r, const fs::File& file, const fs::FileInfo& info,
                  std::string_view name) {
  const std::optional<int64_t> modTime = modTimeOf(info);
  if (!checkPreconditions(w, r, modTime)) return;

  Headers& h = w.header();
  std::string type;
  if (const std::string* set = h.find("Content-Type")) {
    type = *set;
  } else if (auto byExt = typeByExtension(extensionOf(name))) {
    type = std::move(*byExt);
    h.set("Content-Type", type);
  } else {
    char head[kSniffBytes];
    size_t have = 0;
    while (have < sizeof head) {
      size_t got = 0;
      if (!file.readAt(head + have, sizeof head - have, have, got).ok()) {
        serveFsError(w, make_error_code(fs::Errc::kOther));
        return;
      }
      if (got == 0) break;
      have += got;
    }
    type = detectContentType(std::string_view(head, have));
    h.set("Content-Type", type);
  }

  const uint64_t size = info.size;
  h.set("Accept-Ranges", "bytes");
  RangePlan plan;
  if (ifRangeAllows(r.header, modTime)) plan = planRanges(r.header.get("Range"), size);

  const bool head = r.method == "HEAD";
  switch (plan.kind) {
    case RangePlan::kInvalid:
      plainError(w, "invalid range", 416);
      return;
    case RangePlan::kNoOverlap:
      h.set("Content-Range", "bytes */" + std::to_string(size));
      plainError(w, "invalid range: failed to overlap", 416);
      return;
    case RangePlan::kWhole:
      h.set("Content-Length", std::to_string(size));
      w.writeHeader(200);
      if (!head) w.sendFile(file.native(), 0, size);
      return;
    case RangePlan::kPartial:
      break;
  }

  if (plan.ranges.size() == 1) {
    const ByteRange& one = plan.ranges[0];
    h.set("Content-Range", contentRange(one, size));
    h.set("Content-Length", std::to_string(one.length));
    w.writeHeader(206);
    if (!head) w.sendFile(file.native(), one.start, one.length);
    return;
  }

  const std::string boundary = randomBoundary();
  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.set("Content-Length", std::to_string(multipartLength(boundary, plan.ranges, size, type)));
  w.writeHeader(206);
  if (head) return;
  for (size_t i = 0; i < plan.ranges.size(); ++i) {
    if (!w.write(multipartPartHeader(boundary, i, plan.ranges[i], size, type))) return;
    if (!w.sendFile(file.native(), plan.ranges[i].start, plan.ranges[i].length)) return;
  }
  w.write(multipartTrailer(boundary));
}

// Joins a directory name and an entry name with "/".
std::string joinName(std::string_view dir, std::string_view entry) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += entry;
  return out;
}

// The folder's own page, when it has one: sent instead of its listing.
bool openIndex(const std::string& folderName, fs::File& index, fs::FileInfo& info, std::string& indexName) {
  indexName = joinName(folderName, "index.html");
  return fs::open(indexName, index, info).ok() && info.isRegular;
}

// What both deliveries share once the name to open is known. url is the
// request path as the client sees it; redirectFiles adds the folder rules
// (a file asked for with a trailing "/").
void serveName(ResponseWriter& w, const Request& r, std::string_view url, std::string name,
               bool redirectFiles, const LinkCheck& refuse) {
  // What a link reached is judged by where it lies before any of it goes out.
  auto refused = [&refuse](const std::string& opened, const fs::File& f) {
    return refuse && f.throughLink() && refuse(opened, f);
  };
  fs::File file;
  fs::FileInfo info;
  if (fs::Status st = fs::open(name, file, info); !st.ok()) {
    serveFsError(w, st.error().code);
    return;
  }
  if (refused(name, file)) {
    serveFsError(w, make_error_code(fs::Errc::kNotFound));
    return;
  }

  if (info.isDir) {
    if (url.empty() || url.back() != '/') {
      localRedirect(w, r, relativeRef(escapeElementAscii(lastElement(url)) + "/"));
      return;
    }
    // The folder's own page when it has one, else the listing.
    std::string indexName;
    fs::File index;
    fs::FileInfo indexInfo;
    if (openIndex(name, index, indexInfo, indexName)) {
      if (refused(indexName, index)) {
        serveFsError(w, make_error_code(fs::Errc::kNotFound));
        return;
      }
      serveContent(w, r, index, indexInfo, indexName);
      return;
    }
    serveListing(w, r, file, info);
    return;
  }

  if (redirectFiles && !url.empty() && url.back() == '/') {
    std::string base = lastElement(url);
    if (base == "/" || base == ".") {
      plainError(w, "http: attempting to traverse a non-directory", 500);
      return;
    }
    localRedirect(w, r, "../" + escapeElementAscii(base));
    return;
  }

  serveContent(w, r, file, info, name);
}

}  // namespace

bool containsDotDot(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool isReservedDeviceName(std::string_view element) {
  // Windows ignores what follows the first "." and trailing spaces.
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // Every reserved name has three to seven bytes; most names are longer
  // or shorter and need no closer look.
  if (stem.size() < 3 || stem.size() > 7) return false;
  for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base::equalsIgnoreCase(stem, reserved)) return true;
  const bool port = base::equalsIgnoreCase(stem.substr(0, 3), "COM") || base::equalsIgnoreCase(stem.substr(0, 3), "LPT");
  if (port && stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') return true;
  // COM and LPT with a superscript digit one to three count as well.
  if (port && stem.size() == 5 &&
      (stem.substr(3) == "\xC2\xB9" || stem.substr(3) == "\xC2\xB2" || stem.substr(3) == "\xC2\xB3"))
    return true;
  return false;
}

std::optional<std::string> mapToFile(std::string_view folder, std::string_view cleanedPath) {
  if (cleanedPath.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  for (size_t i = 0; i <= cleanedPath.size(); ++i) {
    if (i == cleanedPath.size() || cleanedPath[i] == '/') {
      std::string_view el = cleanedPath.substr(start, i - start);
      if (el == "..") return std::nullopt;  // never after cleaning; refused all the same
      if (!el.empty() && isReservedDeviceName(el)) return std::nullopt;
      start = i + 1;
    }
  }
  const std::string_view dir = folder.empty() ? std::string_view(".") : folder;
  std::string_view rel = cleanedPath;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel.empty()) return std::string(dir);
  // joinName's result, built in one allocation.
  std::string name;
  name.reserve(dir.size() + 1 + rel.size());
  name += dir;
  if (name.back() != '/') name += '/';
  name += rel;
  return name;
}

std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string directoryListing(std::vector<fs::DirEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const fs::DirEntry& e : entries) {
    std::string name = e.name;
    if (e.isDir) name += '/';
    // The link is the name escaped as a URL path, then escaped again as
    // the attribute value it is: the path escape keeps "&", so a name such
    // as "javascript&colon;x" would otherwise reach the browser as the
    // character reference, decoded to "javascript:x". Once the browser has
    // undone the second escape the link is the path escape again, which
    // the server decodes back to the name.
    out += "<a href=\"";
    out += htmlEscape(relativeRef(escapePath(name)));
    out += "\">";
    out += htmlEscape(name);
    out += "</a>\n";
  }
  out += "</pre>\n";
  return out;
}

namespace {
// The prefix comes off when the decoded path begins with it, and the raw
// path too when the request has one; "/%61ssets/x" keeps its prefix.
bool prefixComesOff(const Request& r, std::string_view prefix) {
  return !prefix.empty() && std::string_view(r.path).starts_with(prefix) &&
         (r.rawPath.empty() || std::string_view(r.rawPath).starts_with(prefix));
}
}  // namespace

std::optional<Request> stripPrefix(const Request& r, std::string_view prefix) {
  if (!prefixComesOff(r, prefix)) return std::nullopt;
  Request copy = r;
  copy.path = r.path.substr(prefix.size());
  copy.rawPath = r.rawPath.empty() ? std::string() : r.rawPath.substr(prefix.size());
  return copy;
}

void serveFile(ResponseWriter& w, Request& r, std::string_view name, const LinkCheck& refuse) {
  if (containsDotDot(r.path)) {
    plainError(w, "invalid URL path", 400);
    return;
  }
  if (std::string_view(r.path).ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  serveName(w, r, r.path, std::string(name), false, refuse);
}

void serveDirectory(std::string_view folder, ResponseWriter& w, Request& r, const LinkCheck& refuse) {
  std::string url = r.path;
  if (url.empty() || url.front() != '/') url.insert(0, "/");
  if (std::string_view(url).ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  std::optional<std::string> name = mapToFile(folder, cleanPath(url));
  if (!name) {
    serveFsError(w, make_error_code(fs::Errc::kNotFound));
    return;
  }
  serveName(w, r, url, std::move(*name), true, refuse);
}

bool wouldList(std::string_view url, const std::string& name) {
  if (url.empty() || url.back() != '/') return false;  // a folder is redirected, a file sent
  fs::File file, index;
  fs::FileInfo info, indexInfo;
  std::string indexName;
  return fs::open(name, file, info).ok() && info.isDir && !openIndex(name, index, indexInfo, indexName);
}

bool wouldList(std::string_view prefix, std::string_view folder, const Request& r) {
  if (!prefixComesOff(r, prefix) || !r.path.ends_with('/')) return false;
  // As serveDirectory finds the name.
  std::string url = r.path.substr(prefix.size());
  if (url.empty() || url.front() != '/') url.insert(0, "/");
  if (url.ends_with("/index.html")) return false;
  std::optional<std::string> name = mapToFile(folder, cleanPath(url));
  return name && wouldList(url, *name);
}

Handler stripPrefixAndServe(std::string prefix, std::string folder, LinkCheck refuse) {
  return [prefix = std::move(prefix), folder = std::move(folder), refuse = std::move(refuse)](ResponseWriter& w,
                                                                                             Request& r) {
    if (!prefixComesOff(r, prefix)) {
      plainError(w, "404 page not found", 404);
      return;
    }
    // The same request with the prefix taken off its paths, as stripPrefix
    // gives, without copying every header: the paths are put back after.
    struct Restore {
      Request& r;
      std::string path, rawPath;
      ~Restore() {
        r.path = std::move(path);
        r.rawPath = std::move(rawPath);
      }
    } restore{r, r.path, r.rawPath};
    r.path.erase(0, prefix.size());
    if (!r.rawPath.empty()) r.rawPath.erase(0, prefix.size());
    serveDirectory(folder, w, r, refuse);
  };
}

}  // namespace http
