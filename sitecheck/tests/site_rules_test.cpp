// Which files the server renders as pages, decided by its own page rules.
#include <gtest/gtest.h>

#include "sitecheck/site_rules.h"

namespace {

TEST(SiteRules, WhichFilesArePages) {
  const struct {
    const char* path;
    bool page;
  } cases[] = {
      {"branches.html", true},
      {"quorval/main.html", true},
      {"quorval/index.html", true},  // rendered at /quorval/index.html ("/" sends it as it lies)
      {"a.b.html", true},
      {"หน้าแรก.html", true},
      {"quorval/templates/backend_head.html", false},  // a shared piece
      {"quorval/templates/extra.html", false},
      {"assets/x.html", false},  // the static route takes it first
      {"images/x.html", false},
      {"docs/assets/x.html", true},  // only the top folders are static routes
      {".html", false},              // "/.html" names the page index.html
      {"docs/.html", false},         // "/docs/.html" names docs.html
      {"main.HTML", false},
      {"main.htm", false},
      {"a:b.html", false},  // a request path the server refuses
      {"a\\b.html", false},
      {"main", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sitecheck::isPage(c.path), c.page) << c.path;
}

}  // namespace
