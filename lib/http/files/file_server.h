// Static file delivery: single files, folders under a route prefix, index
// pages and listings, conditional and range requests, content types by
// extension or by sniffing. Files are read from disk for every request and
// streamed; nothing is kept between requests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fs/fs.h"
#include "lib/http/answers/response_writer.h"
#include "lib/http/handler.h"
#include "lib/http/message/request.h"

namespace http {

// Asked of each file or folder that delivery opened by a name that passes a
// link (fs::File::throughLink), with that name, before anything of it goes
// out, a folder's own index.html included: true refuses it as not found.
// Empty: whatever a name reaches is served.
using LinkCheck = std::function<bool(const std::string& name, const fs::File& file)>;

// Sends the file (or directory) called name, for a request whose path says
// what the client asked for. A path with a ".." element is refused with 400.
void serveFile(ResponseWriter& w, Request& r, std::string_view name, const LinkCheck& refuse = {});

// Serves the folder: the request's path (the part after a route prefix) is
// cleaned and looked up inside folder.
void serveDirectory(std::string_view folder, ResponseWriter& w, Request& r, const LinkCheck& refuse = {});

// A handler for the route prefix ("/assets/") that removes it from the path
// and serves folder ("assets"). A prefix written with escapes (/%61ssets/)
// does not count and gets 404.
Handler stripPrefixAndServe(std::string prefix, std::string folder, LinkCheck refuse = {});

// Whether serving name for the request path url (serveFile) would send a
// folder's listing: a folder asked for with a trailing "/" that holds no
// index.html file. Of everything file delivery sends, only a listing costs
// work that grows with what is on disk (thousands of names, sorted and
// escaped); a file goes out from the disk as it is. Decided on what opens,
// without reading anything; a url without the trailing "/" opens nothing.
bool wouldList(std::string_view url, const std::string& name);

// The same for a request to stripPrefixAndServe(prefix, folder).
bool wouldList(std::string_view prefix, std::string_view folder, const Request& r);

// ---- the pieces, exposed for tests ----

// A copy of the request with prefix removed from its decoded and its raw
// path; nothing when either does not start with it.
std::optional<Request> stripPrefix(const Request& r, std::string_view prefix);

// Whether the path, split at "/" and "\", has an element that is exactly "..".
bool containsDotDot(std::string_view path);

// A reserved device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$), in any case, also with an extension ("nul.txt") or
// trailing spaces, which Windows resolves to the same device.
bool isReservedDeviceName(std::string_view element);

// The file name inside folder for a cleaned, rooted path ("/css/a.css" ->
// "assets/css/a.css"); nothing when the path is refused: it holds ":", "\"
// or NUL, or an element is a reserved device name.
std::optional<std::string> mapToFile(std::string_view folder, std::string_view cleanedPath);

// The last element of a slash-separated path ("/a/b/" -> "b", "/" -> "/", "" -> ".").
std::string lastElement(std::string_view path);

// The answer for a failed open or stat: 404 "404 page not found" for a
// missing file or a refused name, 403 "403 Forbidden", else 500 "500
// Internal Server Error", as plain-text errors. Cache-Control,
// Content-Encoding, Etag and Last-Modified go first: they described the
// file, not the error.
void serveFsError(ResponseWriter& w, std::error_code code);

// The HTML listing of a directory's entries, sorted by name.
std::string directoryListing(std::vector<fs::DirEntry> entries);

}  // namespace http
