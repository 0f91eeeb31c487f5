/*
 * Checks by tables how request paths are cleaned and which registered pattern a path then selects.
 */
#include "lib/http/answers/router.h"

#include <gtest/gtest.h>

#include "lib/http/testing.h"

namespace http {
namespace {

// Only literal "." and ".." segments and doubled slashes are resolved; escaped dots, escaped
// slashes and backslashes stay as they are. A final slash survives ("/a/b/../" gives "/a/"), and
// ".." at the root goes no higher.
TEST(RoutePath, Cleaning) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//quorval//main.html", "/quorval/main.html"},
      {"/assets/../quorval/main.html", "/quorval/main.html"},
      {"/a/./b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/../../x", "/x"},
      {"/x/%2e%2e/y", "/x/%2e%2e/y"},
      {"/x/%2F/y", "/x/%2F/y"},
      {"/x\\..\\y", "/x\\..\\y"},
      {"/.", "/"},
      {"/a/.", "/a"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"//", "/"},
      {"/a//", "/a/"},
      {"/a/..b/.c", "/a/..b/.c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanRoutePath(c.in), c.out) << c.in;
    // The shortcut that skips cleaning holds exactly for paths cleaning keeps.
    EXPECT_EQ(routePathIsClean(c.in), c.in == c.out) << c.in;
  }
}

// A pattern ending in "/" covers what lies below it, and the longest one wins; the others match
// exactly. "%61" counts as "a", but "%2F" does not separate segments.
TEST(Router, MostSpecificPatternWins) {
  Router r;
  for (std::string p : {"/assets/", "/assets/deep/", "/api/branches", "/"}) r.handle(p, {});
  struct Case {
    std::string path, pattern;
  } cases[] = {
      {"/assets/", "/assets/"},
      {"/assets/x/y", "/assets/"},
      {"/assets/deep/z", "/assets/deep/"},
      {"/assets", "/"},
      {"/api/branches", "/api/branches"},
      {"/api/branches/", "/"},
      {"/API/branches", "/"},
      {"/%61ssets/x", "/assets/"},
      {"/assets%2Fx", "/"},
      {"/api%2Fbranches", "/"},
      {"/anything", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(r.match(c.path)), c.pattern) << c.path;
}

}  // namespace
}  // namespace http
