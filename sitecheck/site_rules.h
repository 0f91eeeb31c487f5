// What the layout of the site's files means to a visitor, decided from the
// list of files alone (no file is read here): which files are pages, which
// required files are missing, which names the server will not render as
// the editor meant, and what of the back office is open without a sign-in.
// The answers come from the server's own rules (pages/page_path.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sitecheck/problem.h"
#include "sitecheck/site_files.h"

namespace sitecheck {

// Whether the server renders the file at `path` (inside the site) as a
// page: a name ending in ".html" that a request reaches through the page
// handler (not a static route) and that names itself as the page file.
// The shared pieces in quorval/templates/ are pieces, not pages.
bool isPage(std::string_view path);

// The request path that renders a page: "/" + path.
std::string pageUrl(std::string_view path);

// The pages among the entries, in the entries' order.
std::vector<std::string> pagesOf(const std::vector<SiteEntry>& entries);

// Missing sign-in page or shared piece, a folder named like a page, a page
// named so that the server sends it as a plain file.
void layoutProblems(const std::vector<SiteEntry>& entries, Report& report);

// Back-office material a visitor reaches without a sign-in: back-office
// pages and files the gate lets through, copies of the back office outside
// /quorval/, and template text in the folders of the static routes.
void exposureProblems(const std::vector<SiteEntry>& entries, Report& report);

// Symbolic links, by where the server finds they lead: every link from
// outside the back office into it (an error: the back office under another
// name), a back office that is itself a link into the site (an error: what
// lies there is open under its own name), and every link out of the site
// (a warning: served as it is, naming where it leads).
void linkProblems(const std::vector<SiteEntry>& entries, Report& report);

}  // namespace sitecheck
