// Text conversions for the wire: SQL Server speaks UTF-16LE for Unicode
// columns and a code page (Windows-874 for the Thai collation) for VARCHAR.
// SQLite stores UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/utf8.h"

namespace devdb {

// UTF-8 to UTF-16LE bytes. Invalid UTF-8 becomes U+FFFD.
std::string utf8ToUtf16le(std::string_view utf8);
// Number of UTF-16 code units utf8 would need.
size_t utf16Units(std::string_view utf8);
// UTF-16LE bytes to UTF-8. An unpaired surrogate becomes U+FFFD; an odd
// trailing byte is dropped.
std::string utf16leToUtf8(std::string_view bytes);

// UTF-8 to Windows-874. A character the code page lacks becomes '?', as
// SQL Server does when it stores Unicode text in a code-page column.
std::string utf8ToCp874(std::string_view utf8);
// Windows-874 to UTF-8. Bytes the code page leaves undefined become U+FFFD.
std::string cp874ToUtf8(std::string_view bytes);
// Windows-1252 to UTF-8, for VARCHAR parameters under a Latin collation.
std::string cp1252ToUtf8(std::string_view bytes);

// Decodes one UTF-8 sequence at s[i], advancing i; U+FFFD when invalid.
char32_t nextCodePoint(std::string_view s, size_t& i);
using base::appendUtf8;

}  // namespace devdb
