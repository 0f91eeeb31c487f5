// Parsing and running a page: the page file with the shared pieces as one
// template set, then the page's own template with its data. The server and
// the site checker both render through here, so they cannot disagree.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/tmpl/template.h"

namespace pages {

// Parses the page file htmlFile (a name inside the folder root) with the
// shared pieces (pageFiles). The error is what a visitor is answered with.
base::Result<tmpl::TemplateSet> parsePage(std::string_view root, const std::string& htmlFile);

// Checks and runs the page's own template with `data` into `sink`: nothing
// is written when the check fails; an execution error stops the output
// where it happens.
base::Status runPage(const tmpl::TemplateSet& set, const tmpl::Value& data, const tmpl::TakingSink& sink);

}  // namespace pages
