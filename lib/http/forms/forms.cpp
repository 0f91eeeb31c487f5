/*
 * Gathers form pairs into a Values object from the query string and, for POST, PUT and PATCH, from
 * the request body. readForm picks the body parser by media type and fixes whether query or body
 * pairs come first. parseForm wraps it with a cache in the request's context, while
 * parseFormFields hands it a Values limited to the asked names. The multipart parser walks the
 * body as views, with a position that rests just behind a delimiter at the start of each round.
 * Content-Type and Content-Disposition share one parameter reader.
 */
#include "lib/http/forms/forms.h"

#include <memory>
#include <vector>

#include "lib/base/ascii.h"
#include "lib/http/forms/cookies.h"
#include "lib/http/message/headers.h"
#include "lib/http/message/syntax.h"

namespace http {
namespace {

// parseForm casts whatever lies under this key to Values without a check, so nothing of another
// type may be stored there.
constexpr std::string_view kFormCacheKey = "http.form";


// Reads "; name=value" parameters from s (which starts after the type) into
// params. A quoted value takes backslash escapes. A malformed parameter ends
// the list; the ones before it stay. Later duplicates are ignored.
void parseParams(std::string_view s, std::map<std::string, std::string>& params) {
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && isOws(s[i])) ++i;
  };
  while (true) {
    skipSpace();
    if (i >= s.size() || s[i] != ';') return;
    ++i;
    skipSpace();
    if (i >= s.size()) return;  // a trailing ";" is harmless
    size_t nameStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';' && !isOws(s[i])) ++i;
    std::string_view name = s.substr(nameStart, i - nameStart);
    // This also ends the list at an empty name, as in "; =bad".
    if (!isToken(name)) return;
    skipSpace();
    if (i >= s.size() || s[i] != '=') return;
    ++i;
    skipSpace();
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The byte after a backslash is taken as it is, so an escaped quote does not close the
        // value: "a\"b" gives a"b.
        if (c == '\\' && i < s.size()) c = s[i++];
        value += c;
      }
      // An unclosed quote drops this parameter, since its end is unknown.
      if (!closed) return;
    } else {
      size_t start = i;
      while (i < s.size() && s[i] != ';' && !isOws(s[i])) ++i;
      value = std::string(s.substr(start, i - start));
      if (!isToken(value)) return;
    }
    // emplace leaves an existing key alone, which is how the first of two equal names wins. Only
    // the name is lowered; the value keeps its case, which a multipart boundary depends on.
    params.emplace(base::asciiLowerCopy(name), std::move(value));
  }
}

// A parsed Content-Disposition value: the type and parameter names are in lower case, the
// parameter values as sent.
struct Disposition {
  std::string type;
  std::map<std::string, std::string> params;
};

Disposition parseDisposition(std::string_view text) {
  Disposition d;
  text = trimOws(text);
  size_t end = 0;
  while (end < text.size() && text[end] != ';' && !isOws(text[end])) ++end;
  // The type is not checked for being a token; the caller compares it with "form-data", so a
  // malformed one simply does not match.
  d.type = base::asciiLowerCopy(text.substr(0, end));
  parseParams(text.substr(end), d.params);
  return d;
}

// True when the delimiter found at pos is a real one: followed by "--" (the
// close delimiter) or by optional blanks and CRLF.
bool delimiterEndsWell(std::string_view body, size_t after) {
  // Nothing is asked of the bytes behind the closing dashes, so a body may end right there without
  // a CRLF.
  if (body.substr(after).starts_with("--")) return true;
  while (after < body.size() && isOws(body[after])) ++after;
  return body.substr(after).starts_with("\r\n");
}

// Position of the next "\r\n--boundary" from pos that is a real delimiter.
size_t findDelimiter(std::string_view body, std::string_view delim, size_t pos) {
  while (true) {
    size_t at = body.find(delim, pos);
    if (at == std::string_view::npos) return at;
    if (delimiterEndsWell(body, at + delim.size())) return at;
    // Going on one byte later skips a look-alike but not a delimiter right behind it: with
    // boundary XyZ, "\r\n--XyZy\r\n--XyZ\r\n" is refused at 0 and found at 8.
    pos = at + 1;
  }
}

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view text) {
  text = trimOws(text);
  size_t end = 0;
  while (end < text.size() && text[end] != ';' && !isOws(text[end])) ++end;
  std::string_view full = text.substr(0, end);
  size_t slash = full.find('/');
  if (slash == std::string_view::npos || !isToken(full.substr(0, slash)) ||
      !isToken(full.substr(slash + 1)))
    return std::nullopt;
  MediaType mt;
  mt.type = base::asciiLowerCopy(full);
  parseParams(text.substr(end), mt.params);
  return mt;
}

bool parseMultipartForm(std::string_view body, std::string_view boundary, Values& out,
                        const MultipartLimits& limits) {
  // An empty boundary would turn any line starting with two dashes into a possible delimiter; 70
  // is the longest boundary RFC 2046 allows.
  if (boundary.empty() || boundary.size() > 70) return false;
  // Parts that end before the cut are still added. The cut usually takes the close delimiter with
  // it, and the result is then false.
  if (body.size() > limits.maxBytes) body = body.substr(0, limits.maxBytes);

  const std::string dash = "--" + std::string(boundary);
  const std::string delim = "\r\n" + dash;

  // The first delimiter may open the body or follow a preamble.
  size_t pos;
  // At the very start of the body there is no CRLF before the dashes, so delim cannot match there
  // and dash is tried instead.
  if (body.starts_with(dash) && delimiterEndsWell(body, dash.size())) {
    pos = dash.size();
  } else {
    size_t at = findDelimiter(body, delim, 0);
    if (at == std::string_view::npos) return false;
    pos = at + delim.size();
  }

  for (size_t parts = 0;; ++parts) {
    if (body.substr(pos).starts_with("--")) return true;  // close delimiter
    while (pos < body.size() && isOws(body[pos])) ++pos;
    pos += 2;  // the CRLF checked by delimiterEndsWell
    // Checked after the close delimiter, so a body with exactly maxParts parts still succeeds.
    if (parts == limits.maxParts) return false;

    // Header block: lines up to an empty line.
    size_t headerEnd, contentStart;
    // A part without headers has its empty line right here; the search for a double CRLF below
    // would miss it and run on into the content.
    if (body.substr(pos).starts_with("\r\n")) {
      headerEnd = pos;
      contentStart = pos + 2;
    } else {
      // The 4 extra bytes leave room for the CRLF CRLF, so a header block of exactly
      // maxHeaderBytes is still accepted.
      std::string_view window = body.substr(pos, limits.maxHeaderBytes + 4);
      size_t blank = window.find("\r\n\r\n");
      if (blank == std::string_view::npos) return false;
      // For a block "A: b", blank is 4: the headers end at pos + 6 and the content starts at pos +
      // 8.
      headerEnd = pos + blank + 2;  // keeps the CRLF of the last line
      contentStart = pos + blank + 4;
    }
    // The part's end must be found before its headers are used, so an unfinished last part adds no
    // value.
    size_t next = findDelimiter(body, delim, contentStart);
    if (next == std::string_view::npos) return false;

    std::string_view headers = body.substr(pos, headerEnd - pos);
    std::optional<Disposition> disposition;
    while (!headers.empty()) {
      size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (equalsIgnoreCase(trimOws(line.substr(0, colon)), "Content-Disposition") && !disposition)
        disposition = parseDisposition(line.substr(colon + 1));
    }
    if (disposition && disposition->type == "form-data") {
      auto& p = disposition->params;
      auto name = p.find("name");
      // The parameter's presence decides, not its value: a file field sent with an empty file name
      // is still a file.
      bool isFile = p.count("filename") || p.count("filename*");
      // The name is checked before the content is copied, so large parts nobody asked for cost no
      // copy.
      if (name != p.end() && !isFile && out.wants(name->second))
        out.add(name->second, std::string(body.substr(contentStart, next - contentStart)));
    }
    pos = next + delim.size();
  }
}

namespace {

// The form's pairs added to out (which may keep only some names).
void readForm(Request& request, Values& out) {
  const bool readsBody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  std::optional<MediaType> type;
  // Without a readable body or a valid type this stays empty, and the query string alone is used.
  if (readsBody && request.body) type = parseMediaType(request.header.get("Content-Type"));

  if (type && type->type == "application/x-www-form-urlencoded") {
    // Too long a body is not read at all when its length is announced.
    if (request.contentLength <= static_cast<int64_t>(kMaxFormBodyBytes)) {
      auto data = readBody(*request.body, kMaxFormBodyBytes);
      // A negative contentLength passes the test above, so the size is checked again on what was
      // really read.
      if (data && data->size() <= kMaxFormBodyBytes) parseQueryInto(*data, out);
    }
    parseQueryInto(request.rawQuery, out);
  } else if (type && type->type == "multipart/form-data" && type->params.count("boundary")) {
    parseQueryInto(request.rawQuery, out);
    auto data = readBody(*request.body, kMaxFormBodyBytes);
    // The result is ignored on purpose of the interface: parts added before a failure count as
    // form values.
    if (data) parseMultipartForm(*data, type->params["boundary"], out);
  } else {
    parseQueryInto(request.rawQuery, out);
  }
}

}  // namespace

Values parseForm(Request& request) {
  if (request.context) {
    auto it = request.context->values.find(kFormCacheKey);
    // Returns a copy, so a caller that changes its values leaves the cached ones as they were.
    if (it != request.context->values.end()) return *std::static_pointer_cast<Values>(it->second);
  }
  Values out;
  readForm(request, out);
  if (request.context)
    request.context->values[std::string(kFormCacheKey)] = std::make_shared<Values>(out);
  return out;
}

// Neither looks in the cache nor fills it: a set limited to some names must not later pass for the
// whole form in parseForm.
Values parseFormFields(Request& request, std::vector<std::string> names) {
  Values out(std::move(names));
  readForm(request, out);
  return out;
}

}  // namespace http
