#include "lib/fs/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "tests/support/temp_dir.h"

namespace fs {
namespace {

namespace stdfs = std::filesystem;
using testsupport::utf8Path;

class FsTest : public ::testing::Test {
 protected:
  void put(std::string_view rel, const std::string& text) {
    const stdfs::path p = dir_.path() / utf8Path(rel);
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string at(std::string_view rel) const { return dir_.str() + "/" + std::string(rel); }

  testsupport::TempDir dir_;
};

// Reads the whole of an open file.
std::string contents(const File& f, const FileInfo& info) {
  std::string out(info.size, '\0');
  size_t have = 0;
  while (have < out.size()) {
    size_t got = 0;
    if (!f.readAt(out.data() + have, out.size() - have, have, got).ok() || got == 0) break;
    have += got;
  }
  out.resize(have);
  return out;
}

// The file system's errors are base::Errors whose codes have a category of
// their own, and the system's message as their text.
TEST(FsErrors, Codes) {
  File f;
  FileInfo info;
  Status missing = open("no-such-file-here", f, info);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, make_error_code(Errc::kNotFound));
  EXPECT_EQ(missing.error().code.category().name(), std::string("fs"));
  EXPECT_FALSE(missing.error().text.empty());
  Status nul = open(std::string("a\0b", 3), f, info);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().code, make_error_code(Errc::kNotFound));
  EXPECT_NE(make_error_code(Errc::kPermission), make_error_code(Errc::kOther));
}

TEST_F(FsTest, OpensFilesAndFoldersByUtf8Names) {
  put("หน้าแรก.html", "สวัสดี");
  put("โฟลเดอร์/a.txt", "a");
  File f;
  FileInfo info;
  ASSERT_TRUE(open(at("หน้าแรก.html"), f, info).ok());
  EXPECT_TRUE(info.isRegular);
  EXPECT_EQ(contents(f, info), "สวัสดี");
  ASSERT_TRUE(open(at("โฟลเดอร์"), f, info).ok());
  EXPECT_TRUE(info.isDir);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(f.readDir(entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.txt");
}

// Devices are refused for what they are, before anything is read and
// without waiting on them, whatever their name.
TEST_F(FsTest, RefusesWhatIsNoFileOnDisk) {
  std::vector<std::string> names;
#ifdef _WIN32
  // Windows (and Wine) open these as devices in any folder.
  for (const char* n : {"NUL", "nul.txt", "AUX", "aux.html", "CON", "CON.html", "CONIN$", "CONOUT$", "COM1", "LPT1",
                        "PRN", "com1.png"})
    names.push_back(at(n));
#else
  ASSERT_EQ(::mkfifo(at("pipe.html").c_str(), 0600), 0);
  names = {at("pipe.html"), "/dev/null", "/dev/zero", "/dev/tty", "/dev/ptmx"};
#endif
  for (const std::string& name : names) {
    // A FIFO without a writer, a terminal or a serial port must not hold
    // the caller: the open runs on a thread of its own here and is given
    // ten seconds.
    auto opened = std::async(std::launch::async, [name] {
      File f;
      FileInfo info;
      return open(name, f, info);
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    // Refused: as not a file where the system opened it, else by the
    // system's own error (a console that the process does not have).
    EXPECT_FALSE(opened.get().ok()) << name;
    if (name.starts_with(dir_.str())) {
      Found found;
      EXPECT_FALSE(lookUp(dir_.str(), name.substr(dir_.str().size() + 1), found).ok()) << name;
    }
  }
#ifndef _WIN32
  File f;
  FileInfo info;
  Status st = open(at("pipe.html"), f, info);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, make_error_code(Errc::kNotFound));
  EXPECT_EQ(st.error().text, kNotAFile);
#endif
}

TEST_F(FsTest, LookUpTellsTheNameTheFolderHolds) {
  put("quorval/main.html", "x");
  put("docs/price~list.pdf", "p");
  struct Case {
    std::string given, name;
    bool renamed;
  } cases[] = {
      {"quorval/main.html", "quorval/main.html", false},
      {"/quorval/main.html", "quorval/main.html", false},
      {"docs/price~list.pdf", "docs/price~list.pdf", false},
      {"quorval/", "quorval/", false},
#ifdef _WIN32
      {"QUORVAL/Main.HTML", "quorval/main.html", true},
      {"/Quorval/", "quorval/", true},
#endif
  };
  for (const auto& c : cases) {
    Found found;
    ASSERT_TRUE(lookUp(dir_.str(), c.given, found).ok()) << c.given;
    EXPECT_EQ(found.name, c.name) << c.given;
    EXPECT_EQ(found.renamed, c.renamed) << c.given;
    EXPECT_TRUE(found.inRoot) << c.given;
  }
  Found found;
  Status none = lookUp(dir_.str(), "quorval/none.html", found);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, make_error_code(Errc::kNotFound));
  // Spellings that Windows would read as another name reach nothing.
  for (const char* alias : {"quorval/main.html.", "quorval/main.html ", "quorval./main.html", "quorval/main.html::$DATA"})
    EXPECT_FALSE(lookUp(dir_.str(), alias, found).ok()) << alias;
}

#ifdef _WIN32
// A short name (as the volume makes them, or Wine's hashed forms such as
// MAIN~PEB.HTM) is resolved to the long name it stands for.
TEST_F(FsTest, LookUpResolvesShortNames) {
  put("quorval/backoffice-report.html", "x");
  const std::wstring longName = (dir_.path() / "quorval" / "backoffice-report.html").wstring();
  wchar_t shortName[MAX_PATH];
  const DWORD n = GetShortPathNameW(longName.c_str(), shortName, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "this volume makes no short names";
  const std::string shortText = stdfs::path(shortName).filename().string();
  if (shortText == "backoffice-report.html") GTEST_SKIP() << "this volume makes no short names";
  Found found;
  ASSERT_TRUE(lookUp(dir_.str(), "quorval/" + shortText, found).ok()) << shortText;
  EXPECT_EQ(found.name, "quorval/backoffice-report.html") << shortText;
  EXPECT_TRUE(found.renamed);
}
#endif

// Where a resolved place lies against the site's folder: the rule lookUp
// and placeOf share on every system.
TEST(PlaceIn, NameInsideRootOrThePlaceOutside) {
  struct Case {
    std::string_view resolved, root, given, name;
    bool inRoot, renamed;
  } cases[] = {
      {"/srv/site/quorval/main.html", "/srv/site", "pub/main.html", "quorval/main.html", true, true},
      {"/srv/site/quorval/main.html", "/srv/site", "/quorval/main.html", "quorval/main.html", true, false},
      {"/srv/site/quorval", "/srv/site", "pub/", "quorval/", true, true},
      {"/srv/site/quorval", "/srv/site", "pub", "quorval", true, true},
      {"/srv/site", "/srv/site", "", "", true, false},
      {"/srv/site", "/srv/site", "/", "", true, false},
      {"/srv/site", "/srv/site", "here/", "", true, true},
      // A neighbour whose name begins with the site's is outside it.
      {"/srv/site2/a.html", "/srv/site", "a.html", "a.html", false, false},
      {"/srv/shared/notice.txt", "/srv/site", "/shared/notice.txt", "shared/notice.txt", false, false},
      {"/srv", "/srv/site", "up/", "up/", false, false},
      // A root that is the system's own or a drive's ends in "/".
      {"/quorval/main.html", "/", "pub/main.html", "quorval/main.html", true, true},
      {"C:/site/quorval/main.html", "C:/site", "QUORVA~1/main.html", "quorval/main.html", true, true},
      {"C:/quorval/main.html", "C:/", "pub/main.html", "quorval/main.html", true, true},
  };
  for (const Case& c : cases) {
    Found found;
    found.outside = "stale";
    placeIn(c.resolved, c.root, c.given, found);
    const std::string what = std::string(c.resolved) + " in " + std::string(c.root) + " as " + std::string(c.given);
    EXPECT_EQ(found.name, c.name) << what;
    EXPECT_EQ(found.inRoot, c.inRoot) << what;
    EXPECT_EQ(found.renamed, c.renamed) << what;
    EXPECT_EQ(found.outside, c.inRoot ? "" : c.resolved) << what;
  }
}

#ifndef _WIN32
// A symbolic link is judged by where it leads: inside the folder by the name
// it leads to, out of it by the place.
TEST_F(FsTest, LinksAreResolved) {
  put("site/quorval/main.html", "x");
  put("site/quorval/css/site.css", "c");
  put("site/public.html", "p");
  put("shared/notice.txt", "n");
  const stdfs::path site = dir_.path() / "site";
  stdfs::create_directory_symlink("quorval", site / "pub");
  stdfs::create_symlink("quorval/main.html", site / "start.html");
  stdfs::create_directory(site / "assets");
  stdfs::create_directory_symlink("../quorval", site / "assets" / "x");
  stdfs::create_directory_symlink(dir_.path() / "shared", site / "shared");
  stdfs::create_symlink("nowhere.html", site / "dangling.html");
  const std::string outside = stdfs::canonical(dir_.path() / "shared").string();
  struct Case {
    std::string given, name;
    bool inRoot, renamed, linked;
  } cases[] = {
      {"public.html", "public.html", true, false, false},
      {"quorval/main.html", "quorval/main.html", true, false, false},
      {"quorval/", "quorval/", true, false, false},
      {"pub/main.html", "quorval/main.html", true, true, true},
      {"/pub/css/site.css", "quorval/css/site.css", true, true, true},
      {"pub/", "quorval/", true, true, true},
      {"pub", "quorval", true, true, true},
      {"start.html", "quorval/main.html", true, true, true},
      {"assets/x/main.html", "quorval/main.html", true, true, true},
      {"shared/notice.txt", "shared/notice.txt", false, false, true},
  };
  const std::string root = site.string();
  for (const Case& c : cases) {
    Found found;
    ASSERT_TRUE(lookUp(root, c.given, found).ok()) << c.given;
    EXPECT_EQ(found.name, c.name) << c.given;
    EXPECT_EQ(found.inRoot, c.inRoot) << c.given;
    EXPECT_EQ(found.renamed, c.renamed) << c.given;
    if (!c.inRoot) EXPECT_EQ(found.outside, outside + "/notice.txt") << c.given;
    // What open tells, and where placeOf finds the open file: the same.
    File file;
    FileInfo info;
    ASSERT_TRUE(open(root + "/" + (c.given.starts_with('/') ? c.given.substr(1) : c.given), file, info).ok());
    EXPECT_EQ(file.throughLink(), c.linked) << c.given;
    Found placed;
    ASSERT_TRUE(placeOf(root, c.given, file, placed).ok()) << c.given;
    EXPECT_EQ(placed.name, found.name) << c.given;
    EXPECT_EQ(placed.inRoot, found.inRoot) << c.given;
  }
  // A link that leads nowhere, and a file named with a "/" as if a folder.
  Found found;
  EXPECT_FALSE(lookUp(root, "dangling.html", found).ok());
  EXPECT_FALSE(lookUp(root, "public.html/", found).ok());
  EXPECT_FALSE(lookUp(root, "start.html/", found).ok());
  // A site folder reached through a link of its own: names inside it are
  // still the places they spell.
  stdfs::create_directory_symlink(site, dir_.path() / "site-link");
  ASSERT_TRUE(lookUp((dir_.path() / "site-link").string(), "pub/main.html", found).ok());
  EXPECT_EQ(found.name, "quorval/main.html");
  ASSERT_TRUE(lookUp((dir_.path() / "site-link").string(), "public.html", found).ok());
  EXPECT_EQ(found.name, "public.html");
  EXPECT_FALSE(found.renamed);
}
#endif

}  // namespace
}  // namespace fs
