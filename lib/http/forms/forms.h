// Form values of a request: the URL query string and a form body, either
// URL-encoded (application/x-www-form-urlencoded) or multipart/form-data.
// Multipart bodies are parsed in memory under firm limits; nothing spills to
// disk, and file parts are not kept.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/message/request.h"
#include "lib/http/message/url.h"

namespace http {

// The most body bytes read for a form; a longer URL-encoded body gives no
// values at all, a longer multipart body gives the parts that end before it.
inline constexpr size_t kMaxFormBodyBytes = 10u << 20;

struct MultipartLimits {
  size_t maxBytes = kMaxFormBodyBytes;  // bytes of the body looked at
  size_t maxParts = 1000;               // parts after these are not read
  size_t maxHeaderBytes = 16u << 10;    // header block of one part
};

// A media type such as a Content-Type value: "type/subtype" in lower case and
// its parameters, names in lower case, quoted values unquoted. Malformed
// parameters are skipped; nothing when the type itself is malformed.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
std::optional<MediaType> parseMediaType(std::string_view text);

// Appends the values of the multipart/form-data body to out, in order of the
// parts. Parts with a file name (file uploads) and parts without a name give
// no value. False when the body is malformed or a limit was hit; the values
// of the parts read until then stay in out.
bool parseMultipartForm(std::string_view body, std::string_view boundary, Values& out,
                        const MultipartLimits& limits = {});

// The form values of a request. For POST, PUT and PATCH the body is read:
// a URL-encoded body's values come before those of the query string; with a
// multipart body the query string's values come first. Other bodies add
// nothing. Errors are not reported: the values read until then count. The
// result is kept in the request's context, so a second call (or another
// handler step) sees the same values without reading the body again.
Values parseForm(Request& request);

// The same rules for the pairs under `names` only (nothing cached): a body
// of a million tiny pairs costs no more than the values asked for.
Values parseFormFields(Request& request, std::vector<std::string> names);

}  // namespace http
