#include "lib/http/sniff.h"

namespace http {

// Placeholder until the full table of signatures lands: HTML by its doctype
// or tags, otherwise text versus binary.
std::string detectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  size_t i = 0;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r' || data[i] == '\f')) ++i;
  std::string_view rest = data.substr(i);
  auto startsCI = [&](std::string_view p) {
    if (rest.size() < p.size()) return false;
    for (size_t k = 0; k < p.size(); ++k) {
      char c = rest[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != p[k]) return false;
    }
    return true;
  };
  if (startsCI("<!DOCTYPE HTML") || startsCI("<HTML") || startsCI("<HEAD") || startsCI("<BODY"))
    return "text/html; charset=utf-8";
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace http
