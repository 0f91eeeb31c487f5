// Template sets read from files: names, order, replacement of definitions,
// file errors, and the streaming of output into the sink.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/tmpl/template.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

struct UserInfo {
  std::string UserID, UserName, FullName;
};
// PageWithSharedPieces expects the JSON in its script to list the keys in this order.
TMPL_RECORD(UserInfo, UserID, UserName, FullName)

struct Province {
  std::string PR_CODE, PR_NAME;
};
TMPL_RECORD(Province, PR_CODE, PR_NAME)

class SetTest : public ::testing::Test {
 protected:
  // The templates folder has to exist before a test calls write, which opens files but neither
  // creates folders nor checks the stream.
  void SetUp() override {
    dir_ = tmp_.path();
    stdfs::create_directories(dir_ / "templates");
  }

  std::string write(const std::string& rel, const std::string& text) {
    stdfs::path p = dir_ / rel;
    // Binary mode keeps "\n" as one byte on every platform, so the expected positions and output
    // hold. The temporary stream is flushed and closed when the statement ends, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  testsupport::TempDir tmp_{"tmpl_set_"};
  stdfs::path dir_;
};

TEST_F(SetTest, MissingFileStopsParsingWithTheSystemMessage) {
  std::string page = write("main.html", "page");
  std::string missing = (dir_ / "templates/backend_js.html").string();
  // A stray {{end}} is an error of its own, so the checks below also show that the missing file,
  // which comes earlier in the list, is the one reported.
  std::string broken = write("templates/broken.html", "{{end}}");
  auto set = tmpl::parseFiles({page, missing, broken});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "open " + missing + ": no such file or directory");
  EXPECT_EQ(set.error().at.name, missing);
  EXPECT_EQ(set.error().at.line, 0u);
}

TEST_F(SetTest, ParseErrorNamesTheFile) {
  std::string page = write("main.html", "ok");
  std::string menu = write("templates/backend_menu.html", "<ul>\n  {{if .User}}<li>\n</ul>");
  auto set = tmpl::parseFiles({page, menu});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text, "template: backend_menu.html:3:6: unexpected EOF");
  // Tools get the file as it was named, and where the block began.
  EXPECT_EQ(set.error().at.name, menu);
  EXPECT_EQ(set.error().opened.line, 2u);
}

TEST_F(SetTest, DirectoryIsNotATemplate) {
  std::string d = (dir_ / "templates").string();
  auto set = tmpl::parseFiles({d});
  ASSERT_FALSE(set);
  // The first word tells the failures apart: a folder is reported under "read", a missing file
  // under "open".
  EXPECT_EQ(set.error().text, "read " + d + ": is a directory");
}

TEST_F(SetTest, UnderARootFilesAreNamedAsGiven) {
  write("main.html", "page {{template \"h.html\"}}");
  write("templates/h.html", "head");
  const std::string root = dir_.string();
  // With a root, the files are found below it, but the messages checked here keep the names as
  // passed, without the root in front.
  auto set = tmpl::parseFiles({"main.html", "templates/h.html"}, root);
  ASSERT_TRUE(set) << set.error().text;
  EXPECT_EQ(set->firstName(), "main.html");
  auto missing = tmpl::parseFiles({"main.html", "templates/backend_js.html"}, root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "open templates/backend_js.html: no such file or directory");
  auto folder = tmpl::parseFiles({"templates"}, root);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "read templates: is a directory");
}

TEST_F(SetTest, DefinitionsReplaceUnlessEmpty) {
  auto set = tmpl::parseFiles({
      write("main.html", "{{define \"x\"}}first{{end}}[{{template \"x\"}}][{{template \"y\"}}][{{template \"only_defines.html\"}}]"),
      write("templates/a.html", "{{define \"x\"}}second{{end}}{{define \"y\"}}y1{{end}}"),
      write("templates/b.html", "{{define \"x\"}}  {{/* nothing */}}\n{{end}}{{define \"y\"}}y2{{end}}"),
      write("templates/only_defines.html", "{{define \"z\"}}z{{end}}\n"),
  });
  ASSERT_TRUE(set) << set.error().text;
  EXPECT_EQ(set->firstName(), "main.html");
  EXPECT_TRUE(set->has("only_defines.html"));
  auto out = set->render("main.html", tmpl::Value());
  ASSERT_TRUE(out) << out.error().text;
  // For x, the later "second" replaces "first", and the body in b.html, only blanks and a comment,
  // replaces nothing. For y, "y2" replaces "y1". What remains of only_defines.html outside its
  // define is one newline, which the last pair of brackets shows.
  EXPECT_EQ(*out, "[second][y2][\n]");
}

TEST_F(SetTest, EmptyPageRendersNothing) {
  auto set = tmpl::parseFiles({write("empty.html", ""), write("templates/h.html", "{{define \"h\"}}x{{end}}")});
  ASSERT_TRUE(set);
  int calls = 0;
  base::Status st = set->execute(tmpl::Value(), [&](std::string_view) {
    ++calls;
    return true;
  });
  EXPECT_TRUE(st);
  // An empty result means no call at all, not one call with an empty piece.
  EXPECT_EQ(calls, 0);
}

// The page from the language description with the five shared pieces.
TEST_F(SetTest, PageWithSharedPieces) {
  // The page calls three of the five pieces. The header and footer files are only parsed, so
  // .Nope.Nope inside "unused" is never evaluated.
  std::vector<std::string> files = {
      write("main.html",
            "{{define \"greeting\"}}<header>{{.User.FullName}} · {{.CurrentDate}}</header>{{end}}\n"
            "<!doctype html>\n"
            "<html><head>{{template \"backend_head.html\" .}}</head>\n"
            "<body class=\"page-{{.CurrentPage}}\">\n"
            "{{template \"greeting\" .}}\n"
            "{{template \"backend_menu.html\" .}}\n"
            "<select id=\"province\">\n"
            "{{- range .Provinces}}\n"
            "  <option value=\"{{.PR_CODE}}\">{{.PR_NAME}}</option>\n"
            "{{- else}}\n"
            "  <option disabled>—</option>\n"
            "{{- end}}\n"
            "</select>\n"
            "<a href=\"/quorval/profile?id={{.User.UserID}}\">profile</a>\n"
            "<script>const user = {{.User}}; const year = {{.CurrentYear}};</script>\n"
            "{{template \"backend_js.html\" .}}</body></html>\n"),
      write("templates/backend_head.html", "<title>{{.CurrentPage}}</title><!-- head -->"),
      write("templates/backend_header.html", "{{define \"unused\"}}{{.Nope.Nope}}{{end}}"),
      write("templates/backend_menu.html", "<nav>{{.User.UserName}}</nav>"),
      write("templates/backend_footer.html", ""),
      write("templates/backend_js.html", "<script src=\"/assets/app.js\"></script>"),
  };
  auto set = tmpl::parseFiles(files);
  ASSERT_TRUE(set) << set.error().text;
  tmpl::Map data;
  data["User"] = tmpl::Value::from(UserInfo{"u1", "som<", "Som & Co"});
  data["CurrentDate"] = "5 มีนาคม 2568";
  data["CurrentYear"] = 2025;
  data["CurrentPage"] = "branches";
  data["Provinces"] = tmpl::Value::from(std::vector<Province>{{"10", "กรุงเทพ"}, {"50\"", "Chiang <Mai>"}});
  auto out = set->render("main.html", tmpl::Value(data));
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out,
            "\n<!doctype html>\n"
            "<html><head><title>branches</title></head>\n"
            "<body class=\"page-branches\">\n"
            "<header>Som &amp; Co · 5 มีนาคม 2568</header>\n"
            "<nav>som&lt;</nav>\n"
            "<select id=\"province\">\n"
            "  <option value=\"10\">กรุงเทพ</option>\n"
            "  <option value=\"50&#34;\">Chiang &lt;Mai&gt;</option>\n"
            "</select>\n"
            "<a href=\"/quorval/profile?id=u1\">profile</a>\n"
            "<script>const user =  {\"UserID\":\"u1\",\"UserName\":\"som\\u003c\",\"FullName\":\"Som \\u0026 Co\"} ; "
            "const year =  2025 ;</script>\n"
            "<script src=\"/assets/app.js\"></script></body></html>\n");

  // Without "Provinces" (another page): the else branch, no failure.
  data.erase("Provinces");
  // One parsed set serves both renders; only the data map changes between them.
  out = set->render("main.html", tmpl::Value(data));
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_NE(out->find("<select id=\"province\">\n  <option disabled>—</option>\n</select>"), std::string::npos);
}

TEST(Stream, OutputArrivesInLargePiecesAndStopsWhenTheSinkFails) {
  auto set = tmpl::parseStrings({{"t.html", "{{range .}}<p>{{.}}</p>\n{{end}}"}});
  ASSERT_TRUE(set);
  // Ranging over an integer counts from 0 to one below it. That makes 10000 lines: 80000 bytes of
  // markup and newlines plus 38890 digits, 118890 bytes in all, enough for several pieces.
  tmpl::Value data(10000);
  std::vector<size_t> sizes;
  std::string all;
  ASSERT_TRUE(set->execute(data, [&](std::string_view s) {
    sizes.push_back(s.size());
    all.append(s);
    return true;
  }));
  ASSERT_GT(sizes.size(), 2u);
  // The last piece is left out because it holds whatever remains and may be shorter.
  for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], 4096u);
  EXPECT_EQ(all.substr(0, 18), "<p>0</p>\n<p>1</p>\n");
  EXPECT_EQ(all.substr(all.size() - 12), "<p>9999</p>\n");

  int calls = 0;
  // The sink accepts the first piece (1 < 2) and refuses the second (2 < 2 is false). A count of
  // exactly 2 then proves that nothing more is offered after a refusal.
  base::Status st = set->execute(data, [&](std::string_view) { return ++calls < 2; });
  ASSERT_FALSE(st);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(st.error().text, "template: t.html: writing the output failed");
}

TEST(Stream, RecursionIsBounded) {
  auto set = tmpl::parseStrings({{"t.html", "{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}"}});
  ASSERT_TRUE(set);
  std::string partial;
  auto out = set->render("t.html", tmpl::Value(), &partial);
  ASSERT_FALSE(out);
  // Column 18 is the word "template" inside r: the define tag takes columns 1 to 14, the x is 15
  // and the braces are 16 and 17.
  EXPECT_EQ(out.error().text,
            "template: t.html:1:18: executing \"r\" at <template \"r\" .>: exceeded maximum template depth (200)");
  // Each level writes its x before calling the next, so the 200 allowed levels leave 200
  // characters, and output made before the failure still reaches partial.
  EXPECT_EQ(partial.size(), 200u);
}

}  // namespace
