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

void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  Headers& h = w.header();
  const bool hadType = h.has("Content-Type");
  h.set("Location", hexEscapeNonAscii(target));
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    h.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"";
    body += htmlEscape(target);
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
