// One thing wrong with the site, as the checker reports it, and the report
// that keeps each fault once however many pages lead to it.
#pragma once

#include <string>
#include <vector>

namespace sitecheck {

struct Problem {
  std::string file;        // inside the site's folder, "/"-separated; a folder ends in "/"
  unsigned line = 0, col = 0;  // from 1; 0 when the problem is the file as a whole
  std::string message;
  std::string page;        // the page (its request path) it was found through; empty: none
  // A warning: worth knowing, but the site works as meant (a link out of the
  // site); it does not make the check fail.
  bool warning = false;
};

// Problems in the order they were found, each fault once: a fault is its
// file and place and, at a place in the file, its reason (`key`). A broken
// shared piece met through every page is one problem.
class Report {
 public:
  // False (and nothing kept) when the same fault is already in.
  bool add(Problem p, const std::string& reason = {});
  const std::vector<Problem>& problems() const { return problems_; }
  // Ordered by file, then line and column, for editors and for reading.
  std::vector<Problem> sorted() const;

 private:
  std::vector<Problem> problems_;
  std::vector<std::string> keys_;
};

// "FILE:LINE:COL: message", or "FILE: message" without a place, with
// "warning: " before the message of a warning; `shownDir`
// is put in front of the file (the folder as the user named it, so that
// editors and CI open the right file from where they ran the checker).
std::string formatLine(const Problem& p, const std::string& shownDir);
// The same as one JSON object on one line: file, line, column, message, page,
// and "warning": true for a warning.
std::string formatJson(const Problem& p, const std::string& shownDir);
// "12 pages checked, 2 problems", and ", 1 warning" when there are any.
std::string summaryLine(size_t pages, size_t problems, size_t warnings = 0);

}  // namespace sitecheck
