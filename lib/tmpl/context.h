// HTML contexts: where in a page a place of the template stands (text, a tag,
// an attribute value, a script, a style sheet, a URL), how template text moves
// that place, and which escaper a value needs there. Not for the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/ascii.h"

namespace tmpl::detail {

enum class HtmlState : uint8_t {
  kText, kRCData, kTag, kAttrName, kAfterName, kBeforeValue, kAttrValue, kUrl,
  kJs, kJsDoubleQuoted, kJsSingleQuoted, kJsTemplate, kJsRegexp, kJsLineComment, kJsBlockComment,
  kCss, kCssDoubleQuoted, kCssSingleQuoted, kCssComment, kHtmlComment, kError
};
enum class Delimiter : uint8_t { kNone, kDoubleQuoted, kSingleQuoted, kUnquoted };
enum class Element : uint8_t { kNone, kScript, kScriptOther, kStyle, kTextarea, kTitle };
enum class AttrKind : uint8_t { kNone, kPlain, kUrl, kJs, kCss, kScriptType, kSrcdoc };
enum class UrlPart : uint8_t { kStart, kPath, kQuery, kUnknown };
enum class Slash : uint8_t { kRegexp, kDiv, kUnknown };

struct Context {
  HtmlState state = HtmlState::kText;
  Delimiter delimiter = Delimiter::kNone;
  Element element = Element::kNone;
  AttrKind attr = AttrKind::kNone;
  UrlPart url = UrlPart::kStart;
  Slash slash = Slash::kRegexp;
  bool inRegexpClass = false;  // inside [...] of a regular expression literal
  bool operator==(const Context&) const = default;
};

std::string describe(const Context& c);

// Moves the context across template text. When the text holds HTML comments
// in HTML text, `out` receives the text without them and `changed` is set.
// On text that cannot be classified, returns false with `err` set.
bool scanText(Context& c, std::string_view text, std::string& out, bool& changed, std::string& err);
// The same scan taking every tag through the general steps, one state at a
// time: what the fast loop over plain text and tags must agree with (tests).
bool scanTextStepwise(Context& c, std::string_view text, std::string& out, bool& changed, std::string& err);

// The context after a value was written at `c`.
Context afterValue(Context c);
// Joins the contexts two paths end in; HtmlState::kError when they cannot meet.
Context join(const Context& a, const Context& b);
// The context a top-level template may not end in (returns the reason).
const char* badEnd(const Context& c);

// ---- pieces of the scan (script_scan.cpp) ----

inline bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
using base::asciiLower;
using base::equalsIgnoreCase;

// The elements whose bodies the scan follows, by tag name.
Element elementOf(std::string_view name);
const char* elementName(Element e);
// What an attribute's value holds, by the attribute's name.
AttrKind attrKindOf(std::string_view rawName, Element element);
// Whether a script's type attribute names JavaScript (or JSON).
bool isJsType(std::string_view t);
// Moves a JavaScript context across `s` (already free of the element's end
// tag and of the attribute's quote).
bool scanJs(Context& c, std::string_view s, std::string& err);
void scanCss(Context& c, std::string_view s);
// Moves the context across the content of an attribute value.
bool scanAttrContent(Context& c, std::string_view s, std::string& err);

// ---- escaper choice ----

enum class EscaperKind : uint8_t {
  kNone, kHtml, kAttrName, kUrlStart, kUrlPath, kUrlQuery, kJsExpr, kJsStr, kCssValue, kCssStr
};
enum class HtmlLayer : uint8_t { kNone, kQuoted, kUnquoted };

struct Escaper {
  EscaperKind kind = EscaperKind::kNone;
  HtmlLayer layer = HtmlLayer::kNone;
  bool dropLastFunc = false;  // the pipeline already ends in this escaper
};

// Chooses the escaper for a value at `c` (the context is first moved into an
// attribute value when the action starts one); an error text when the
// place cannot take a value.
bool chooseEscaper(Context& c, Escaper& esc, std::string& err);

}  // namespace tmpl::detail
