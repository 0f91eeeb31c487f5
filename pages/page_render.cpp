/*
 * Joins the template library to the site's file list: pageFiles names what to parse under root,
 * and the parsed set runs into the caller's sink.
 */
#include "pages/page_render.h"

#include "pages/page_files.h"

namespace pages {

base::Result<tmpl::TemplateSet> parsePage(std::string_view root, const std::string& htmlFile) {
  const auto files = pageFiles(htmlFile);
  return tmpl::parseFiles(std::span<const std::string_view>(files), root);
}

base::Status runPage(const tmpl::TemplateSet& set, const tmpl::Value& data, const tmpl::TakingSink& sink) {
  return set.executeTaking(data, sink);
}

}  // namespace pages
