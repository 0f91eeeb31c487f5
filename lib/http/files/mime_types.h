// Content types by file extension: a small built-in table, to which the host
// system's own registry may add or which it may override (/etc/mime.types on
// Linux and other POSIX systems, the registry's extension keys on Windows).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http {

using MimeTable = std::map<std::string, std::string, std::less<>>;  // ".ext" -> type

// The extension of the last element of a file name, from its last "."
// (".css"); empty when there is none.
std::string_view extensionOf(std::string_view name);

// The type for an extension such as ".css": the built-in table merged with
// the host's registry (read once, on first use), tried as written and then
// in lower case. Nothing when unknown.
std::optional<std::string> typeByExtension(std::string_view ext);

// The pieces, for tests.
const MimeTable& builtinMimeTypes();
// Adds the entries of a mime.types text ("type ext ext ..." lines, "#"
// comments) to table, overriding what is there.
void addMimeTypesText(std::string_view text, MimeTable& table);
// Adds one host mapping: the type is checked, text types get
// "; charset=utf-8" when they name no charset, and ".js" as plain text (a
// known misconfiguration of some hosts) is ignored.
void addHostMapping(std::string_view ext, std::string_view type, MimeTable& table);
std::optional<std::string> lookupExtension(const MimeTable& table, std::string_view ext);

}  // namespace http
