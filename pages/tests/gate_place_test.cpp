// The gate asked of where a name leads: a table of links in a small site,
// each looked up as the page handler does and as file delivery opens it.
#include "pages/gate_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace pages {
namespace {

namespace stdfs = std::filesystem;

#ifndef _WIN32
void put(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

struct Case {
  const char* name;
  bool closed;
};

void expectClosed(const std::string& root, const Case& c) {
  fs::Found found;
  ASSERT_TRUE(fs::lookUp(root, c.name, found).ok()) << c.name;
  EXPECT_EQ(gateClosesPlace(root, found), c.closed) << c.name << " found as " << found.name;
  fs::File file;
  fs::FileInfo info;
  ASSERT_TRUE(fs::open(root + "/" + c.name, file, info).ok()) << c.name;
  // Delivery asks only of what it opened through a link.
  EXPECT_EQ(file.throughLink() && gateClosesOpened(root, root + "/" + c.name, file), c.closed && file.throughLink())
      << c.name;
}

TEST(GatePlace, LinksIntoTheBackOfficeAreClosedAsItIs) {
  testsupport::TempDir dir;
  const stdfs::path site = dir.path() / "site";
  put(site / "quorval/main.html");
  put(site / "quorval/index.html");
  put(site / "quorval/css/site.css");
  put(site / "public.html");
  put(dir.path() / "shared/notice.html");
  stdfs::create_directory_symlink("quorval", site / "pub");
  stdfs::create_symlink("quorval/main.html", site / "start.html");
  stdfs::create_directory(site / "assets");
  stdfs::create_directory_symlink("../quorval", site / "assets/x");
  stdfs::create_directory_symlink("../shared", site / "shared");
  const Case cases[] = {
      {"quorval/main.html", true},      {"pub/main.html", true},       {"pub/", true},
      {"start.html", true},             {"assets/x/main.html", true},  {"assets/x/", true},
      {"pub/index.html", false},        {"pub/css/site.css", false},   {"assets/x/css/site.css", false},
      {"public.html", false},           {"shared/notice.html", false},
  };
  for (const Case& c : cases) expectClosed(site.string(), c);
}

// A back office that is itself a link out of the site: a link to where it
// leads is inside it too; other places out of the site are not.
TEST(GatePlace, BackOfficeThatLeadsOutOfTheSite) {
  testsupport::TempDir dir;
  const stdfs::path site = dir.path() / "site";
  put(dir.path() / "office/main.html");
  put(dir.path() / "office/css/site.css");
  put(dir.path() / "shared/notice.html");
  put(site / "public.html");
  stdfs::create_directory_symlink("../office", site / "quorval");
  stdfs::create_directory_symlink("../office", site / "pub");
  stdfs::create_symlink("../office/main.html", site / "start.html");
  stdfs::create_directory_symlink("../shared", site / "shared");
  const Case cases[] = {
      {"quorval/main.html", true}, {"pub/main.html", true},       {"pub/", true},
      {"start.html", true},        {"pub/css/site.css", false},   {"shared/notice.html", false},
      {"public.html", false},
  };
  for (const Case& c : cases) expectClosed(site.string(), c);
}
#endif

}  // namespace
}  // namespace pages
