// The parts of the HTML scan that look inside things: element and attribute
// names, JavaScript, CSS and URLs in attribute values and element bodies.
#include <cctype>
#include <string>

#include "lib/tmpl/context.h"

namespace tmpl::detail {

// Classifies element and attribute names, and moves a Context across JavaScript, CSS and URL text
// so that its state afterwards tells what kind of place comes next. Attribute values enter through
// scanAttrContent, which decodes character references where there are some and hands the text to
// scanJs, scanCss or scanUrl. The Context carries the open quote, comment or regular expression
// and the meaning of a slash, so a later call resumes where the last one stopped. Of the three
// scanners scanJs alone can fail, giving its reason in `err`.
Element elementOf(std::string_view name) {
  // Most tags are none of these: the length and first letter tell at once.
  if (name.size() < 5 || name.size() > 8) return Element::kNone;
  char first = asciiLower(name[0]);
  if (first == 's') {
    if (equalsIgnoreCase(name, "script")) return Element::kScript;
    if (equalsIgnoreCase(name, "style")) return Element::kStyle;
  } else if (first == 't') {
    if (equalsIgnoreCase(name, "textarea")) return Element::kTextarea;
    if (equalsIgnoreCase(name, "title")) return Element::kTitle;
  }
  return Element::kNone;
}

// Both script kinds give "script", since they differ in the type attribute and not in the tag; an
// element without a special body gives "".
const char* elementName(Element e) {
  switch (e) {
    case Element::kScript:
    case Element::kScriptOther: return "script";
    case Element::kStyle: return "style";
    case Element::kTextarea: return "textarea";
    case Element::kTitle: return "title";
    default: return "";
  }
}

AttrKind attrKindOf(std::string_view rawName, Element element) {
  // Lower-cased into a small buffer; names longer than it are plain unless
  // they are event handlers or name a URL (checked on the copy below).
  char buf[64];
  // Declared out here because `n` may view it until the function returns.
  std::string big;
  std::string_view n;
  if (rawName.size() <= sizeof buf) {
    for (size_t i = 0; i < rawName.size(); ++i) buf[i] = asciiLower(rawName[i]);
    n = std::string_view(buf, rawName.size());
  } else {
    big = base::asciiLowerCopy(rawName);
    n = big;
  }
  // Both prefixes are six characters long, so "xlink:href" is judged as "href" and becomes a URL.
  if (n.substr(0, 6) == "xmlns:" || n.substr(0, 6) == "xlink:") n.remove_prefix(6);
  // Runs before the lookups by length, so "onclick" is script whatever else the name contains; a
  // bare "on" is too short to count.
  if (n.size() > 2 && n[0] == 'o' && n[1] == 'n') return AttrKind::kJs;
  switch (n.size()) {
    case 3:
      if (n == "src") return AttrKind::kUrl;
      break;
    case 4:
      if (n == "href" || n == "cite" || n == "data" || n == "icon") return AttrKind::kUrl;
      // The type attribute matters on script elements alone, where it decides whether the body is
      // JavaScript; elsewhere it falls through and ends up plain.
      if (n == "type" && (element == Element::kScript || element == Element::kScriptOther)) return AttrKind::kScriptType;
      break;
    case 5:
      if (n == "style") return AttrKind::kCss;
      break;
    case 6:
      if (n == "action" || n == "poster" || n == "usemap") return AttrKind::kUrl;
      if (n == "srcdoc") return AttrKind::kSrcdoc;
      break;
    case 8:
      if (n == "longdesc" || n == "codebase" || n == "manifest") return AttrKind::kUrl;
      break;
    case 10:
      if (n == "formaction" || n == "background") return AttrKind::kUrl;
      break;
    default:
      break;
  }
  // Unlisted names count as URLs when "url" or "uri" occurs anywhere in them: "data-url" is a URL,
  // "data-id" stays plain.
  for (size_t i = 0; i + 3 <= n.size(); ++i) {
    if (n[i] == 'u' && n[i + 1] == 'r' && (n[i + 2] == 'l' || n[i + 2] == 'i')) return AttrKind::kUrl;
  }
  return AttrKind::kPlain;
}

bool isJsType(std::string_view t) {
  // Parameters go first, then the spaces around the rest: " text/javascript ; charset=utf-8" is
  // compared as "text/javascript".
  size_t semi = t.find(';');
  if (semi != std::string_view::npos) t = t.substr(0, semi);
  while (!t.empty() && isHtmlSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && isHtmlSpace(t.back())) t.remove_suffix(1);
  // The empty entry makes an empty type count as JavaScript. The JSON types are listed too, so
  // those bodies get the JavaScript treatment.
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
  // The bounds are the shortest and longest keywords, "do" (2) and "instanceof" (10); a longer
  // keyword added below needs a higher limit. Case counts, as it does in JavaScript.
  if (w.size() < 2 || w.size() > 10 || w[0] < 'a' || w[0] > 'z') return false;
  static constexpr std::string_view kw[] = {"return", "typeof", "case", "do", "else", "in", "instanceof",
                                            "new", "delete", "void", "throw", "yield", "await", "of"};
  for (std::string_view k : kw) {
    if (w == k) return true;
  }
  return false;
}

bool isJsIdent(char c) {
  // Bytes from 0x80 up are parts of UTF-8 characters and keep a non-ASCII name in one token; the
  // cast is needed because char may be signed.
  return isAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Moves a JavaScript context across `s` (already free of the element's end

// One step in expression position: a token, or the start of a string,
// comment or regular expression; false when a '/' cannot be told.
bool stepJsExpr(Context& c, std::string_view s, size_t& i, std::string& err) {
  size_t n = s.size();
  char ch = s[i];
  // Space leaves `slash` alone, so the one in "a / b" is still judged by the "a" before it.
  if (isHtmlSpace(ch)) {
    ++i;
  } else if (ch == '"') {
    c.state = HtmlState::kJsDoubleQuoted;
    ++i;
  } else if (ch == '\'') {
    c.state = HtmlState::kJsSingleQuoted;
    ++i;
  } else if (ch == '`') {
    c.state = HtmlState::kJsTemplate;
    ++i;
  } else if (ch == '/') {
    if (i + 1 < n && s[i + 1] == '/') {
      c.state = HtmlState::kJsLineComment;
      i += 2;
    } else if (i + 1 < n && s[i + 1] == '*') {
      c.state = HtmlState::kJsBlockComment;
      i += 2;
    } else if (c.slash == Slash::kRegexp) {
      c.state = HtmlState::kJsRegexp;
      c.inRegexpClass = false;
      ++i;
    } else if (c.slash == Slash::kDiv) {
      // A division wants an operand next, so another slash after it would open a regular
      // expression.
      c.slash = Slash::kRegexp;
      ++i;
    } else {
      // Neither meaning is known here, and a wrong guess would misread all that follows, so the
      // scan gives up.
      err = "'/' could start a division or a regular expression";
      return false;
    }
  } else if (isJsIdent(ch)) {
    // The dot joins the token only if it began with a digit: "1.5" is one token, while "a.b" stops
    // at the dot.
    size_t b = i;
    while (i < n && (isJsIdent(s[i]) || (s[i] == '.' && i > b && s[b] >= '0' && s[b] <= '9'))) ++i;
    // After "return" a slash opens a regular expression; after a name or number, as in "x/2", it
    // divides.
    c.slash = isRegexpKeyword(s.substr(b, i - b)) ? Slash::kRegexp : Slash::kDiv;
  } else if (ch == ')' || ch == ']') {
    c.slash = Slash::kDiv;
    ++i;
  } else {
    // Other punctuation is taken to expect an operand, so in "x=/a/" the first slash opens a
    // regular expression.
    c.slash = Slash::kRegexp;
    ++i;
  }
  return true;
}

}  // namespace

// tag and of the attribute's quote).
bool scanJs(Context& c, std::string_view s, std::string& err) {
  // An empty `s` changes nothing. Each pass handles one state until it ends or the text runs out,
  // then dispatches again on the new state.
  size_t i = 0, n = s.size();
  while (i < n) {
    switch (c.state) {
      case HtmlState::kJs:
        if (!stepJsExpr(c, s, i, err)) return false;
        break;
      case HtmlState::kJsDoubleQuoted:
      case HtmlState::kJsSingleQuoted:
      case HtmlState::kJsTemplate: {
        char q = c.state == HtmlState::kJsDoubleQuoted ? '"' : c.state == HtmlState::kJsSingleQuoted ? '\'' : '`';
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            // Skips the backslash here and the escaped character in the loop's own step, so the
            // inner quote of "a\"b" does not close the string.
            ++i;
          } else if (s[i] == q) {
            c.state = HtmlState::kJs;
            // A finished string is a value, so a slash right after it divides.
            c.slash = Slash::kDiv;
            ++i;
            break;
          }
        }
        break;
      }
      case HtmlState::kJsRegexp:
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            ++i;
          } else if (s[i] == '[') {
            c.inRegexpClass = true;
          } else if (s[i] == ']') {
            c.inRegexpClass = false;
          } else if (s[i] == '/' && !c.inRegexpClass) {
            // A slash inside brackets is plain text: in /[/]/ the second slash is passed over and
            // the third one closes. Flags that follow are read as an identifier.
            c.state = HtmlState::kJs;
            c.slash = Slash::kDiv;
            ++i;
            break;
          }
        }
        break;
      case HtmlState::kJsLineComment: {
        size_t nl = s.find_first_of("\n\r", i);
        if (nl == std::string_view::npos) {
          i = n;
        } else {
          c.state = HtmlState::kJs;
          i = nl + 1;
        }
        break;
      }
      case HtmlState::kJsBlockComment: {
        size_t e = s.find("*/", i);
        if (e == std::string_view::npos) {
          i = n;
        } else {
          c.state = HtmlState::kJs;
          i = e + 2;
        }
        break;
      }
      default:
        // Reached when the caller passes a context that is in none of the JavaScript states above.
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
      case HtmlState::kCss: {
        // Quotes and slashes are the only characters that can leave plain CSS, so the rest is
        // jumped over.
        size_t k = s.find_first_of("\"'/", i);
        if (k == std::string_view::npos) return;
        i = k + 1;
        if (s[k] == '"') c.state = HtmlState::kCssDoubleQuoted;
        if (s[k] == '\'') c.state = HtmlState::kCssSingleQuoted;
        // A slash without a star after it, as in "16px/1.5", leaves the state as it is.
        if (s[k] == '/' && i < n && s[i] == '*') {
          c.state = HtmlState::kCssComment;
          ++i;
        }
        break;
      }
      case HtmlState::kCssDoubleQuoted:
      case HtmlState::kCssSingleQuoted: {
        char q = c.state == HtmlState::kCssDoubleQuoted ? '"' : '\'';
        for (; i < n; ++i) {
          if (s[i] == '\\') {
            // An unescaped newline ends a CSS string even without its quote; an escaped one is
            // skipped here and the string goes on.
            ++i;
          } else if (s[i] == q || s[i] == '\n') {
            c.state = HtmlState::kCss;
            ++i;
            break;
          }
        }
        break;
      }
      case HtmlState::kCssComment: {
        size_t e = s.find("*/", i);
        // The state stays in the comment, so the next call goes on looking for its end.
        if (e == std::string_view::npos) return;
        c.state = HtmlState::kCss;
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
  // The query part is final: once a '?' or '#' has been seen, later pieces of the same URL cannot
  // lead back to the path.
  if (c.url == UrlPart::kQuery || s.empty()) return;
  for (char ch : s) {
    if (ch == '?' || ch == '#') {
      c.url = UrlPart::kQuery;
      return;
    }
  }
  // Text with neither mark moves a URL off its start: "/users/" gives the path, "/users?id=" the
  // query.
  if (c.url == UrlPart::kStart) c.url = UrlPart::kPath;
}

// Character references inside attribute values change what the script or
// style engine sees, so JavaScript and CSS in attributes are scanned decoded.
std::string decodeRefs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Names are matched with their case, as in "NewLine" and "Tab". A name missing here stays
  // undecoded in the output.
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
        // Stops growing once past the Unicode range, so endless digits cannot overflow: the
        // largest result is 0x10FFFF * 16 + 15, well within 32 bits. "&#39;" and "&#x27;" both
        // give 39, the single quote.
        if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++j;
      }
      // No digits after "&#": the ampersand is kept as text and the loop goes on with the
      // character after it.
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
      // These four names also count without a semicolon, so "&quot" decodes, while "&apos" needs
      // its ";".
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
    case HtmlState::kAttrValue:
      return true;
    case HtmlState::kUrl:
      scanUrl(c, s);
      return true;
    default:
      break;
  }
  // Relies on the JavaScript states standing together in the enum, from kJs to kJsBlockComment;
  // one placed outside that range would be sent to scanCss.
  bool isJs = c.state >= HtmlState::kJs && c.state <= HtmlState::kJsBlockComment;
  // Decoding makes a copy, so it is done only when there is an ampersand. With it,
  // onclick="f(&quot;" is seen to stand inside a string.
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
