// Contextual escaping: a small HTML/JavaScript/CSS/URL state machine that
// follows template text to learn where each value lands, and the escapers
// that make a value safe there. Anything the machine cannot classify is an
// error: it fails closed.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/tmpl/internal.h"

namespace tmpl::detail {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
std::string lowerStr(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}

// Bytes that end a tag name (1) and, with '=', an attribute name (2).
struct NameTable {
  uint8_t t[256] = {};
  constexpr NameTable() {
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '>', '/'}) t[c] = 3;
    t[static_cast<unsigned char>('=')] = 2;
  }
};
constexpr NameTable kNames;
inline bool endsTagName(char c) { return kNames.t[static_cast<unsigned char>(c)] & 1; }
inline bool endsAttrName(char c) { return kNames.t[static_cast<unsigned char>(c)] != 0; }

const char kHex[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

Elem elemOf(std::string_view name) {
  if (ieq(name, "script")) return Elem::Script;
  if (ieq(name, "style")) return Elem::Style;
  if (ieq(name, "textarea")) return Elem::Textarea;
  if (ieq(name, "title")) return Elem::Title;
  return Elem::None;
}

const char* elemName(Elem e) {
  switch (e) {
    case Elem::Script:
    case Elem::ScriptOther: return "script";
    case Elem::Style: return "style";
    case Elem::Textarea: return "textarea";
    case Elem::Title: return "title";
    default: return "";
  }
}

AttrKind attrKindOf(std::string_view rawName, Elem elem) {
  // Lower-cased into a small buffer; names longer than it are plain unless
  // they are event handlers or name a URL (checked on the copy below).
  char buf[64];
  std::string big;
  std::string_view n;
  if (rawName.size() <= sizeof buf) {
    for (size_t i = 0; i < rawName.size(); ++i) buf[i] = lower(rawName[i]);
    n = std::string_view(buf, rawName.size());
  } else {
    big = lowerStr(rawName);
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
      if (n == "type" && (elem == Elem::Script || elem == Elem::ScriptOther)) return AttrKind::ScriptType;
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
  while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
  static const char* const types[] = {
      "", "module", "text/javascript", "application/javascript", "application/ecmascript",
      "text/ecmascript", "application/x-javascript", "application/x-ecmascript", "text/jscript",
      "text/livescript", "text/x-javascript", "text/x-ecmascript", "application/json",
      "application/ld+json", "text/json"};
  for (const char* k : types) {
    if (ieq(t, k)) return true;
  }
  return false;
}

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
  return isAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Moves a JavaScript context across `s` (already free of the element's end
// tag and of the attribute's quote).
bool scanJs(Ctx& c, std::string_view s, std::string& err) {
  size_t i = 0, n = s.size();
  while (i < n) {
    char ch = s[i];
    switch (c.st) {
      case St::Js:
        if (isSpace(ch)) {
          ++i;
        } else if (ch == '"') {
          c.st = St::JsDqStr;
          ++i;
        } else if (ch == '\'') {
          c.st = St::JsSqStr;
          ++i;
        } else if (ch == '`') {
          c.st = St::JsTmpl;
          ++i;
        } else if (ch == '/') {
          if (i + 1 < n && s[i + 1] == '/') {
            c.st = St::JsLineCmt;
            i += 2;
          } else if (i + 1 < n && s[i + 1] == '*') {
            c.st = St::JsBlockCmt;
            i += 2;
          } else if (c.slash == Slash::Regexp) {
            c.st = St::JsRegexp;
            c.reClass = false;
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
        break;
      case St::JsDqStr:
      case St::JsSqStr:
      case St::JsTmpl: {
        char q = c.st == St::JsDqStr ? '"' : c.st == St::JsSqStr ? '\'' : '`';
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == q) {
            c.st = St::Js;
            c.slash = Slash::Div;
            ++i;
            break;
          }
        }
        break;
      }
      case St::JsRegexp:
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == '[') {
            c.reClass = true;
          } else if (s[i] == ']') {
            c.reClass = false;
          } else if (s[i] == '/' && !c.reClass) {
            c.st = St::Js;
            c.slash = Slash::Div;
            ++i;
            break;
          }
        }
        break;
      case St::JsLineCmt: {
        size_t nl = s.find_first_of("\n\r", i);
        if (nl == std::string_view::npos) {
          i = n;
        } else {
          c.st = St::Js;
          i = nl + 1;
        }
        break;
      }
      case St::JsBlockCmt: {
        size_t e = s.find("*/", i);
        if (e == std::string_view::npos) {
          i = n;
        } else {
          c.st = St::Js;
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

void scanCss(Ctx& c, std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    switch (c.st) {
      case St::Css: {
        size_t k = s.find_first_of("\"'/", i);
        if (k == std::string_view::npos) return;
        i = k + 1;
        if (s[k] == '"') c.st = St::CssDqStr;
        if (s[k] == '\'') c.st = St::CssSqStr;
        if (s[k] == '/' && i < n && s[i] == '*') {
          c.st = St::CssCmt;
          ++i;
        }
        break;
      }
      case St::CssDqStr:
      case St::CssSqStr: {
        char q = c.st == St::CssDqStr ? '"' : '\'';
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == q || s[i] == '\n') {
            c.st = St::Css;
            ++i;
            break;
          }
        }
        break;
      }
      case St::CssCmt: {
        size_t e = s.find("*/", i);
        if (e == std::string_view::npos) return;
        c.st = St::Css;
        i = e + 2;
        break;
      }
      default:
        return;
    }
  }
}

void scanUrl(Ctx& c, std::string_view s) {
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
        int d = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (lower(s[j]) - 'a' + 10);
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
    while (j < s.size() && isAlnum(s[j])) ++j;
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

// Moves the context across the content of an attribute value.
bool scanAttrContent(Ctx& c, std::string_view s, std::string& err) {
  switch (c.st) {
    case St::Attr:
      return true;
    case St::Url:
      scanUrl(c, s);
      return true;
    default:
      break;
  }
  bool isJs = c.st >= St::Js && c.st <= St::JsBlockCmt;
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

// Finds "</name" (case-insensitive, ending at space, '/', '>' or the end).
size_t findEndTag(std::string_view s, std::string_view name, size_t from) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    if (i + 2 + name.size() > s.size()) return std::string_view::npos;
    if (!ieq(s.substr(i + 2, name.size()), name)) continue;
    size_t k = i + 2 + name.size();
    if (k == s.size() || isSpace(s[k]) || s[k] == '/' || s[k] == '>') return i;
  }
  return std::string_view::npos;
}

Ctx valueStart(Ctx c, Delim d) {
  c.delim = d;
  switch (c.attr) {
    case AttrKind::Url: c.st = St::Url; c.url = UrlPart::Start; break;
    case AttrKind::Js: c.st = St::Js; c.slash = Slash::Regexp; break;
    case AttrKind::Css: c.st = St::Css; break;
    default: c.st = St::Attr; break;
  }
  return c;
}

Ctx tagClosed(Ctx c) {
  Ctx r;
  switch (c.elem) {
    case Elem::Script: r.st = St::Js; r.elem = Elem::Script; r.slash = Slash::Regexp; break;
    case Elem::ScriptOther: r.st = St::RCData; r.elem = Elem::ScriptOther; break;
    case Elem::Style: r.st = St::Css; r.elem = Elem::Style; break;
    case Elem::Textarea: r.st = St::RCData; r.elem = Elem::Textarea; break;
    case Elem::Title: r.st = St::RCData; r.elem = Elem::Title; break;
    default: break;
  }
  return r;
}

bool inTagStates(St s) {
  return s == St::Tag || s == St::AttrName || s == St::AfterName || s == St::BeforeValue;
}

}  // namespace

std::string describe(const Ctx& c) {
  static const char* const names[] = {
      "HTML text", "element text", "tag", "attribute name", "after attribute name",
      "before attribute value", "attribute value", "URL", "JavaScript", "JavaScript string",
      "JavaScript string", "JavaScript template literal", "JavaScript regular expression",
      "JavaScript comment", "JavaScript comment", "CSS", "CSS string", "CSS string", "CSS comment",
      "HTML comment", "error"};
  std::string r = names[static_cast<int>(c.st)];
  if (c.elem != Elem::None) r += std::string(" in <") + elemName(c.elem) + ">";
  if (c.delim == Delim::Dq) r += " (double-quoted attribute)";
  if (c.delim == Delim::Sq) r += " (single-quoted attribute)";
  if (c.delim == Delim::Space) r += " (unquoted attribute)";
  return r;
}

bool scanText(Ctx& c, std::string_view s, std::string& out, bool& changed, std::string& err) {
  size_t i = 0, n = s.size();
  size_t copied = 0;  // with comments dropped: how much of s is already in out
  // A literal attribute name may not continue one a value started: its kind
  // (event handler, URL, ...) would be unknown.
  if (c.st == St::AttrName && n > 0 && !isSpace(s[0]) && s[0] != '=' && s[0] != '>' && s[0] != '/') {
    err = "attribute name continues across an action";
    return false;
  }
  if (c.st == St::HtmlCmt) {
    // Inside a comment that an earlier text opened: drop from the start.
    changed = true;
    out.clear();
  }
  size_t typeValueStart = std::string_view::npos;  // script type="..." being read
  while (i < n) {
    switch (c.st) {
      case St::Text: {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
          i = n;
          break;
        }
        if (lt + 1 >= n || (lt + 2 >= n && s[lt + 1] == '/')) {
          // A value right after "<" could open a tag no one checked.
          err = "'<' directly before an action";
          return false;
        }
        char nx = s[lt + 1];
        if (nx == '!' && lt + 3 < n && s[lt + 2] == '-' && s[lt + 3] == '-') {
          if (!changed) {
            changed = true;
            out.clear();
          }
          out.append(s.substr(copied, lt - copied));
          c.st = St::HtmlCmt;
          i = lt + 4;
          // "<!-->" and "<!--->" close at once.
          if (i < n && s[i] == '>') {
            c.st = St::Text;
            i += 1;
          } else if (i + 1 < n && s[i] == '-' && s[i + 1] == '>') {
            c.st = St::Text;
            i += 2;
          }
          copied = i;
        } else if (isAlpha(nx) || (nx == '/' && lt + 2 < n && isAlpha(s[lt + 2]))) {
          size_t b = lt + (nx == '/' ? 2 : 1);
          size_t e = b;
          while (e < n && !endsTagName(s[e])) ++e;
          c = Ctx{};
          c.st = St::Tag;
          c.elem = nx == '/' ? Elem::None : elemOf(s.substr(b, e - b));
          i = e;
        } else {
          i = lt + 1;
        }
        break;
      }
      case St::HtmlCmt: {
        size_t e = s.find("-->", i);
        if (e == std::string_view::npos) {
          i = n;
          copied = n;
        } else {
          c.st = St::Text;
          i = e + 3;
          copied = i;
        }
        break;
      }
      case St::RCData:
      case St::Js: case St::JsDqStr: case St::JsSqStr: case St::JsTmpl: case St::JsRegexp:
      case St::JsLineCmt: case St::JsBlockCmt:
      case St::Css: case St::CssDqStr: case St::CssSqStr: case St::CssCmt:
      case St::Url: case St::Attr: {
        if (c.delim == Delim::None) {
          // An element body: runs to the element's end tag.
          size_t e = findEndTag(s, elemName(c.elem), i);
          std::string_view body = s.substr(i, (e == std::string_view::npos ? n : e) - i);
          if (c.st != St::RCData) {
            bool isJs = c.st >= St::Js && c.st <= St::JsBlockCmt;
            if (isJs) {
              if (!scanJs(c, body, err)) return false;
            } else {
              scanCss(c, body);
            }
          }
          if (e == std::string_view::npos) {
            i = n;
          } else {
            c = Ctx{};
            c.st = St::Tag;
            size_t k = e + 2;  // past "</" and the element's name
            while (k < n && !endsTagName(s[k])) ++k;
            i = k;
          }
          break;
        }
        // An attribute value: runs to its delimiter.
        size_t e;
        if (c.delim == Delim::Dq) {
          e = s.find('"', i);
        } else if (c.delim == Delim::Sq) {
          e = s.find('\'', i);
        } else {
          e = i;
          while (e < n && !isSpace(s[e]) && s[e] != '>') ++e;
          if (e == n) e = std::string_view::npos;
        }
        std::string_view content = s.substr(i, (e == std::string_view::npos ? n : e) - i);
        if (c.attr == AttrKind::ScriptType) {
          if (typeValueStart == std::string_view::npos) {
            err = "a script's type attribute is split by an action";
            return false;
          }
        } else if (!scanAttrContent(c, content, err)) {
          return false;
        }
        if (e == std::string_view::npos) {
          i = n;
          break;
        }
        if (c.attr == AttrKind::ScriptType) {
          c.elem = isJsType(s.substr(typeValueStart, e - typeValueStart)) ? Elem::Script : Elem::ScriptOther;
          typeValueStart = std::string_view::npos;
        }
        Elem el = c.elem;
        c = Ctx{};
        c.st = St::Tag;
        c.elem = el;
        i = e + (s[e] == '"' || s[e] == '\'' ? 1 : 0);
        break;
      }
      case St::Tag: {
        while (i < n && (isSpace(s[i]) || s[i] == '/')) ++i;
        if (i >= n) break;
        if (s[i] == '>') {
          c = tagClosed(c);
          ++i;
          break;
        }
        size_t b = i;
        ++i;  // the first character belongs to the name whatever it is
        while (i < n && !endsAttrName(s[i])) ++i;
        c.attr = attrKindOf(s.substr(b, i - b), c.elem);
        c.st = i < n ? St::AfterName : St::AttrName;
        if (i < n && s[i] == '=') {
          c.st = St::BeforeValue;
          ++i;
        }
        break;
      }
      case St::AttrName: {
        // Only reached when the name ended at an action; the next
        // character decides (see the check at the top).
        c.st = St::AfterName;
        break;
      }
      case St::AfterName: {
        while (i < n && isSpace(s[i])) ++i;
        if (i >= n) break;
        if (s[i] == '=') {
          c.st = St::BeforeValue;
          ++i;
        } else {
          c.st = St::Tag;
          c.attr = AttrKind::None;
        }
        break;
      }
      case St::BeforeValue: {
        while (i < n && isSpace(s[i])) ++i;
        if (i >= n) break;
        if (s[i] == '>') {
          c.st = St::Tag;
          c.attr = AttrKind::None;
          break;
        }
        Delim d = s[i] == '"' ? Delim::Dq : s[i] == '\'' ? Delim::Sq : Delim::Space;
        if (d != Delim::Space) ++i;
        if (c.attr == AttrKind::ScriptType) typeValueStart = i;
        AttrKind kind = c.attr;
        c = valueStart(c, d);
        c.attr = kind;
        break;
      }
      default:
        err = "internal: bad context";
        return false;
    }
  }
  if (changed) {
    if (c.st != St::HtmlCmt) out.append(s.substr(copied));
  }
  if (c.attr == AttrKind::ScriptType && c.delim != Delim::None && typeValueStart != std::string_view::npos) {
    err = "a script's type attribute is split by an action";
    return false;
  }
  return true;
}

Ctx afterValue(Ctx c) {
  switch (c.st) {
    case St::Tag:
    case St::AfterName:
      c.st = St::AttrName;
      c.attr = AttrKind::Plain;
      break;
    case St::Url:
      if (c.url != UrlPart::Query) c.url = UrlPart::Unknown;
      break;
    case St::Js:
      c.slash = Slash::Div;
      break;
    default:
      break;
  }
  return c;
}

Ctx join(const Ctx& a, const Ctx& b) {
  if (a == b) return a;
  Ctx x = a, y = b;
  // An attribute name that ended at a branch's end is complete: both sides
  // are then simply inside the tag.
  for (Ctx* c : {&x, &y}) {
    if (c->st == St::AttrName || c->st == St::AfterName) {
      c->st = St::Tag;
      c->attr = AttrKind::None;
    }
  }
  if (x == y) return x;
  if (x.st == St::Url && y.st == St::Url) {
    x.url = y.url = UrlPart::Unknown;
    if (x == y) return x;
  }
  if (x.st == St::Js && y.st == St::Js) {
    x.slash = y.slash = Slash::Unknown;
    if (x == y) return x;
  }
  Ctx e;
  e.st = St::Error;
  return e;
}

const char* badEnd(const Ctx& c) {
  if (c.st == St::HtmlCmt) return "ends inside an HTML comment";
  if (inTagStates(c.st) || c.delim != Delim::None) return "ends inside a tag";
  return nullptr;
}

bool chooseEscaper(Ctx& c, Esc& esc, std::string& err) {
  if (c.st == St::BeforeValue) {
    AttrKind kind = c.attr;
    c = valueStart(c, Delim::Space);
    c.attr = kind;
  }
  HtmlLayer layer = c.delim == Delim::None ? HtmlLayer::None
                    : c.delim == Delim::Space ? HtmlLayer::Unquoted
                                              : HtmlLayer::Quoted;
  esc.layer = layer;
  switch (c.st) {
    case St::Text:
    case St::RCData:
      esc.kind = EscKind::Html;
      esc.layer = HtmlLayer::Quoted;
      return true;
    case St::Attr:
      if (c.attr == AttrKind::Srcdoc) {
        err = "a value in a srcdoc attribute cannot be escaped";
        return false;
      }
      if (c.attr == AttrKind::ScriptType) {
        err = "a value in a script's type attribute cannot be escaped";
        return false;
      }
      esc.kind = EscKind::Html;
      return true;
    case St::Tag:
    case St::AttrName:
    case St::AfterName:
      esc.kind = EscKind::AttrName;
      esc.layer = HtmlLayer::None;
      return true;
    case St::Url:
      esc.kind = c.url == UrlPart::Start ? EscKind::UrlStart
                 : c.url == UrlPart::Path ? EscKind::UrlPath
                                          : EscKind::UrlQuery;
      return true;
    case St::Js:
      esc.kind = EscKind::JsExpr;
      return true;
    case St::JsDqStr:
    case St::JsSqStr:
      esc.kind = EscKind::JsStr;
      return true;
    case St::Css:
      esc.kind = EscKind::CssValue;
      return true;
    case St::CssDqStr:
    case St::CssSqStr:
      esc.kind = EscKind::CssStr;
      return true;
    case St::JsTmpl:
      err = "a value in a JavaScript template literal is not supported";
      return false;
    case St::JsRegexp:
      err = "a value in a JavaScript regular expression is not supported";
      return false;
    case St::JsLineCmt:
    case St::JsBlockCmt:
      err = "a value in a JavaScript comment is not supported";
      return false;
    case St::CssCmt:
      err = "a value in a CSS comment is not supported";
      return false;
    case St::HtmlCmt:
      err = "a value in an HTML comment is not supported";
      return false;
    default:
      err = "a value in this place cannot be escaped";
      return false;
  }
}

// ---- escapers ----

namespace {

// Per byte: 0 passes; 1 is escaped everywhere; 2 only in unquoted values.
struct HtmlTable {
  uint8_t t[256] = {};
  constexpr HtmlTable() {
    for (unsigned char c : {'&', '<', '>', '"', '\'', '+', '\0'}) t[c] = 1;
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '=', '`'}) t[c] = 2;
  }
};
constexpr HtmlTable kHtml;

const char* htmlRef(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    case '+': return "&#43;";
    case '\0': return "\xEF\xBF\xBD";
    case ' ': return "&#32;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\f': return "&#12;";
    case '\r': return "&#13;";
    case '=': return "&#61;";
    default: return "&#96;";
  }
}

}  // namespace

void escapeHtml(std::string_view s, std::string& out, HtmlLayer layer) {
  const uint8_t limit = layer == HtmlLayer::Unquoted ? 2 : 1;
  const size_t n = s.size();
  size_t run = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Skip sixteen bytes at a time while none of them needs a reference.
  if (limit == 1) {
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), plus = _mm_set1_epi8('+'),
                  nul = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      __m128i m = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, dq))),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sq), _mm_cmpeq_epi8(v, plus)), _mm_cmpeq_epi8(v, nul)));
      if (_mm_movemask_epi8(m) != 0) break;
      i += 16;
    }
  }
#endif
  for (; i < n; ++i) {
    uint8_t k = kHtml.t[static_cast<unsigned char>(s[i])];
    if (k == 0 || k > limit) continue;
    out.append(s.data() + run, i - run);
    out.append(htmlRef(s[i]));
    run = i + 1;
  }
  out.append(s.data() + run, n - run);
}

void escapeJsString(std::string_view s, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    char buf[8];
    size_t skip = 1;
    switch (ch) {
      case '\\': rep = "\\\\"; break;
      case '\n': rep = "\\n"; break;
      case '\r': rep = "\\r"; break;
      case '\t': rep = "\\t"; break;
      default:
        break;
    }
    if (!rep && (ch < 0x20 || ch == 0x7F || ch == '<' || ch == '>' || ch == '&' || ch == '\'' ||
                 ch == '"')) {
      std::memcpy(buf, "\\u00", 4);
      buf[4] = kHexLower[ch >> 4];
      buf[5] = kHexLower[ch & 15];
      buf[6] = 0;
      rep = buf;
    } else if (!rep && ch == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      rep = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      skip = 3;
    }
    if (rep) {
      out.append(s.data() + run, i - run);
      out.append(rep);
      i += skip - 1;
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

void escapeQuery(std::string_view s, std::string& out) {
  for (unsigned char ch : s) {
    if (isAlnum(static_cast<char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
}

namespace {

// Percent-encodes what may not stand in a URL as it is; keeps the URL's
// own structure (reserved characters) and existing %XX escapes.
void normalizeUrl(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    bool keep = isAlnum(static_cast<char>(ch)) || std::strchr("-_.~!#$&*+,/:;=?@[]", ch) != nullptr;
    if (ch == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      keep = true;
    }
    if (ch == 0) keep = false;
    if (keep) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
}

bool safeUrlScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  size_t other = s.find_first_of("/?#");
  if (other != std::string_view::npos && other < colon) return true;  // relative
  std::string_view scheme = s.substr(0, colon);
  return ieq(scheme, "http") || ieq(scheme, "https") || ieq(scheme, "mailto");
}

bool safeCss(std::string_view s) {
  for (char ch : s) {
    if (!(isAlnum(ch) || ch == '-' || ch == '#' || ch == '.' || ch == '%' || ch == ' ' || ch == ',')) {
      return false;
    }
  }
  return true;
}

void escapeCssString(std::string_view s, std::string& out) {
  for (unsigned char ch : s) {
    if (ch >= 0x80 || isAlnum(static_cast<char>(ch)) || ch == ' ' || ch == '-' || ch == '_' ||
        ch == '.' || ch == ',' || ch == '#' || ch == '%') {
      out += static_cast<char>(ch);
    } else {
      out += '\\';
      if (ch >= 16) out += kHexLower[ch >> 4];
      out += kHexLower[ch & 15];
      out += ' ';
    }
  }
}

void appendJsValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.asInt());
      break;
    case Value::Kind::Float:
      if (std::isfinite(v.asFloat())) {
        appendFloat(v.asFloat(), out);
      } else {
        out += "null";
      }
      break;
    case Value::Kind::Text:
      out += '"';
      escapeJsString(v.asText(), out);
      out += '"';
      break;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) out += ',';
        first = false;
        appendJsValue(e, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.asMap()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        escapeJsString(k, out);
        out += "\":";
        appendJsValue(e, out);
      }
      out += '}';
      break;
    }
    case Value::Kind::Record: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.asRecord().fields) {
        if (!first) out += ',';
        first = false;
        out += '"';
        escapeJsString(k, out);
        out += "\":";
        appendJsValue(e, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

void writeEscaped(const Esc& esc, const Value& v, std::string& out) {
  if (esc.kind == EscKind::JsExpr) {
    // Padded with spaces so the literal cannot join the tokens beside it.
    if (esc.layer == HtmlLayer::None) {
      out += ' ';
      appendJsValue(v, out);
      out += ' ';
    } else {
      std::string js = " ";
      appendJsValue(v, js);
      js += ' ';
      escapeHtml(js, out, esc.layer);
    }
    return;
  }
  // Every other escaper works on the value's text; no value is empty text.
  std::string tmp;
  const std::string* text = &tmp;
  if (v.kind() == Value::Kind::Text) {
    text = &v.asText();
  } else if (!v.isNil()) {
    appendText(v, tmp);
  }
  const std::string& s = *text;
  if (esc.kind == EscKind::Html) {
    escapeHtml(s, out, esc.layer);
    return;
  }
  if (esc.kind == EscKind::AttrName) {
    bool ok = !s.empty();
    for (char ch : s) {
      if (!(isAlnum(ch) || ch == '_' || ch == '-')) ok = false;
    }
    // A name chosen at run time may not make an event handler, URL or style
    // attribute: the text after it was checked as a plain attribute.
    if (ok && attrKindOf(s, Elem::None) != AttrKind::Plain) ok = false;
    out += ok ? std::string_view(s) : std::string_view("ZgotmplZ");
    return;
  }
  std::string mid;
  switch (esc.kind) {
    case EscKind::UrlStart:
      if (safeUrlScheme(s)) {
        normalizeUrl(s, mid);
      } else {
        mid = "#ZgotmplZ";
      }
      break;
    case EscKind::UrlPath:
      normalizeUrl(s, mid);
      break;
    case EscKind::UrlQuery:
      escapeQuery(s, mid);
      break;
    case EscKind::JsStr:
      escapeJsString(s, mid);
      break;
    case EscKind::CssValue:
      mid = safeCss(s) ? s : std::string("ZgotmplZ");
      break;
    case EscKind::CssStr:
      escapeCssString(s, mid);
      break;
    default:
      break;
  }
  if (esc.layer == HtmlLayer::None) {
    out += mid;
  } else {
    escapeHtml(mid, out, esc.layer);
  }
}

// ---- text forms ----

void appendFloat(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void appendText(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "<no value>";
      break;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Kind::Int: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, r.ptr);
      break;
    }
    case Value::Kind::Float:
      appendFloat(v.asFloat(), out);
      break;
    case Value::Kind::Text:
      out += v.asText();
      break;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) out += ' ';
        first = false;
        appendText(e, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.asMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendText(e, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::Record: {
      out += '{';
      bool first = true;
      for (const auto& f : v.asRecord().fields) {
        if (!first) out += ' ';
        first = false;
        appendText(f.second, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace tmpl::detail

namespace tmpl {

bool Value::truth() const {
  switch (kind()) {
    case Kind::Nil: return false;
    case Kind::Bool: return asBool();
    case Kind::Int: return asInt() != 0;
    case Kind::Float: return asFloat() != 0.0;
    case Kind::Text: return !asText().empty();
    case Kind::List: return !asList().empty();
    case Kind::Map: return !asMap().empty();
    case Kind::Record: return true;
  }
  return false;
}

std::string Value::text() const {
  std::string s;
  detail::appendText(*this, s);
  return s;
}

std::string Value::typeName() const {
  switch (kind()) {
    case Kind::Nil: return "nil";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float64";
    case Kind::Text: return "string";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::Record: return asRecord().type;
  }
  return "";
}

const Value* Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.first.size() == name.size() && (name.empty() || f.first[0] == name[0]) && f.first == name) {
      return &f.second;
    }
  }
  return nullptr;
}

}  // namespace tmpl
