// The escapers that make a value safe where it lands, and the values' text
// forms they start from. Not for the application.
#pragma once

#include <string>
#include <string_view>

#include "lib/tmpl/context.h"
#include "lib/tmpl/template.h"

namespace tmpl::detail {

// Writes `v` escaped by `esc` onto `out`.
void writeEscaped(const Escaper& esc, const Value& v, std::string& out);

// Escaping helpers also used by the html, js and urlquery functions.
void escapeHtml(std::string_view s, std::string& out, HtmlLayer layer);
void escapeJsString(std::string_view s, std::string& out);
void escapeQuery(std::string_view s, std::string& out);

// Text forms.
void appendText(const Value& v, std::string& out);
void appendFloat(double d, std::string& out);

}  // namespace tmpl::detail
