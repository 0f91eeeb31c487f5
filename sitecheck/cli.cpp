/*
 * Runs the checker from its arguments to its exit status. Arguments are read in one pass that may
 * end early with the usage text; then checkSite() does the work and its sorted problems are
 * printed. Everything is written to the two streams passed in, so a caller can capture it.
 */
#include "sitecheck/cli.h"

#include "sitecheck/site_check.h"

namespace sitecheck {

namespace {

constexpr const char* kUsage =
    "usage: tavin-sitecheck [--quiet] [--json] [SITE_DIR]\n"
    "Checks the site in SITE_DIR (default: the current folder) as the server would render it.\n"
    "  --quiet  print nothing; the exit status tells: 0 nothing wrong, 1 problems, 2 folder unreadable\n"
    "  --json   one JSON object per problem and line; the summary goes to the error output\n";

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool quiet = false, json = false;
  std::string dir;
  bool haveDir = false;
  // Options may come before or after the folder. A lone "-" counts as a folder name, and an
  // unknown option after the folder gets the "one site folder only" message. Help ends the run as
  // soon as it is met, even if a later argument is wrong.
  for (const std::string& a : args) {
    if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return kClean;
    } else if (a.starts_with("-") && a != "-" && !haveDir) {
      err << "tavin-sitecheck: unknown option " << a << "\n" << kUsage;
      return kUnreadable;
    } else if (haveDir) {
      err << "tavin-sitecheck: one site folder only\n" << kUsage;
      return kUnreadable;
    } else {
      dir = a;
      haveDir = true;
    }
  }
  const std::string root = haveDir ? dir : ".";
  auto result = checkSite(root);
  if (!result) {
    // Quiet covers this message but not the usage errors above, which are printed regardless.
    if (!quiet) err << "tavin-sitecheck: cannot read the folder " << root << ": " << result.error().text << "\n";
    return kUnreadable;
  }
  // Files are named as seen from where the checker ran: editors and CI
  // open them from there.
  const std::string shown = !haveDir || dir == "." || dir == "./" ? "" : dir;
  const std::vector<Problem> problems = result->report.sorted();
  // Warnings are part of problems, so the subtraction below can't wrap. They also decide the
  // status: 3 problems of which 3 are warnings end as kClean, 3 of which 2 are warnings as
  // kProblems.
  size_t warnings = 0;
  for (const Problem& p : problems) warnings += p.warning ? 1 : 0;
  if (!quiet) {
    for (const Problem& p : problems) out << (json ? formatJson(p, shown) : formatLine(p, shown)) << "\n";
    (json ? err : out) << summaryLine(result->pages, problems.size() - warnings, warnings) << "\n";
  }
  // Warnings alone (a link out of the site) leave the site as it is meant.
  return problems.size() == warnings ? kClean : kProblems;
}

}  // namespace sitecheck
