#include "sitecheck/site_check.h"

#include "sitecheck/page_check.h"
#include "sitecheck/site_files.h"
#include "sitecheck/site_rules.h"

namespace sitecheck {

base::Result<SiteResult> checkSite(const std::string& root) {
  auto entries = listSite(root);
  if (!entries) return entries.error();
  SiteResult result;
  layoutProblems(*entries, result.report);
  exposureProblems(*entries, result.report);
  linkProblems(*entries, result.report);
  bool piecesParsed = false;
  for (const std::string& page : pagesOf(*entries)) {
    ++result.pages;
    if (checkPage(root, page, result.report) != Parsed::kInPage) piecesParsed = true;
  }
  // A parse stops at the first broken file, and the page comes first: when
  // every page stopped in itself, the pieces are still to be read.
  if (!piecesParsed) checkPiecesAlone(root, result.report);
  return result;
}

}  // namespace sitecheck
