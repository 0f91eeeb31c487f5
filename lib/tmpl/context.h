// HTML contexts: where in a page a place of the template stands (text, a tag,
// an attribute value, a script, a style sheet, a URL), how template text moves
// that place, and which escaper a value needs there. Not for the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl::detail {

enum class St : uint8_t {
  kText, kRCData, kTag, kAttrName, kAfterName, kBeforeValue, kAttr, kUrl,
  kJs, kJsDqStr, kJsSqStr, kJsTmpl, kJsRegexp, kJsLineCmt, kJsBlockCmt,
  kCss, kCssDqStr, kCssSqStr, kCssCmt, kHtmlCmt, kError
};
enum class Delim : uint8_t { kNone, kDq, kSq, kSpace };
enum class Elem : uint8_t { kNone, kScript, kScriptOther, kStyle, kTextarea, kTitle };
enum class AttrKind : uint8_t { kNone, kPlain, kUrl, kJs, kCss, kScriptType, kSrcdoc };
enum class UrlPart : uint8_t { kStart, kPath, kQuery, kUnknown };
enum class Slash : uint8_t { kRegexp, kDiv, kUnknown };

struct Ctx {
  St st = St::kText;
  Delim delim = Delim::kNone;
  Elem elem = Elem::kNone;
  AttrKind attr = AttrKind::kNone;
  UrlPart url = UrlPart::kStart;
  Slash slash = Slash::kRegexp;
  bool reClass = false;  // inside [...] of a regular expression literal
  bool operator==(const Ctx&) const = default;
};

std::string describe(const Ctx& c);

// Moves the context across template text. When the text holds HTML comments
// in HTML text, `out` receives the text without them and `changed` is set.
// On text that cannot be classified, returns false with `err` set.
bool scanText(Ctx& c, std::string_view text, std::string& out, bool& changed, std::string& err);
// The same scan taking every tag through the general steps, one state at a
// time: what the fast loop over plain text and tags must agree with (tests).
bool scanTextStepwise(Ctx& c, std::string_view text, std::string& out, bool& changed, std::string& err);

// The context after a value was written at `c`.
Ctx afterValue(Ctx c);
// Joins the contexts two paths end in; St::kError when they cannot meet.
Ctx join(const Ctx& a, const Ctx& b);
// The context a top-level template may not end in (returns the reason).
const char* badEnd(const Ctx& c);

// ---- pieces of the scan (script_scan.cpp) ----

inline bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool asciiIeq(std::string_view a, std::string_view b);

// The elements whose bodies the scan follows, by tag name.
Elem elemOf(std::string_view name);
const char* elemName(Elem e);
// What an attribute's value holds, by the attribute's name.
AttrKind attrKindOf(std::string_view rawName, Elem elem);
// Whether a script's type attribute names JavaScript (or JSON).
bool isJsType(std::string_view t);
// Moves a JavaScript context across `s` (already free of the element's end
// tag and of the attribute's quote).
bool scanJs(Ctx& c, std::string_view s, std::string& err);
void scanCss(Ctx& c, std::string_view s);
// Moves the context across the content of an attribute value.
bool scanAttrContent(Ctx& c, std::string_view s, std::string& err);

// ---- escaper choice ----

enum class EscKind : uint8_t {
  kNone, kHtml, kAttrName, kUrlStart, kUrlPath, kUrlQuery, kJsExpr, kJsStr, kCssValue, kCssStr
};
enum class HtmlLayer : uint8_t { kNone, kQuoted, kUnquoted };

struct Esc {
  EscKind kind = EscKind::kNone;
  HtmlLayer layer = HtmlLayer::kNone;
  bool dropLastFunc = false;  // the pipeline already ends in this escaper
};

// Chooses the escaper for a value at `c` (the context is first moved into an
// attribute value when the action starts one); an error text when the
// place cannot take a value.
bool chooseEscaper(Ctx& c, Esc& esc, std::string& err);

}  // namespace tmpl::detail
