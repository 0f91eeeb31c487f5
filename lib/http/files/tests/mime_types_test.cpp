/*
 * Follows a file name to its content type: cut the extension, look it up in a table, merge host
 * registry text into a table, and query the combined result. The registry test edits its own copy
 * of the built-in table, so its changes stay local. Lookups return an optional, so a miss is
 * distinct from any type.
 */
#include "lib/http/files/mime_types.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// The extension starts at the last dot after the last slash, so "dir.d/file" has none. A leading
// dot counts, and letter case is kept for the lookup to deal with.
TEST(MimeTypes, ExtensionOf) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"a.css", ".css"},     {"assets/app.min.js", ".js"}, {"dir.d/file", ""},
      {"noext", ""},         {".hidden", ".hidden"},       {"trailing.", "."},
      {"a\\b.PNG", ".PNG"},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionOf(c.name), c.ext) << c.name;
}

TEST(MimeTypes, BuiltinTable) {
  const MimeTable& t = builtinMimeTypes();
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".PNG", "image/png"},   // lower case tried second
      {".Html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookupExtension(t, c.ext).value_or("(none)"), c.type) << c.ext;
  EXPECT_FALSE(lookupExtension(t, ".unknown"));
  EXPECT_FALSE(lookupExtension(t, ""));
}

TEST(MimeTypes, HostRegistryAddsAndOverrides) {
  MimeTable t = builtinMimeTypes();
  // A line whose first field has no slash is dropped whole, which is why neither .x nor .bar may
  // appear below.
  addMimeTypesText(
      "# comment line\n"
      "text/plain\t\ttxt text\n"
      "text/csv  csv\r\n"
      "application/xml xml  # trailing comment\n"
      "text/plain js\n"         // a broken host mapping, ignored
      "image/x-Case Mixed\n"
      "not-a-type foo\n"
      "bad type/x bar\n"
      "application/vnd.ms-fontobject eot\n",
      t);
  // A text type without a charset gains utf-8, while application/xml stays bare and replaces the
  // built-in text/xml.
  EXPECT_EQ(lookupExtension(t, ".txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(lookupExtension(t, ".text"), "text/plain; charset=utf-8");
  EXPECT_EQ(lookupExtension(t, ".csv"), "text/csv; charset=utf-8");
  EXPECT_EQ(lookupExtension(t, ".xml"), "application/xml");
  EXPECT_EQ(lookupExtension(t, ".js"), "text/javascript; charset=utf-8");
  // Keys keep their case and the lookup lowers just the requested extension, so ".mixed" cannot
  // find "Mixed".
  EXPECT_EQ(lookupExtension(t, ".Mixed"), "image/x-Case");
  EXPECT_EQ(lookupExtension(t, ".mixed"), std::nullopt);
  EXPECT_EQ(lookupExtension(t, ".foo"), std::nullopt);
  EXPECT_EQ(lookupExtension(t, ".eot"), "application/vnd.ms-fontobject");
  EXPECT_EQ(lookupExtension(t, ".x"), std::nullopt);
  EXPECT_EQ(lookupExtension(t, ".bar"), std::nullopt);

  // Starting empty makes a refused .js mapping visible, since no built-in entry can hide it.
  MimeTable w;
  addHostMapping(".js", "text/plain; charset=windows-1252", w);
  addHostMapping(".js", "TEXT/PLAIN", w);
  addHostMapping(".JS", "text/plain", w);
  EXPECT_TRUE(w.empty());
  addHostMapping(".mjs", "text/plain", w);
  EXPECT_EQ(lookupExtension(w, ".mjs"), "text/plain; charset=utf-8");
}

TEST(MimeTypes, HostLookupKnowsTheBuiltins) {
  // Whatever the host registry says, these stay usable.
  EXPECT_EQ(typeByExtension(".png"), "image/png");
  EXPECT_EQ(typeByExtension(".JPG"), "image/jpeg");
  // The host may supply another JavaScript type, so just the word is checked; a miss becomes ""
  // and fails.
  EXPECT_NE(typeByExtension(".js").value_or("").find("javascript"), std::string::npos);
  EXPECT_EQ(typeByExtension(".no-such-extension-here"), std::nullopt);
}

}  // namespace
}  // namespace http
