// Page resolution, the access gate and rendering against a small site in a
// temporary directory, given to the handler as the site's folder.
#include "pages/page_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "lib/base/log.h"
#include "lib/http/testing.h"

namespace pages {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavin-pages-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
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
    fs::create_directories(dir_ / "folder.html");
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
    deps.root = dir_.string();
    handler_ = makePageHandler(std::move(deps));
  }
  void TearDown() override {
    base::setLogSink({});
    fs::remove_all(dir_);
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

  fs::path dir_;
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

  fs::remove(dir_ / "quorval/templates/backend_js.html");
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

}  // namespace
}  // namespace pages
