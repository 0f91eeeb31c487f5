// Where an error lies, kept beside its text for tools (Error::at, reason,
// opened, opener): the text people are shown stays as it always was, with
// the column in bytes and an unclosed block reported where the file ends.
#include <gtest/gtest.h>

#include <string>

#include "lib/tmpl/template.h"

namespace {

// Checks that an error carries its place and reason as separate fields while its text stays fixed.
// A table of malformed templates covers parsing; a second test renders a page that calls another
// template, once failing in the check and once during execution. The text counts columns in bytes
// and Error::at counts them in characters, which is why several sources contain Thai.
struct UserInfo {
  std::string UserID, UserName, FullName;
};
TMPL_RECORD(UserInfo, UserID, UserName, FullName)

struct PlaceCase {
  const char* what;
  const char* source;  // the template "p.html"
  const char* text;    // the error text, unchanged
  // Equals the column in `text` for ASCII sources. Each Thai character used here takes three
  // bytes, so the six in the "bogus" case put the text at 27 and this at 15.
  unsigned line, col;  // Error::at (column in characters)
  const char* reason;
  unsigned openedLine, openedCol;  // Error::opened, at the action's "{{"; 0: none
  const char* opener;
};

// Rows with 0, 0 and "" are errors that have no open block to point back to.
const PlaceCase kParseCases[] = {
    {"unclosed if", "a\n{{if .X}}\nb\n", "template: p.html:4:1: unexpected EOF", 4, 1, "unexpected EOF", 2, 1,
     "{{if}}"},
    {"an else-if chain names its first if", "{{if .A}}x\n{{else if .B}}y", "template: p.html:2:16: unexpected EOF",
     2, 16, "unexpected EOF", 1, 1, "{{if}}"},
    {"unclosed range in its else", "\n  {{range .L}}{{else}}", "template: p.html:2:23: unexpected EOF", 2, 23,
     "unexpected EOF", 2, 3, "{{range}}"},
    {"unclosed define", "{{define \"x\"}}abc", "template: p.html:1:18: unexpected EOF", 1, 18, "unexpected EOF", 1,
     1, "{{define}}"},
    {"the end closes the inner block: the outer one is open", "{{if .A}}{{with .B}}{{end}}",
     "template: p.html:1:28: unexpected EOF", 1, 28, "unexpected EOF", 1, 1, "{{if}}"},
    {"columns count characters, the text bytes", "สวัสดี {{.X | bogus}}",
     "template: p.html:1:27: function \"bogus\" not defined", 1, 15, "function \"bogus\" not defined", 0, 0, ""},
    {"an unclosed block after Thai text", "<h1>ชื่อ</h1>\n<p>{{with .U}}ชื่อ",
     "template: p.html:2:27: unexpected EOF", 2, 19, "unexpected EOF", 2, 4, "{{with}}"},
    {"a trimmed opening is pointed at from its braces", "x\n  {{- with .A }}y", "template: p.html:2:18: unexpected EOF",
     2, 18, "unexpected EOF", 2, 3, "{{with}}"},
    {"a stray end has no opening", "x{{end}}", "template: p.html:1:4: unexpected {{end}}", 1, 4, "unexpected {{end}}",
     0, 0, ""},
};

TEST(ErrorPlace, ParseErrorsKeepTheirPlaceApart) {
  for (const PlaceCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    auto set = tmpl::parseStrings({{"p.html", c.source}});
    // Stops the test here, because the lines below read the error, which a successful parse would
    // not have.
    ASSERT_FALSE(set);
    const base::Error& e = set.error();
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.at.name, "p.html");
    EXPECT_EQ(e.at.line, c.line);
    EXPECT_EQ(e.at.col, c.col);
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_EQ(e.opened.line, c.openedLine);
    EXPECT_EQ(e.opened.col, c.openedCol);
    EXPECT_EQ(e.opener, c.opener);
  }
}

TEST(ErrorPlace, CheckAndExecutionErrorsNameTheFileOfTheFault) {
  // The fault sits in a piece the page calls: the place is the piece's.
  auto set = tmpl::parseStrings({{"main.html", "<h1>{{template \"menu.html\" .}}</h1>"},
                                 {"menu.html", "<nav>\n  ชื่อ {{.User.FulName}}</nav>{{template \"gone\"}}"}});
  ASSERT_TRUE(set) << set.error().text;
  tmpl::Map data;
  data["User"] = tmpl::Value::from(UserInfo{"1", "u", "n"});
  // Passes a copy of the map, since the second render below needs the same data.
  auto out = set->render("main.html", tmpl::Value(data));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().at.name, "menu.html");
  EXPECT_EQ(out.error().at.line, 2u);
  // rfind from position 0 matches at the start or not at all, so this tests a prefix. The missing
  // "gone" is reported although the misspelt field stands before it, because the check covers the
  // whole page before execution reads a value.
  EXPECT_EQ(out.error().reason.rfind("no such template", 0), 0u) << out.error().reason;

  auto ok = tmpl::parseStrings({{"main.html", "<h1>{{template \"menu.html\" .}}</h1>"},
                                {"menu.html", "<nav>\n  ชื่อ {{.User.FulName}}</nav>"}});
  ASSERT_TRUE(ok);
  std::string partial;
  // Without the call to "gone" the check passes, and the misspelt field is met during execution.
  auto cut = ok->render("main.html", tmpl::Value(data), &partial);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text,
            "template: menu.html:2:18: executing \"menu.html\" at <.User.FulName>: can't evaluate field FulName in "
            "type UserInfo");
  EXPECT_EQ(cut.error().at.name, "menu.html");
  EXPECT_EQ(cut.error().at.line, 2u);
  // The text says 18: four Thai characters add two extra bytes each, and 18 - 8 = 10. Both point
  // just behind the opening braces.
  EXPECT_EQ(cut.error().at.col, 10u);
  EXPECT_EQ(cut.error().reason,
            "executing \"menu.html\" at <.User.FulName>: can't evaluate field FulName in type UserInfo");
  // Output from before the fault is kept, the calling page's "<h1>" included; nothing after the
  // failed value appears.
  EXPECT_EQ(partial, "<h1><nav>\n  ชื่อ ");
}

}  // namespace
