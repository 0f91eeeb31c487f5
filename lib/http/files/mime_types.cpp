/*
 * Keeps the table from file extensions to content types and answers lookups in it. The built-in
 * entries are copied first, then the host's entries go over them through addHostMapping, which may
 * reject or complete what the host says. typeByExtension builds the merged table on its first call
 * and keeps it while the process runs, so a later change on the host goes unseen. Keys carry their
 * dot, and extensionOf leaves it on, so its result can be looked up as it is.
 */
#include "lib/http/files/mime_types.h"

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lib/base/ascii.h"
#include "lib/http/message/syntax.h"

namespace http {

namespace {

// "type/subtype" with optional parameters; both names made of token characters.
bool plausibleType(std::string_view t) {
  std::string_view essence = t.substr(0, t.find(';'));
  essence = trimOws(essence);
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return false;
  // Only the first slash is exempt: "/" is no token character, so "a/b/c" is refused here.
  for (size_t i = 0; i < essence.size(); ++i)
    if (i != slash && !isTchar(static_cast<unsigned char>(essence[i]))) return false;
  // This pass covers the parameters too, which the token check leaves out. A CR or LF in them
  // would otherwise end up in a header line.
  for (char c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

bool hasCharset(std::string_view t) {
  const std::string l = base::asciiLowerCopy(t);
  size_t semi = l.find(';');
  while (semi != std::string::npos) {
    size_t i = semi + 1;
    while (i < l.size() && isOws(l[i])) ++i;
    // For "text/html;" i equals l.size(), a position compare still accepts and where nothing
    // matches.
    if (l.compare(i, 8, "charset=") == 0) return true;
    semi = l.find(';', i);
  }
  return false;
}

MimeTable loadHostTable() {
  MimeTable table = builtinMimeTypes();
#ifdef _WIN32
  HKEY root = HKEY_CLASSES_ROOT;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Both calls overwrite the size they are given, so len and size are set anew in each round.
    // len counts wide characters, size counts bytes.
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || len == 0 || name[0] != L'.') continue;
    wchar_t value[256];
    DWORD size = sizeof value;
    if (RegGetValueW(root, name, L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      continue;
    auto narrow = [](const wchar_t* w) {
      // With -1 as length the count includes the closing NUL: L".js" gives n = 4 and a string of
      // 3. The second call writes that NUL over the string's own terminator.
      int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
      std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
      if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
      return s;
    };
    addHostMapping(base::asciiLowerCopy(narrow(name)), narrow(value), table);
  }
#else
  std::ifstream in("/etc/mime.types", std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    addMimeTypesText(text, table);
  }
#endif
  return table;
}

}  // namespace

// Stops at a separator, so "v1.2/readme" has no extension, while "a.tar.gz" gives ".gz" and a
// closing dot gives ".".
std::string_view extensionOf(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

const MimeTable& builtinMimeTypes() {
  // Keys are in lower case because lookupExtension falls back to the lower-case form; an
  // upper-case key would be found only as written.
  static const MimeTable table = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return table;
}

void addHostMapping(std::string_view ext, std::string_view type, MimeTable& table) {
  if (ext.size() < 2 || ext[0] != '.' || !plausibleType(type)) return;
  std::string t(type);
  if (base::equalsIgnoreCase(t.substr(0, 5), "text/") && !hasCharset(t)) t += "; charset=utf-8";
  // Leaving before the assignment keeps the entry already in the table. Comparing ten characters
  // still matches after the charset was added above.
  if (base::equalsIgnoreCase(ext, ".js") && base::equalsIgnoreCase(t.substr(0, 10), "text/plain")) return;
  table[std::string(ext)] = std::move(t);
}

// The first word of a line is the type and the later ones are extensions without a dot; a type
// alone adds nothing. "\r" counts as blank, so CRLF text reads the same.
void addMimeTypesText(std::string_view text, MimeTable& table) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string_view type;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) {
        std::string_view word = line.substr(i, j - i);
        if (type.empty())
          type = word;
        else
          addHostMapping("." + std::string(word), type, table);
      }
      i = j;
    }
  }
}

std::optional<std::string> lookupExtension(const MimeTable& table, std::string_view ext) {
  if (ext.empty()) return std::nullopt;
  if (auto it = table.find(ext); it != table.end()) return it->second;
  if (auto it = table.find(base::asciiLowerCopy(ext)); it != table.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> typeByExtension(std::string_view ext) {
  // Read on first use; the initialisation of a function-local static is
  // thread-safe, and the table is never changed afterwards.
  static const MimeTable table = loadHostTable();
  return lookupExtension(table, ext);
}

}  // namespace http
