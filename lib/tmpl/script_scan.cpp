// The parts of the HTML scan that look inside things: element and attribute
// names, JavaScript, CSS and URLs in attribute values and element bodies.
#include <cctype>
#include <string>

#include "lib/tmpl/context.h"

namespace tmpl::detail {

Element elementOf(std::string_view name) {
  // Most tags are none of these: the length and first letter tell at once.
  if (name.size() < 5 || name.size() > 8) return Element::None;
  char first = asciiLower(name[0]);
  if (first == 's') {
    if (equalsIgnoreCase(name, "script")) return Element::Script;
    if (equalsIgnoreCase(name, "style")) return Element::Style;
  } else if (first == 't') {
    if (equalsIgnoreCase(name, "textarea")) return Element::Textarea;
    if (equalsIgnoreCase(name, "title")) return Element::Title;
  }
  return Element::None;
}

const char* elementName(Element e) {
  switch (e) {
    case Element::Script:
    case Element::ScriptOther: return "script";
    case Element::Style: return "style";
    case Element::Textarea: return "textarea";
    case Element::Title: return "title";
    default: return "";
  }
}

AttrKind attrKindOf(std::string_view rawName, Element element) {
  // Lower-cased into a small buffer; names longer than it are plain unless
  // they are event handlers or name a URL (checked on the copy below).
  char buf[64];
  std::string big;
  std::string_view n;
  if (rawName.size() <= sizeof buf) {
    for (size_t i = 0; i < rawName.size(); ++i) buf[i] = asciiLower(rawName[i]);
    n = std::string_view(buf, rawName.size());
  } else {
    big = base::asciiLowerCopy(rawName);
    n = big;
  }
  if (n.substr(0, 6) == "xmlns:" || n.substr(0, 6) == "xlink:") n.remove_prefix(6);
  if (n.size() > 2 && n[0] == 'o' && n[1] == 'n') return AttrKind::Js;
  switch (n.size()) {
    case 3:
      if (n == "src") return AttrKind::Url;
      break;
    case 4:
      if (n == "href" || n == "cite" || n == "data" || n == "icon") return AttrKind::Url;
      if (n == "type" && (element == Element::Script || element == Element::ScriptOther)) return AttrKind::ScriptType;
      break;
    case 5:
      if (n == "style") return AttrKind::Css;
      break;
    case 6:
      if (n == "action" || n == "poster" || n == "usemap") return AttrKind::Url;
      if (n == "srcdoc") return AttrKind::Srcdoc;
      break;
    case 8:
      if (n == "longdesc" || n == "codebase" || n == "manifest") return AttrKind::Url;
      break;
    case 10:
      if (n == "formaction" || n == "background") return AttrKind::Url;
      break;
    default:
      break;
  }
  for (size_t i = 0; i + 3 <= n.size(); ++i) {
    if (n[i] == 'u' && n[i + 1] == 'r' && (n[i + 2] == 'l' || n[i + 2] == 'i')) return AttrKind::Url;
  }
  return AttrKind::Plain;
}

bool isJsType(std::string_view t) {
  size_t semi = t.find(';');
  if (semi != std::string_view::npos) t = t.substr(0, semi);
  while (!t.empty() && isHtmlSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && isHtmlSpace(t.back())) t.remove_suffix(1);
  static const char* const types[] = {
      "", "module", "text/javascript", "application/javascript", "application/ecmascript",
      "text/ecmascript", "application/x-javascript", "application/x-ecmascript", "text/jscript",
      "text/livescript", "text/x-javascript", "text/x-ecmascript", "application/json",
      "application/ld+json", "text/json"};
  for (const char* k : types) {
    if (equalsIgnoreCase(t, k)) return true;
  }
  return false;
}

namespace {


// Words after which a slash starts a regular expression, not a division.
bool isRegexpKeyword(std::string_view w) {
  if (w.size() < 2 || w.size() > 10 || w[0] < 'a' || w[0] > 'z') return false;
  static constexpr std::string_view kw[] = {"return", "typeof", "case", "do", "else", "in", "instanceof",
                                            "new", "delete", "void", "throw", "yield", "await", "of"};
  for (std::string_view k : kw) {
    if (w == k) return true;
  }
  return false;
}

bool isJsIdent(char c) {
  return isAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Moves a JavaScript context across `s` (already free of the element's end

// One step in expression position: a token, or the start of a string,
// comment or regular expression; false when a '/' cannot be told.
bool stepJsExpr(Context& c, std::string_view s, size_t& i, std::string& err) {
  size_t n = s.size();
  char ch = s[i];
  if (isHtmlSpace(ch)) {
    ++i;
  } else if (ch == '"') {
    c.state = HtmlState::JsDoubleQuoted;
    ++i;
  } else if (ch == '\'') {
    c.state = HtmlState::JsSingleQuoted;
    ++i;
  } else if (ch == '`') {
    c.state = HtmlState::JsTemplate;
    ++i;
  } else if (ch == '/') {
    if (i + 1 < n && s[i + 1] == '/') {
      c.state = HtmlState::JsLineComment;
      i += 2;
    } else if (i + 1 < n && s[i + 1] == '*') {
      c.state = HtmlState::JsBlockComment;
      i += 2;
    } else if (c.slash == Slash::Regexp) {
      c.state = HtmlState::JsRegexp;
      c.inRegexpClass = false;
      ++i;
    } else if (c.slash == Slash::Div) {
      c.slash = Slash::Regexp;
      ++i;
    } else {
      err = "'/' could start a division or a regular expression";
      return false;
    }
  } else if (isJsIdent(ch)) {
    size_t b = i;
    while (i < n && (isJsIdent(s[i]) || (s[i] == '.' && i > b && s[b] >= '0' && s[b] <= '9'))) ++i;
    c.slash = isRegexpKeyword(s.substr(b, i - b)) ? Slash::Regexp : Slash::Div;
  } else if (ch == ')' || ch == ']') {
    c.slash = Slash::Div;
    ++i;
  } else {
    c.slash = Slash::Regexp;
    ++i;
  }
  return true;
}

}  // namespace

// tag and of the attribute's quote).
bool scanJs(Context& c, std::string_view s, std::string& err) {
  size_t i = 0, n = s.size();
  while (i < n) {
    switch (c.state) {
      case HtmlState::Js:
        if (!stepJsExpr(c, s, i, err)) return false;
        break;
      case HtmlState::JsDoubleQuoted:
      case HtmlState::JsSingleQuoted:
      case HtmlState::JsTemplate: {
        char q = c.state == HtmlState::JsDoubleQuoted ? '"' : c.state == HtmlState::JsSingleQuoted ? '\'' : '`';
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == q) {
            c.state = HtmlState::Js;
            c.slash = Slash::Div;
            ++i;
            break;
          }
        }
        break;
      }
      case HtmlState::JsRegexp:
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == '[') {
            c.inRegexpClass = true;
          } else if (s[i] == ']') {
            c.inRegexpClass = false;
          } else if (s[i] == '/' && !c.inRegexpClass) {
            c.state = HtmlState::Js;
            c.slash = Slash::Div;
            ++i;
            break;
          }
        }
        break;
      case HtmlState::JsLineComment: {
        size_t nl = s.find_first_of("\n\r", i);
        if (nl == std::string_view::npos) {
          i = n;
        } else {
          c.state = HtmlState::Js;
          i = nl + 1;
        }
        break;
      }
      case HtmlState::JsBlockComment: {
        size_t e = s.find("*/", i);
        if (e == std::string_view::npos) {
          i = n;
        } else {
          c.state = HtmlState::Js;
          i = e + 2;
        }
        break;
      }
      default:
        err = "internal: bad JavaScript state";
        return false;
    }
  }
  return true;
}

void scanCss(Context& c, std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    switch (c.state) {
      case HtmlState::Css: {
        size_t k = s.find_first_of("\"'/", i);
        if (k == std::string_view::npos) return;
        i = k + 1;
        if (s[k] == '"') c.state = HtmlState::CssDoubleQuoted;
        if (s[k] == '\'') c.state = HtmlState::CssSingleQuoted;
        if (s[k] == '/' && i < n && s[i] == '*') {
          c.state = HtmlState::CssComment;
          ++i;
        }
        break;
      }
      case HtmlState::CssDoubleQuoted:
      case HtmlState::CssSingleQuoted: {
        char q = c.state == HtmlState::CssDoubleQuoted ? '"' : '\'';
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == q || s[i] == '\n') {
            c.state = HtmlState::Css;
            ++i;
            break;
          }
        }
        break;
      }
      case HtmlState::CssComment: {
        size_t e = s.find("*/", i);
        if (e == std::string_view::npos) return;
        c.state = HtmlState::Css;
        i = e + 2;
        break;
      }
      default:
        return;
    }
  }
}


namespace {

void scanUrl(Context& c, std::string_view s) {
  if (c.url == UrlPart::Query || s.empty()) return;
  for (char ch : s) {
    if (ch == '?' || ch == '#') {
      c.url = UrlPart::Query;
      return;
    }
  }
  if (c.url == UrlPart::Start) c.url = UrlPart::Path;
}

// Character references inside attribute values change what the script or
// style engine sees, so JavaScript and CSS in attributes are scanned decoded.
std::string decodeRefs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static const struct { const char* name; const char* text; } named[] = {
      {"quot", "\""}, {"apos", "'"}, {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"sol", "/"},
      {"bsol", "\\"}, {"grave", "`"}, {"lpar", "("}, {"rpar", ")"}, {"ast", "*"},
      {"midast", "*"}, {"colon", ":"}, {"semi", ";"}, {"comma", ","}, {"period", "."},
      {"excl", "!"}, {"quest", "?"}, {"equals", "="}, {"plus", "+"}, {"lsqb", "["},
      {"rsqb", "]"}, {"lbrack", "["}, {"rbrack", "]"}, {"lcub", "{"}, {"rcub", "}"},
      {"lbrace", "{"}, {"rbrace", "}"}, {"NewLine", "\n"}, {"Tab", "\t"}, {"dollar", "$"},
      {"percnt", "%"}, {"num", "#"}, {"commat", "@"}, {"Hat", "^"}, {"lowbar", "_"},
      {"verbar", "|"}, {"vert", "|"}, {"VerticalLine", "|"}, {"nbsp", " "}};
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      uint32_t cp = 0;
      size_t b = j;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : (s[j] >= '0' && s[j] <= '9'))) {
        int d = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (asciiLower(s[j]) - 'a' + 10);
        if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++j;
      }
      if (j == b) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      // Only the ASCII result matters to the scanners; others become a letter.
      out += cp < 0x80 && cp != 0 ? static_cast<char>(cp) : 'x';
      i = j;
      continue;
    }
    size_t b = j;
    while (j < s.size() && isAsciiAlnum(s[j])) ++j;
    std::string_view name = s.substr(b, j - b);
    bool semi = j < s.size() && s[j] == ';';
    bool done = false;
    for (auto& e : named) {
      if (name == e.name && (semi || name == "quot" || name == "amp" || name == "lt" || name == "gt")) {
        out += e.text;
        i = semi ? j + 1 : j;
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}


}  // namespace

// Moves the context across the content of an attribute value.
bool scanAttrContent(Context& c, std::string_view s, std::string& err) {
  switch (c.state) {
    case HtmlState::AttrValue:
      return true;
    case HtmlState::Url:
      scanUrl(c, s);
      return true;
    default:
      break;
  }
  bool isJs = c.state >= HtmlState::Js && c.state <= HtmlState::JsBlockComment;
  if (s.find('&') != std::string_view::npos) {
    std::string d = decodeRefs(s);
    if (isJs) return scanJs(c, d, err);
    scanCss(c, d);
    return true;
  }
  if (isJs) return scanJs(c, s, err);
  scanCss(c, s);
  return true;
}


}  // namespace tmpl::detail
