/*
 * Finds out what visitors would get from a page by parsing it and running it with trial data. A
 * parse error ends the check of that page, since there is nothing to run; otherwise each trial
 * runs on the same parsed set. Errors are turned into problems worded by their effect, and the
 * report drops repeats. The return value tells the caller whether the shared pieces were reached,
 * and checkPiecesAlone() covers them when they were not.
 */
#include "sitecheck/page_check.h"

#include "pages/page_files.h"
#include "pages/page_path.h"
#include "pages/page_render.h"
#include "sitecheck/site_rules.h"
#include "sitecheck/trial_data.h"

namespace sitecheck {

namespace {

// What a parse error means to visitors; `page` is empty when the pieces
// were parsed alone.
void reportParseError(const base::Error& err, const std::string& page, Report& report) {
  const std::string file = err.at.name.empty() ? page : err.at.name;
  // False when the pieces are parsed alone, as there is no page to blame; the outcome then reads
  // "every page answers 500".
  const bool inPage = !page.empty() && file == page;
  const std::string url = page.empty() ? std::string() : pageUrl(page);
  const std::string outcome = inPage ? url + " answers 500" : "every page answers 500";
  const std::string through = inPage || page.empty() ? "" : " (found through " + url + ")";
  Problem p{file, err.at.line, err.at.col, "", url};
  if (err.at.line == 0) {
    p.message = "cannot be read (" + err.text + "); " + outcome + through;
  } else if (err.opened.line != 0) {
    // The file's end is where the parser noticed; where the block began is
    // where the author has to look.
    p.line = err.opened.line;
    p.col = err.opened.col;
    p.message = err.opener + " is never closed: no {{end}} for it before the end of the file (line " +
                std::to_string(err.at.line) + "); " + outcome + " \"" + err.text + "\"" + through;
  } else {
    p.message = err.reason + "; " + outcome + through;
  }
  // The bare reason is passed along because the message names the page it was found through.
  // Compared by message, one broken piece would be reported again for each page.
  report.add(std::move(p), err.reason);
}

void reportRunError(const base::Error& err, size_t written, const std::string& page, const std::string& trial,
                    Report& report) {
  const std::string url = pageUrl(page);
  const std::string file = err.at.name.empty() ? page : err.at.name;
  const bool inPage = file == page;
  // The status is 200 either way, as the error comes up while rendering. The bytes written before
  // it decide whether the visitor sees nothing or the start of a page.
  std::string outcome = written == 0 ? "200 with an empty page" : "200 with the page cut off at this point";
  outcome = inPage ? url + " answers " + outcome + " (" + trial + ")"
                   : "pages using it answer " + outcome + " (found through " + url + ", " + trial + ")";
  // Without a line there is no place to point to, so the error's full text is used in place of its
  // short reason.
  report.add({file, err.at.line, err.at.col, (err.at.line ? err.reason : err.text) + "; " + outcome, url},
             err.reason);
}

}  // namespace

Parsed checkPage(const std::string& root, const std::string& page, Report& report) {
  auto set = pages::parsePage(root, page);
  if (!set) {
    reportParseError(set.error(), page, report);
    return set.error().at.name == page ? Parsed::kInPage : Parsed::kInPieces;
  }
  // The trials depend on the page's base path, which is derived from its URL as for a request.
  const std::string basePath = pages::pageNames(pageUrl(page)).basePath;
  for (const Trial& trial : trialsFor(basePath)) {
    size_t written = 0;
    // The sink counts the bytes and drops them; returning true lets the run go on to its end or
    // its first error.
    base::Status st = pages::runPage(*set, pages::pageData(trial.facts), [&written](std::string& chunk) {
      written += chunk.size();
      return true;
    });
    // A failed trial does not stop the others, since different data can reach different faults.
    // The same fault met again is kept once, with the label of the trial that met it first.
    if (!st) reportRunError(st.error(), written, page, trial.label, report);
  }
  return Parsed::kWhole;
}

void checkPiecesAlone(const std::string& root, Report& report) {
  auto set = tmpl::parseFiles(std::vector<std::string>(pages::kSharedPieces.begin(), pages::kSharedPieces.end()),
                              root);
  // The empty page name makes the problem carry no URL and no "found through".
  if (!set) reportParseError(set.error(), "", report);
}

}  // namespace sitecheck
