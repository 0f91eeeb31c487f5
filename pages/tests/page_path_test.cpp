/*
 * Runs tables of request paths and dates through the path rules and the Thai date text, comparing
 * results with fixed expectations. These functions work on their arguments alone, so no site
 * folder, session or clock is set up. Each table row stands by itself, and a failing path is
 * printed with its check.
 */
#include "pages/page_path.h"

#include <gtest/gtest.h>

#include "pages/thai_date.h"

namespace pages {
namespace {

// "/x/.html" shows the order of the cuts: "x/.html" loses ".html", then one "/", leaving "x",
// while ext still comes from the uncut last element. In "/a.b/c" the dot belongs to a folder, so
// ext stays empty.
TEST(PagePath, NamesOfTheSitePaths) {
  struct Case {
    std::string path, basePath, ext, htmlFile, current;
  } cases[] = {
      {"/quorval/index.html", "quorval/index", ".html", "quorval/index.html", "index"},
      {"/quorval/main.html", "quorval/main", ".html", "quorval/main.html", "main"},
      {"/quorval/main", "quorval/main", "", "quorval/main.html", "main"},
      {"/quorval/", "quorval", "", "quorval.html", "quorval"},
      {"/quorval", "quorval", "", "quorval.html", "quorval"},
      {"/branches.html", "branches", ".html", "branches.html", "branches"},
      {"/quorval/css/site.css", "quorval/css/site.css", ".css", "quorval/css/site.css.html", "site.css"},
      {"/quorval/report.pdf", "quorval/report.pdf", ".pdf", "quorval/report.pdf.html", "report.pdf"},
      {"/", "index", "", "index.html", "index"},
      {"/.html", "index", ".html", "index.html", "index"},
      {"/a.b/c", "a.b/c", "", "a.b/c.html", "c"},
      {"/x/.html", "x", ".html", "x.html", "x"},
  };
  for (const auto& c : cases) {
    // cleanPath and ext point into c.path, which must outlive n.
    PageNames n = pageNames(c.path);
    EXPECT_EQ(n.cleanPath, c.path.substr(1)) << c.path;
    EXPECT_EQ(n.basePath, c.basePath) << c.path;
    EXPECT_EQ(n.ext, c.ext) << c.path;
    EXPECT_EQ(n.htmlFile, c.htmlFile) << c.path;
    EXPECT_EQ(currentPage(n.basePath), c.current) << c.path;
  }
}

// Only the folder prefix is compared without regard to case, so "/quorval/CSS/a.css" stays gated.
// The path is read as it stands: "/quorval/x/css/../main.html" counts as lying under css, and it
// is unsafePagePath that refuses its "..".
TEST(PagePath, Gate) {
  struct Case {
    std::string path;
    bool gate;
  } cases[] = {
      {"/", false},
      {"/quorval/main.html", true},
      {"/Quorval/main.html", true},
      {"/QUORVAL/main.html", true},
      {"/quorval/", true},
      {"/quorval", false},
      {"/quorval/main", true},
      {"/quorval/report.pdf", true},
      {"/quorval/index.html", false},
      {"/quorval/myindex.html", false},
      {"/quorval/sub/index.html", false},
      {"/quorval/index.htm", true},
      {"/quorval/css/a.css", false},
      {"/quorval/js/a.js", false},
      {"/quorval/images/a.png", false},
      {"/quorval/CSS/a.css", true},
      {"/quorval/x/css/../main.html", false},
      {"/branches.html", false},
      {"/quorvalx/main.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gateApplies(c.path), c.gate) << c.path;
}

// Whole elements are compared, so "..c" and "..." pass as ordinary names.
TEST(PagePath, UnsafePaths) {
  struct Case {
    std::string path;
    bool unsafe;
  } cases[] = {
      {"/quorval/main.html", false},
      {"/quorval/css/../main.html", true},
      {"/..", true},
      {"/x\\main.html", true},
      {"/c:/windows", true},
      {"/a..b/..c", false},
      {"/a/.../b", false},
      {"/a/../", true},
      // elements that cleaning would change: the gate and the file lookup
      // would read different paths
      {"/./quorval/main.html", true},
      {"/quorval/./main.html", true},
      {"/.", true},
      {"/x/.", true},
      {"//quorval/main.html", true},
      {"/quorval//main.html", true},
      {"//", true},
      {"quorval/main.html", true},
      // a trailing "/" and the root stay
      {"/", false},
      {"/quorval/", false},
      {"/.x/a.b/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(unsafePagePath(c.path), c.unsafe) << c.path;
  // The length is given because the literal alone would end at the NUL and test a plain page path:
  // 18 characters, the NUL, then 10 more make 29.
  EXPECT_TRUE(unsafePagePath(std::string("/quorval/main.html\0index.html", 29)));
}

TEST(PagePath, MayBeShortName) {
  for (std::string_view p : {"/QUORVA~1/main.html", "/quorval/MAIN~PEB.HTM", "/a/~/b", "/docs/price~list.pdf"})
    EXPECT_TRUE(mayBeShortName(p)) << p;
  // "%7E" does not count, since the search is for the character itself and decodes nothing.
  for (std::string_view p : {"/quorval/main.html", "/", "", "/a%7E"}) EXPECT_FALSE(mayBeShortName(p)) << p;
}

TEST(ThaiDate, DayMonthAndBuddhistYear) {
  struct Case {
    int y, m, d;
    std::string text;
  } cases[] = {
      {2025, 3, 5, "5 มีนาคม 2568"},
      {2026, 12, 31, "31 ธันวาคม 2569"},
      {2024, 1, 1, "1 มกราคม 2567"},
      {2024, 2, 29, "29 กุมภาพันธ์ 2567"},
  };
  for (const auto& c : cases) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: March 2025 is stored as 125 and 2, and 125
    // + 1900 + 543 gives 2568.
    t.tm_year = c.y - 1900;
    t.tm_mon = c.m - 1;
    t.tm_mday = c.d;
    EXPECT_EQ(thaiDate(t), c.text);
  }
}

}  // namespace
}  // namespace pages
