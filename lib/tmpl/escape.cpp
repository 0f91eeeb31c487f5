// The escapers: one per kind of place a value can land in.
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/tmpl/escape.h"

namespace tmpl::detail {

namespace {

// Upper-case digits serve the percent escapes, the lower-case ones the JavaScript and CSS escapes.
const char kHex[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

// Per byte: 0 passes; 1 is escaped everywhere; 2 only in unquoted values.
struct HtmlTable {
  uint8_t t[256] = {};
  constexpr HtmlTable() {
    for (unsigned char c : {'&', '<', '>', '"', '\'', '+', '\0'}) t[c] = 1;
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '=', '`'}) t[c] = 2;
  }
};
constexpr HtmlTable kHtml;

// Meant for bytes the table marks 1 or 2; the default case then stands for the backtick, the one
// marked byte not listed.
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

// Copies unescaped stretches in one piece: run is the start of what has not been written yet. For
// "a<b" the loop appends "a" and "&lt;", sets run to 2, and the last append adds "b".
void escapeHtml(std::string_view s, std::string& out, HtmlLayer layer) {
  const uint8_t limit = layer == HtmlLayer::kUnquoted ? 2 : 1;
  const size_t n = s.size();
  size_t run = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Skip sixteen bytes at a time while none of them needs a reference.
  if (limit == 1) {
    // These seven bytes must match class 1 of the table: a byte added there but not here would be
    // skipped unescaped. Unquoted values also need class 2, so they take the loop below from the
    // start.
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), plus = _mm_set1_epi8('+'),
                  nul = _mm_setzero_si128();
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      __m128i m = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, dq))),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sq), _mm_cmpeq_epi8(v, plus)), _mm_cmpeq_epi8(v, nul)));
      // The byte loop takes over from this block to the end. run is still 0, so the skipped blocks
      // go out with its first append.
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
    // The short escapes above have set rep already, so this covers the remaining control bytes,
    // and the quotes and markup characters. The buffer takes four fixed characters, two digits and
    // the terminator.
    if (!rep && (ch < 0x20 || ch == 0x7F || ch == '<' || ch == '>' || ch == '&' || ch == '\'' ||
                 ch == '"')) {
      std::memcpy(buf, "\\u00", 4);
      buf[4] = kHexLower[ch >> 4];
      buf[5] = kHexLower[ch & 15];
      buf[6] = 0;
      rep = buf;
    } else if (!rep && ch == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are line separators that older JavaScript does not allow inside a string
      // literal. Each is three bytes in UTF-8, hence the skip of 3.
      rep = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      skip = 3;
    }
    if (rep) {
      out.append(s.data() + run, i - run);
      out.append(rep);
      // The loop adds the last step itself; run then starts just after the replaced bytes.
      i += skip - 1;
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

// Works byte by byte, so "a b&c" becomes "a%20b%26c" and a character of several UTF-8 bytes
// becomes several escapes.
void escapeQuery(std::string_view s, std::string& out) {
  for (unsigned char ch : s) {
    if (isAsciiAlnum(static_cast<char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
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
    bool keep = isAsciiAlnum(static_cast<char>(ch)) || std::strchr("-_.~!#$&*+,/:;=?@[]", ch) != nullptr;
    // A percent sign stays only before two hex digits: "%41" is kept, while "100%" becomes
    // "100%25".
    if (ch == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      keep = true;
    }
    // strchr also finds the terminator of its list, so a zero byte would otherwise count as one to
    // keep.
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

// A colon after the first '/', '?' or '#' belongs to a relative URL, so "/a:b" passes. Otherwise
// the text before the colon must be one of the three schemes; "12:30" is refused, as is a scheme
// with a space before it.
bool safeUrlScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  size_t other = s.find_first_of("/?#");
  if (other != std::string_view::npos && other < colon) return true;  // relative
  std::string_view scheme = s.substr(0, colon);
  return equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https") || equalsIgnoreCase(scheme, "mailto");
}

// An allow list without quotes, brackets, colons, semicolons or slashes, so a value cannot end its
// declaration or open a function. "#fff" and "10px" pass; "rgb(0,0,0)" is refused as a whole.
// Empty text passes.
bool safeCss(std::string_view s) {
  for (char ch : s) {
    if (!(isAsciiAlnum(ch) || ch == '-' || ch == '#' || ch == '.' || ch == '%' || ch == ' ' || ch == ',')) {
      return false;
    }
  }
  return true;
}

void escapeCssString(std::string_view s, std::string& out) {
  for (unsigned char ch : s) {
    if (ch >= 0x80 || isAsciiAlnum(static_cast<char>(ch)) || ch == ' ' || ch == '-' || ch == '_' ||
        ch == '.' || ch == ',' || ch == '#' || ch == '%') {
      out += static_cast<char>(ch);
    } else {
      out += '\\';
      if (ch >= 16) out += kHexLower[ch >> 4];
      out += kHexLower[ch & 15];
      // The space ends the hex escape and is swallowed by the CSS reader. Without it, a quote
      // followed by "a" would read as one escape, \22a, rather than \22 and then "a".
      out += ' ';
    }
  }
}

void appendJsValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      out += "null";
      break;
    case Value::Kind::kBool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Kind::kInt:
      out += std::to_string(v.asInt());
      break;
    case Value::Kind::kFloat:
      // JSON has no form for infinities or NaN, so they are written as null.
      if (std::isfinite(v.asFloat())) {
        appendFloat(v.asFloat(), out);
      } else {
        out += "null";
      }
      break;
    case Value::Kind::kText:
      out += '"';
      escapeJsString(v.asText(), out);
      out += '"';
      break;
    case Value::Kind::kList: {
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
    case Value::Kind::kMap: {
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
    case Value::Kind::kRecord: {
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

// Appends to out. A JavaScript expression depends on the value's kind and is handled first; the
// other escapers see text, so nil is null in a script expression but empty elsewhere.
void writeEscaped(const Escaper& esc, const Value& v, std::string& out) {
  if (esc.kind == EscaperKind::kJsExpr) {
    // Padded with spaces so the literal cannot join the tokens beside it.
    if (esc.layer == HtmlLayer::kNone) {
      out += ' ';
      appendJsValue(v, out);
      out += ' ';
    } else {
      // The literal is built apart because the HTML layer has to go on last: a browser decodes the
      // attribute before it reads the script in it.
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
  if (v.kind() == Value::Kind::kText) {
    // Points at the value's own string, which saves a copy; other kinds are formatted into tmp.
    text = &v.asText();
  } else if (!v.isNil()) {
    appendText(v, tmp);
  }
  const std::string& s = *text;
  if (esc.kind == EscaperKind::kHtml) {
    escapeHtml(s, out, esc.layer);
    return;
  }
  if (esc.kind == EscaperKind::kAttrName) {
    // An empty name is refused too, and one bad character replaces the whole name with the
    // placeholder.
    bool ok = !s.empty();
    for (char ch : s) {
      if (!(isAsciiAlnum(ch) || ch == '_' || ch == '-')) ok = false;
    }
    // A name chosen at run time may not make an event handler, URL or style
    // attribute: the text after it was checked as a plain attribute.
    if (ok && attrKindOf(s, Element::kNone) != AttrKind::kPlain) ok = false;
    out += ok ? std::string_view(s) : std::string_view("ZgotmplZ");
    return;
  }
  std::string mid;
  switch (esc.kind) {
    case EscaperKind::kUrlStart:
      // The scheme matters just where the value begins the URL; kUrlPath below normalises without
      // this test.
      if (safeUrlScheme(s)) {
        normalizeUrl(s, mid);
      } else {
        mid = "#ZgotmplZ";
      }
      break;
    case EscaperKind::kUrlPath:
      normalizeUrl(s, mid);
      break;
    case EscaperKind::kUrlQuery:
      escapeQuery(s, mid);
      break;
    case EscaperKind::kJsStr:
      escapeJsString(s, mid);
      break;
    case EscaperKind::kCssValue:
      mid = safeCss(s) ? s : std::string("ZgotmplZ");
      break;
    case EscaperKind::kCssStr:
      escapeCssString(s, mid);
      break;
    default:
      break;
  }
  if (esc.layer == HtmlLayer::kNone) {
    out += mid;
  } else {
    // Second layer, for attribute values: a URL path "a&b" leaves normalizeUrl unchanged and is
    // written as "a&amp;b".
    escapeHtml(mid, out, esc.layer);
  }
}

}  // namespace tmpl::detail
