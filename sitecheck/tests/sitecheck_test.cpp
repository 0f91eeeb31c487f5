// The checker run on broken sites, as a site editor would break them: each
// case starts from the example site (or an empty folder), makes its edits,
// and expects the checker's exact report and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sitecheck/cli.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::utf8Path;

// One edit of a fixture site: write a file, replace the first occurrence of
// a text in a file, remove a file, or make a folder.
struct Edit {
  enum Op { kWrite, kReplace, kRemove, kMkdir, kLink, kMove } op;
  const char* path;
  const char* a = "";
  const char* b = "";
};

struct SiteCase {
  const char* what;
  bool fromExample;  // else from an empty folder
  std::vector<Edit> edits;
  std::vector<std::string> report;  // standard output, line by line
  int status;
};

std::string readAll(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void apply(const stdfs::path& root, const Edit& e) {
  const stdfs::path p = root / utf8Path(e.path);
  switch (e.op) {
    case Edit::kWrite:
      stdfs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << e.a;
      break;
    case Edit::kReplace: {
      std::string text = readAll(p);
      const size_t at = text.find(e.a);
      ASSERT_NE(at, std::string::npos) << e.path << ": " << e.a;
      text.replace(at, std::string_view(e.a).size(), e.b);
      std::ofstream(p, std::ios::binary) << text;
      break;
    }
    case Edit::kRemove:
      ASSERT_TRUE(stdfs::remove(p)) << e.path;
      break;
    case Edit::kMkdir:
      stdfs::create_directories(p);
      break;
    case Edit::kLink:  // a symbolic link at path to a
      stdfs::create_symlink(utf8Path(e.a), p);
      break;
    case Edit::kMove:  // path renamed to a
      stdfs::rename(p, root / utf8Path(e.a));
      break;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const char* const kPieces[] = {"quorval/templates/backend_head.html", "quorval/templates/backend_header.html",
                               "quorval/templates/backend_menu.html", "quorval/templates/backend_footer.html",
                               "quorval/templates/backend_js.html"};

const std::vector<SiteCase>& siteCases() {
  static const std::vector<SiteCase> cases = {
      {"the example site checks clean", true, {}, {"6 pages checked, 0 problems"}, 0},
      {"an unclosed if names the line it opened on, and the visitor's 500",
       true,
       {{Edit::kReplace, "quorval/main.html", "คุณ{{.User.FullName}}", "คุณ{{if .User.UserID}}{{.User.FullName}}"}},
       {"quorval/main.html:15:21: {{if}} is never closed: no {{end}} for it before the end of the file (line 75); "
        "/quorval/main.html answers 500 \"template: main.html:75:1: unexpected EOF\"",
        "6 pages checked, 1 problem"},
       1},
      {"a broken shared piece is one problem, found through the first page",
       true,
       {{Edit::kReplace, "quorval/templates/backend_footer.html", "{{.CurrentYear}}", "{{.CurrentYear}"}},
       {"quorval/templates/backend_footer.html:3:22: unexpected \"}\" in command; every page answers 500 (found through /branches.html)",
        "6 pages checked, 1 problem"},
       1},
      {"a misspelt field cuts the page off where it stands",
       true,
       {{Edit::kReplace, "quorval/profile.html", "{{.User.FullName}}", "{{.User.FulName}}"}},
       {"quorval/profile.html:25:26: executing \"profile.html\" at <.User.FulName>: can't evaluate field FulName in type UserInfo; /quorval/profile.html answers 200 with the page cut off at this point (signed out)",
        "6 pages checked, 1 problem"},
       1},
      {"an unknown sub-template leaves an empty page",
       true,
       {{Edit::kReplace, "quorval/profile.html", "{{template \"backend_menu.html\" .}}", "{{template \"backend_menu\" .}}"}},
       {"quorval/profile.html:10:3: no such template \"backend_menu\"; /quorval/profile.html answers 200 with an empty page (signed out)",
        "6 pages checked, 1 problem"},
       1},
      {"a value the escaper cannot place leaves an empty page",
       true,
       {{Edit::kReplace, "quorval/reports.html", "<h1>", "<script>var page = `{{.CurrentPage}}`;</script><h1>"}},
       {"quorval/reports.html:15:29: cannot escape {{.CurrentPage}}: a value in a JavaScript template literal is not supported (JavaScript template literal in <script>); /quorval/reports.html answers 200 with an empty page (signed out)",
        "6 pages checked, 1 problem"},
       1},
      {"a fault met only when signed in says so, once for every page",
       true,
       {{Edit::kReplace, "quorval/templates/backend_header.html", "{{.User.FullName}}", "{{.User.Name}}"}},
       {"quorval/templates/backend_header.html:13:60: executing \"backend_header.html\" at <.User.Name>: can't evaluate field Name in type UserInfo; pages using it answer 200 with the page cut off at this point (found through /branches.html, signed in, with provinces)",
        "6 pages checked, 1 problem"},
       1},
      {"a fault met only with provinces says so",
       true,
       {{Edit::kReplace, "branches.html", "{{.PR_NAME}}", "{{.PR_NAM}}"}},
       {"branches.html:27:42: executing \"branches.html\" at <.PR_NAM>: can't evaluate field PR_NAM in type Province; /branches.html answers 200 with the page cut off at this point (signed out, with provinces)",
        "6 pages checked, 1 problem"},
       1},
      {"missing sign-in page and shared piece",
       true,
       {{Edit::kRemove, "quorval/index.html"}, {Edit::kRemove, "quorval/templates/backend_js.html"}},
       {"quorval/index.html: missing: it is the sign-in page; \"/\" and every request sent to sign in answer 404",
        "quorval/templates/backend_js.html: missing: every page answers 500",
        "5 pages checked, 2 problems"},
       1},
      {"names the server does not render as the editor meant",
       true,
       {{Edit::kMkdir, "news.html"}, {Edit::kWrite, "About.HTML", "<h1>{{.CurrentPage}}</h1>"},
        {Edit::kWrite, "docs/.html", "{{.CurrentPage}}"}},
       {"About.HTML: not rendered as a page: only names ending in \".html\" in lower case are (on Windows too); /About.HTML is sent as a plain file, template text and all",
        "docs/.html: never rendered as a page (/docs/.html names the page docs.html); it is sent as a plain file, template text and all",
        "news.html/: a folder named like a page: /news.html answers 500",
        "6 pages checked, 3 problems"},
       1},
      {"back-office material open without a sign-in",
       true,
       {{Edit::kWrite, "quorval/reports/index.html", "<p>{{.CurrentPage}}</p>"},
        {Edit::kWrite, "quorval/js/salaries.csv", "a,b"},
        {Edit::kWrite, "assets/old/quorval/main.html", "<p>x</p>"},
        {Edit::kWrite, "images/menu.html", "<p>{{.User.FullName}}</p>"},
        {Edit::kWrite, "images/plain.html", "<p>no actions</p>"}},
       {"assets/old/quorval/: back-office material outside /quorval/: the sign-in gate does not cover it, anyone can list and open it",
        "images/menu.html: template text in a folder the static route /images/ serves: anyone can read it as a plain file",
        "quorval/js/salaries.csv: back-office material open without a sign-in: every path with /css/, /js/ or /images/ in it is open, for style sheets, scripts and pictures; only those belong here",
        "quorval/reports/index.html: a back-office page open without a sign-in: every path ending in \"index.html\" is open, for the sign-in page",
        "7 pages checked, 4 problems"},
       1},
      {"pieces are read even when every page stops in itself",
       false,
       {{Edit::kWrite, "quorval/index.html", "{{end}}"}, {Edit::kWrite, kPieces[0], ""}, {Edit::kWrite, kPieces[1], ""},
        {Edit::kWrite, kPieces[2], "{{range .X}}"}, {Edit::kWrite, kPieces[3], ""}, {Edit::kWrite, kPieces[4], ""}},
       {"quorval/index.html:1:3: unexpected {{end}}; /quorval/index.html answers 500",
        "quorval/templates/backend_menu.html:1:1: {{range}} is never closed: no {{end}} for it before the end of the file (line 1); every page answers 500 \"template: backend_menu.html:1:13: unexpected EOF\"",
        "1 page checked, 2 problems"},
       1},
      {"a page in Thai with its fault counted in characters",
       true,
       {{Edit::kWrite, "หน้าแรก.html", "<p>สวัสดี {{.User.FullName | upper}}</p>"}},
       {"หน้าแรก.html:1:30: function \"upper\" not defined; /หน้าแรก.html answers 500",
        "7 pages checked, 1 problem"},
       1},
  };
#ifndef _WIN32
  // Links, made with the folder "shared" beside the site ("DIR" in the
  // report is the folder that holds both).
  static const std::vector<SiteCase> links = {
      {"links into the back office and out of the site",
       true,
       {{Edit::kLink, "pub", "quorval"}, {Edit::kLink, "start.html", "quorval/main.html"},
        {Edit::kLink, "assets/x", "../quorval"}, {Edit::kLink, "shared", "../shared"},
        {Edit::kLink, "quorval/shared", "../../shared"}},
       {"assets/x/: a link into the back office, to quorval/: in a folder the static route /assets/ serves, it "
        "publishes what the sign-in gate leaves open (index.html, /css/, /js/, /images/) under /assets/x/ and "
        "answers 404 for the rest; remove the link",
        "pub/: a link into the back office, to quorval/: it gives back-office files a second address, /pub/; the "
        "sign-in gate follows it and closes them there as under /quorval/, so it publishes what the gate leaves open "
        "(index.html, /css/, /js/, /images/); remove the link",
        "quorval/shared/: warning: a link out of the site, to DIR/shared: served as it is, behind the sign-in gate by "
        "its name under /quorval/",
        "shared/: warning: a link out of the site, to DIR/shared: served as it is, to anyone",
        "start.html: a link into the back office, to quorval/main.html: it gives back-office files a second address, "
        "/start.html; the sign-in gate follows it and closes them there as under /quorval/, so it publishes what the "
        "gate leaves open (index.html, /css/, /js/, /images/); remove the link",
        "6 pages checked, 3 problems, 2 warnings"},
       1},
      {"a link out of the site alone is a warning",
       true,
       {{Edit::kLink, "shared", "../shared"}},
       {"shared/: warning: a link out of the site, to DIR/shared: served as it is, to anyone",
        "6 pages checked, 0 problems, 1 warning"},
       0},
      {"a back office that is a link into the site",
       true,
       {{Edit::kMove, "quorval", "private"}, {Edit::kLink, "quorval", "private"}},
       {"quorval/: the back office is a link to private/: what lies there is open to anyone as /private/, which the "
        "sign-in gate does not cover; keep the back office's files in the folder quorval itself",
        // Its pages are checked under both names.
        "15 pages checked, 1 problem"},
       1},
  };
  static const std::vector<SiteCase> all = [] {
    std::vector<SiteCase> v = cases;
    v.insert(v.end(), links.begin(), links.end());
    return v;
  }();
  return all;
#else
  return cases;
#endif
}

TEST(SiteCheck, BrokenSitesReportWhatVisitorsWouldMeet) {
  // The tests run in this folder's source folder, on both systems.
  const stdfs::path example = utf8Path("../examples/site");
  for (const SiteCase& c : siteCases()) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir("sitecheck_");
    const stdfs::path site = dir.path() / "site";
    if (c.fromExample) {
      stdfs::copy(example, site, stdfs::copy_options::recursive);
    } else {
      stdfs::create_directory(site);
    }
    stdfs::create_directory(dir.path() / "shared");
    std::ofstream(dir.path() / "shared" / "notice.txt") << "shared";
    for (const Edit& e : c.edits) apply(site, e);
    std::ostringstream out, err;
    const int status = sitecheck::runCli({(dir.path() / "site").generic_string()}, out, err);
    // Files are named as seen from where the checker ran: here, through
    // the folder it was given.
    std::string report = out.str();
    const std::string prefix = site.generic_string() + "/";
    for (size_t at; (at = report.find(prefix)) != std::string::npos;) report.erase(at, prefix.size());
    const std::string holder = stdfs::weakly_canonical(dir.path()).generic_string();
    for (size_t at; (at = report.find(holder)) != std::string::npos;) report.replace(at, holder.size(), "DIR");
    EXPECT_EQ(lines(report), c.report) << report;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(SiteCheck, OutputFormsAndExitStatuses) {
  testsupport::TempDir dir("sitecheck_cli_");
  const std::string site = (dir.path() / "site").generic_string();
  stdfs::copy(utf8Path("../examples/site"), dir.path() / "site", stdfs::copy_options::recursive);
  stdfs::remove(dir.path() / "site" / utf8Path(kPieces[4]));
  std::ofstream(dir.path() / "a-file") << "x";
  const std::string missing = site + "/quorval/templates/backend_js.html";
  struct {
    std::vector<std::string> args;
    std::string out, err;  // err: its beginning
    int status;
  } cases[] = {
      {{"--json", site},
       "{\"file\":\"" + missing + "\",\"line\":0,\"column\":0,\"message\":\"missing: every page answers 500\","
       "\"page\":null}\n",
       "6 pages checked, 1 problem\n", 1},
      {{site, "--quiet"}, "", "", 1},
      {{(dir.path() / "none").generic_string()}, "", "tavin-sitecheck: cannot read the folder ", 2},
      {{(dir.path() / "a-file").generic_string()}, "", "tavin-sitecheck: cannot read the folder ", 2},
      {{"--quiet", (dir.path() / "none").generic_string()}, "", "", 2},
      {{"--bogus", site}, "", "tavin-sitecheck: unknown option --bogus", 2},
      {{site, site}, "", "tavin-sitecheck: one site folder only", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::ostringstream out, err;
    EXPECT_EQ(sitecheck::runCli(c.args, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str().substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "");
    }
  }
}

}  // namespace
