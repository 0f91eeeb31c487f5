#include "lib/http/answers/answers.h"

namespace http {

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string hexEscapeNonAscii(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
// "\" as %5C, everything else as it is.
std::string escapeBackslashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\')
      out += "%5C";
    else
      out += c;
  }
  return out;
}
}  // namespace

// Every redirect of the server is written here, whoever chose the target:
// the router's cleaned paths, the file delivery's relative ones, the
// handlers' fixed pages. A raw "\" in a target can only come from the
// request ("GET /\evil.example/." cleans to "/\evil.example"), and browsers
// read "\" as "/" in an http URL, so "/\evil.example" would take them to
// another site. No URI holds a raw "\": as %5C it names the same resource to
// this server, which decodes it back, and no other site to a browser. The
// body's link is the same target.
void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  const std::string safe = escapeBackslashes(target);
  Headers& h = w.header();
  const bool hadType = h.has("Content-Type");
  h.set("Location", hexEscapeNonAscii(safe));
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    h.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"";
    body += htmlEscape(safe);
    body += "\">";
    body += statusText(status);
    body += "</a>.\n\n";
    w.write(body);
  }
}

void plainError(ResponseWriter& w, std::string_view message, int status) {
  Headers& h = w.header();
  h.erase("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(message);
  body += '\n';
  w.write(body);
}

}  // namespace http
