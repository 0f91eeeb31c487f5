// File delivery with hostile paths and headers. A secret is planted next to
// the served folder (in its parent, and in a sibling folder whose name starts
// like the served one); whatever the request, no answer may carry it.
//
// Input: byte 0 picks the method and the delivery (folder under "/assets/",
// or a single file named after the path the way the page handler does it);
// the rest is split at newlines into path, raw path, query, Range, If-Range,
// If-Modified-Since, If-None-Match, If-Match.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "lib/http/files/file_server.h"
#include "lib/http/testing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

struct Site {
  std::string root, folder, secret;
  http::Handler assets;
};

const Site& site() {
  static const Site s = [] {
    Site s;
    static const testsupport::TempDir dir("tavin-fuzz-files-");
    s.root = dir.str();
    s.folder = s.root + "/site";
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 64; ++i) s.secret += hex[rd() & 15];
    auto put = [&](const std::string& rel, const std::string& data) {
      stdfs::path p = stdfs::path(s.root) / rel;
      stdfs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << data;
    };
    put("secret.txt", s.secret);
    put("secret", s.secret);
    put("site-secret/index.html", s.secret);
    put("site-secret/x", s.secret);
    put("site/app.js", "console.log(1);\n");
    put("site/a.png", "\x89PNG\r\n\x1A\nabcdefghijklmnopqrstuvwxyz");
    put("site/doc", "<!doctype html><p>x</p>");
    put("site/empty", "");
    put("site/css/site.css", "body{}\n");
    put("site/sub/index.html", "<p>sub</p>");
    put("site/sub/deeper/x.txt", "x");
    s.assets = http::stripPrefixAndServe("/assets/", s.folder);
    return s;
  }();
  // The temporary site goes when the process ends normally.
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(site().root, ec);
    });
    return true;
  }();
  (void)cleanup;
  return s;
}

// Any 12 bytes in a row of the secret count as a leak, unless the request
// itself carried them: a redirect echoes the query string, and libFuzzer
// learns the secret's bytes from the comparisons made here.
bool leaks(const std::string& answer, const std::string& secret, std::string_view input) {
  for (size_t i = 0; i + 12 <= secret.size(); ++i) {
    std::string_view piece = std::string_view(secret).substr(i, 12);
    if (answer.find(piece) != std::string::npos && input.find(piece) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Site& s = site();
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "OPTIONS"};
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view fields[8];
  for (auto& f : fields) {
    size_t nl = rest.find('\n');
    f = rest.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(nl + 1);
  }

  http::Request r;
  r.method = kMethods[mode & 3];
  r.rawQuery = std::string(fields[2]);
  static const char* const kHeaders[] = {"Range", "If-Range", "If-Modified-Since", "If-None-Match", "If-Match"};
  for (int i = 0; i < 5; ++i)
    if (!fields[3 + i].empty()) r.header.add(kHeaders[i], std::string(fields[3 + i]));
  http::StringBody body;
  r.body = &body;

  http::testing::MemoryTransport t;
  http::RequestInfo info;
  info.head = r.method == "HEAD";
  http::ResponseWriter w(t, info);
  if (mode & 4) {
    // The page handler's fallback: the file named "." + path, for a path the
    // router has already made to start with "/".
    r.path = "/" + std::string(fields[0]);
    http::serveFile(w, r, s.folder + r.path);
  } else {
    r.path = "/assets/" + std::string(fields[0]);
    if (mode & 8) r.rawPath = "/assets/" + std::string(fields[1]);
    s.assets(w, r);
  }
  w.finish();
  // Only answers that carry content can leak a file; redirects echo the
  // request's own bytes (hex-escaped), which are no leak.
  const bool content = t.bytes.rfind("HTTP/1.1 200", 0) == 0 || t.bytes.rfind("HTTP/1.1 206", 0) == 0;
  if (content && leaks(t.bytes, s.secret, std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::fprintf(stderr, "secret leaked for path \"%s\":\n%s\n", r.path.c_str(), t.bytes.c_str());
    std::abort();
  }
  return 0;
}
