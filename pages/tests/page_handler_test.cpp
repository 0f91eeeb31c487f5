// Page resolution, the access gate and rendering against a small site in a
// temporary directory, given to the handler as the site's folder.
#include "pages/page_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "lib/base/log.h"
#include "lib/http/testing.h"
#include "tests/support/temp_dir.h"

namespace pages {
namespace {

namespace stdfs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A Thai folder name: the site and its shared pieces are found by UTF-8
    // names on both systems.
    dir_ = stdfs::temp_directory_path() / testsupport::utf8Path("tavin-pages-ไซต์-" + std::to_string(::getpid()));
    stdfs::remove_all(dir_);
    put(dir_ / "quorval/index.html", "<!DOCTYPE html><!-- sign-in --><form>sign in</form>\n");
    put(dir_ / "quorval/main.html",
        "<!DOCTYPE html>{{template \"backend_header.html\" .}}<p>{{.User.FullName}}|{{.CurrentDate}}|"
        "{{.CurrentYear}}|{{.CurrentPage}}</p>");
    put(dir_ / "quorval/undefined.html", "<!DOCTYPE html>{{template \"nowhere\" .}}");
    put(dir_ / "quorval/badfield.html", "<!DOCTYPE html><p>before {{.User.Nope}} after</p>");
    put(dir_ / "quorval/css/a.css", "body{}");
    put(dir_ / "quorval/report.pdf", "%PDF-1.4");
    put(dir_ / "public.html", "<!DOCTYPE html><p>[{{.User.UserID}}][{{.User.FullName}}]</p>");
    put(dir_ / "branches.html", "<!DOCTYPE html>{{if .Provinces}}with{{else}}without{{end}}");
    put(dir_ / "quorval/templates/backend_head.html", "");
    put(dir_ / "quorval/templates/backend_header.html", "<header>{{.User.UserName}}</header>");
    put(dir_ / "quorval/templates/backend_menu.html", "");
    put(dir_ / "quorval/templates/backend_footer.html", "");
    put(dir_ / "quorval/templates/backend_js.html", "");
    stdfs::create_directories(dir_ / "folder.html");
    base::setLogSink([this](std::string_view l) { log_.emplace_back(l.substr(20)); });

    auto store = auth::SessionStore::create("test-signing-key");
    ASSERT_TRUE(store.ok());
    store_.emplace(std::move(*store));
    PageDeps deps{*store_, nullptr, [] {
                    std::tm t{};
                    t.tm_year = 2025 - 1900;
                    t.tm_mon = 2;
                    t.tm_mday = 5;
                    return t;
                  }};
    const std::u8string root = dir_.generic_u8string();
    deps.root.assign(root.begin(), root.end());
    handler_ = makePageHandler(std::move(deps));
  }
  void TearDown() override {
    base::setLogSink({});
    stdfs::remove_all(dir_);
  }

  std::string cookie(const auth::SessionValues& values) {
    auto v = store_->encode(auth::sessionCookieName, values);
    EXPECT_TRUE(v.ok());
    return "Cookie: tavin-session=" + *v + "\r\n";
  }
  http::testing::Answer get(const std::string& target, const std::string& headers = "") {
    auto t = http::testing::makeRequest("GET", target, headers);
    return http::testing::serve(handler_, t.request);
  }
  const auth::SessionValues signedIn = {{"user_id", "E001"}, {"user_name", "somchai"}, {"full_name", "สมชาย ใจดี"}};

  // The same request with and without a session, by GET and HEAD.
  void expectEverywhere(const std::string& target, int anonymous, int signedInStatus) {
    for (const char* method : {"GET", "HEAD"}) {
      for (bool withSession : {false, true}) {
        auto t = http::testing::makeRequest(method, target, withSession ? cookie(signedIn) : "");
        // A request that waits on a device or a FIFO would never end:
        // each gets ten seconds on a thread of its own.
        auto answer = std::async(std::launch::async, [&] { return http::testing::serve(handler_, t.request); });
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << method << " " << target;
        EXPECT_EQ(answer.get().status, withSession ? signedInStatus : anonymous)
            << method << " " << target << (withSession ? " signed in" : "");
      }
    }
  }

  stdfs::path dir_;
  std::optional<auth::SessionStore> store_;
  http::Handler handler_;
  std::vector<std::string> log_;
};

TEST_F(PagesTest, RefusedPaths) {
  for (std::string target : {"/x\\main.html", "/quorval/css/%2e%2e/main.html", "/a:b", "/%2e%2e/etc/passwd"}) {
    auto a = get(target);
    EXPECT_EQ(a.status, 400) << target;
    EXPECT_EQ(a.body, "invalid URL path\n");
  }
}

TEST_F(PagesTest, GateWithoutAValidSession) {
  auto tampered = cookie(signedIn);
  tampered[tampered.size() - 4] ^= 1;
  auto expired = [&] {
    auto old = auth::SessionStore::create("test-signing-key", {}, [] { return int64_t{1000}; });
    return "Cookie: tavin-session=" + *old->encode(auth::sessionCookieName, signedIn) + "\r\n";
  }();
  struct Case {
    std::string target, headers;
  } cases[] = {
      {"/quorval/main.html", ""},
      {"/Quorval/main.html", ""},
      {"/quorval/", ""},
      {"/quorval/report.pdf", ""},
      {"/quorval/main.html", cookie({{"user_id", ""}, {"user_name", "x"}, {"full_name", "y"}})},
      {"/quorval/main.html", cookie({{"user_name", "x"}})},
      {"/quorval/main.html", tampered},
      {"/quorval/main.html", expired},
  };
  for (const auto& c : cases) {
    log_.clear();
    auto a = get(c.target, c.headers);
    EXPECT_EQ(a.status, 303) << c.target << c.headers;
    EXPECT_EQ(std::string(a.headers.get("Location")), "/quorval/index.html");
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "Unauthorized access attempt to: " + http::testing::makeRequest("GET", c.target, "")
                                                                  .request.path + "\n");
  }
}

TEST_F(PagesTest, OpenPartsOfTheBackOffice) {
  EXPECT_EQ(get("/quorval/css/a.css").body, "body{}");
  EXPECT_EQ(get("/quorval/index.html").status, 200);
  EXPECT_EQ(get("/quorval/myindex.html").status, 404);  // past the gate, but no such file
  EXPECT_TRUE(log_.empty());
}

TEST_F(PagesTest, RootSendsTheSignInFileUnchanged) {
  auto root = get("/");
  EXPECT_EQ(root.body, "<!DOCTYPE html><!-- sign-in --><form>sign in</form>\n");
  // Through the templates the same file loses its HTML comment.
  auto rendered = get("/quorval/index.html");
  EXPECT_EQ(rendered.body, "<!DOCTYPE html><form>sign in</form>\n");
  EXPECT_EQ(std::string(rendered.headers.get("Content-Type")), "text/html; charset=utf-8");
}

TEST_F(PagesTest, RendersWithUserDateYearAndPage) {
  for (std::string target : {"/quorval/main.html", "/quorval/main"}) {
    auto a = get(target, cookie(signedIn));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<!DOCTYPE html><header>somchai</header><p>สมชาย ใจดี|5 มีนาคม 2568|2025|main</p>");
    EXPECT_EQ(std::string(a.headers.get("Content-Type")), "text/html; charset=utf-8");
  }
  // A signed session with an id but no names still gets its page.
  auto partial = get("/public.html", cookie({{"user_id", "E9"}}));
  EXPECT_EQ(partial.body, "<!DOCTYPE html><p>[E9][]</p>");
  EXPECT_EQ(get("/public.html").body, "<!DOCTYPE html><p>[][]</p>");
  EXPECT_EQ(get("/branches.html").body, "<!DOCTYPE html>without");
}

TEST_F(PagesTest, RenderFailures) {
  auto undefinedTemplate = get("/quorval/undefined.html", cookie(signedIn));
  EXPECT_EQ(undefinedTemplate.status, 200);
  EXPECT_EQ(undefinedTemplate.body, "");
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("Error executing template: template: ", 0), 0u) << log_.back();

  auto badField = get("/quorval/badfield.html", cookie(signedIn));
  EXPECT_EQ(badField.status, 200);
  EXPECT_EQ(badField.body, "<!DOCTYPE html><p>before ");
  EXPECT_NE(log_.back().find("can't evaluate field Nope in type UserInfo"), std::string::npos) << log_.back();

  auto folder = get("/folder");
  EXPECT_EQ(folder.status, 500);

  stdfs::remove(dir_ / "quorval/templates/backend_js.html");
  for (std::string target : {"/public.html", "/quorval/index.html"}) {
    log_.clear();
    auto a = get(target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.body, "open quorval/templates/backend_js.html: no such file or directory\n");
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "Error parsing templates: open quorval/templates/backend_js.html: no such file or directory\n");
  }
}

TEST_F(PagesTest, FallsBackToFiles) {
  auto pdf = get("/quorval/report.pdf", cookie(signedIn));
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(std::string(pdf.headers.get("Content-Type")), "application/pdf");
  EXPECT_EQ(get("/nothing.html").status, 404);
  EXPECT_EQ(get("/quorval/nothing", cookie(signedIn)).status, 404);
  // /quorval (no slash) names no page file: the folder redirects to quorval/.
  auto dir = get("/quorval");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(std::string(dir.headers.get("Location")), "quorval/");
}

// Names that Windows opens as devices in any folder: nothing is read from
// them, nothing waits on them, and they answer as on Linux, where they are
// ordinary names that are not there.
TEST_F(PagesTest, DeviceNamesAreNotFound) {
  for (std::string target : {"/AUX", "/aux", "/COM1", "/com1", "/aux.html", "/NUL", "/NUL.txt", "/nul.html",
                             "/CON", "/CON.html", "/CONIN$", "/CONOUT$", "/LPT1", "/PRN", "/aux.css", "/Assets/CON",
                             "/quorval/css/CON", "/quorval/js/aux.js"})
    expectEverywhere(target, 404, 404);
  expectEverywhere("/quorval/CON", 303, 404);
  expectEverywhere("/quorval/aux.html", 303, 404);
}

#ifndef _WIN32
// A FIFO or a device node in the site is neither a page nor a file.
TEST_F(PagesTest, PipesAndDeviceNodesAreNotFound) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.html").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "quorval/templates/pipe").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/zero", dir_ / "zero.html");
  stdfs::create_symlink("/dev/ptmx", dir_ / "ptmx");
  for (std::string target : {"/pipe", "/pipe.html", "/zero", "/zero.html", "/ptmx"}) expectEverywhere(target, 404, 404);
  expectEverywhere("/quorval/templates/pipe", 303, 404);
  // As a shared piece: the page fails to render, as for a missing piece.
  stdfs::remove(dir_ / "quorval/templates/backend_js.html");
  ASSERT_EQ(::mkfifo((dir_ / "quorval/templates/backend_js.html").c_str(), 0600), 0);
  expectEverywhere("/public.html", 500, 500);
  EXPECT_EQ(get("/public.html").body, "open quorval/templates/backend_js.html: not a regular file or folder\n");
}
#endif

TEST_F(PagesTest, ThaiPageNames) {
  put(dir_ / testsupport::utf8Path("หน้าแรก.html"), "<!DOCTYPE html><p>{{.CurrentPage}}</p>");
  put(dir_ / testsupport::utf8Path("เอกสาร/ราคา.txt"), "price list");
  const std::string page = "/%E0%B8%AB%E0%B8%99%E0%B9%89%E0%B8%B2%E0%B9%81%E0%B8%A3%E0%B8%81";
  for (std::string target : {page, page + ".html"}) {
    auto a = get(target);
    EXPECT_EQ(a.status, 200) << target << ": " << a.body;
    EXPECT_EQ(a.body, "<!DOCTYPE html><p>หน้าแรก</p>") << target;
  }
  auto file = get("/%E0%B9%80%E0%B8%AD%E0%B8%81%E0%B8%AA%E0%B8%B2%E0%B8%A3/%E0%B8%A3%E0%B8%B2%E0%B8%84%E0%B8%B2.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "price list");
}

#ifdef _WIN32
// The 8.3 name the volume (or Wine) gives an element of the site.
std::optional<std::string> shortNameOf(const stdfs::path& p) {
  wchar_t out[MAX_PATH];
  const DWORD n = GetShortPathNameW(p.wstring().c_str(), out, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  const std::string name = stdfs::path(out).filename().string();
  if (name == p.filename().string()) return std::nullopt;
  return name;
}
#endif

// Where one file answers to several spellings, the gate and the page rules
// decide on the name the folder holds; a "~" in an ordinary name is a name.
TEST_F(PagesTest, SpellingsOfOneFile) {
  put(dir_ / "docs/price~list.pdf", "%PDF-1.4 public");
  put(dir_ / "quorval/reports-2026.pdf", "%PDF-1.4 back office");
  expectEverywhere("/docs/price~list.pdf", 200, 200);
  expectEverywhere("/QUORVAL/main.html", 303, kWindows ? 200 : 404);
  expectEverywhere("/QUORVAL/main", 303, kWindows ? 200 : 404);
  expectEverywhere("/quorval/Main.html", 303, kWindows ? 200 : 404);
  expectEverywhere("/quorval/main.html.", 303, 404);
  expectEverywhere("/quorval/main.html%20", 303, 404);
  expectEverywhere("/quorval./main.html", 404, 404);
  expectEverywhere("/public.HTML", 404, 404);
  expectEverywhere("/Public.html", kWindows ? 200 : 404, kWindows ? 200 : 404);
  if (kWindows) {
    auto a = get("/QUORVAL/MAIN", cookie(signedIn));
    EXPECT_EQ(a.body, "<!DOCTYPE html><header>somchai</header><p>สมชาย ใจดี|5 มีนาคม 2568|2025|main</p>");
  }
#ifdef _WIN32
  // Short names as the volume makes them (MAIN~1.HTM), or as Wine does
  // (MAIN~PEB.HTM). "quorval" fits 8.3 and has none of its own.
  const auto report = shortNameOf(dir_ / "quorval/reports-2026.pdf");
  const auto mainPage = shortNameOf(dir_ / "quorval/main.html");
  const auto publicPage = shortNameOf(dir_ / "public.html");
  if (!report || !mainPage || !publicPage) GTEST_SKIP() << "this volume makes no short names";
  for (std::string folder : {"/quorval/", "/QUORVAL/"}) {
    expectEverywhere(folder + *report, 303, 200);
    expectEverywhere(folder + *mainPage, 303, 404);  // a page's text never goes out raw
  }
  expectEverywhere("/" + *publicPage, 404, 404);
  auto pdf = get("/Quorval/" + *report, cookie(signedIn));
  EXPECT_EQ(pdf.body, "%PDF-1.4 back office");
#endif
}

}  // namespace
}  // namespace pages
