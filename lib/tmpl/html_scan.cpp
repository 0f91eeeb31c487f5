// The HTML side of the scan: text, tags, attributes and where element bodies
// end; the context after a value, where paths join, and the escaper a place
// needs.
#include <string>

#include "lib/tmpl/context.h"
#include "lib/tmpl/find_byte.h"

namespace tmpl::detail {

namespace {

// Bytes that end a tag name (1) and, with '=', an attribute name (2); those
// between attributes (4).
struct NameTable {
  uint8_t t[256] = {};
  constexpr NameTable() {
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '>', '/'}) t[c] = 3;
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '/'}) t[c] |= 4;
    t[static_cast<unsigned char>('=')] = 2;
  }
};
constexpr NameTable kNames;
inline bool endsTagName(char c) { return kNames.t[static_cast<unsigned char>(c)] & 1; }
inline bool endsAttrName(char c) { return kNames.t[static_cast<unsigned char>(c)] != 0; }
// Bytes between attributes: white space and '/'.
inline bool skipsInTag(char c) { return (kNames.t[static_cast<unsigned char>(c)] & 4) != 0; }

// Finds "</name" (case-insensitive, ending at space, '/', '>' or the end).
size_t findEndTag(std::string_view s, std::string_view name, size_t from) {
  for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
    if (i + 2 + name.size() > s.size()) return std::string_view::npos;
    if (!equalsIgnoreCase(s.substr(i + 2, name.size()), name)) continue;
    size_t k = i + 2 + name.size();
    if (k == s.size() || isHtmlSpace(s[k]) || s[k] == '/' || s[k] == '>') return i;
  }
  return std::string_view::npos;
}

Context valueStart(Context c, Delimiter d) {
  c.delimiter = d;
  switch (c.attr) {
    case AttrKind::kUrl: c.state = HtmlState::kUrl; c.url = UrlPart::kStart; break;
    case AttrKind::kJs: c.state = HtmlState::kJs; c.slash = Slash::kRegexp; break;
    case AttrKind::kCss: c.state = HtmlState::kCss; break;
    default: c.state = HtmlState::kAttrValue; break;
  }
  return c;
}

Context tagClosed(Context c) {
  Context r;
  switch (c.element) {
    case Element::kScript: r.state = HtmlState::kJs; r.element = Element::kScript; r.slash = Slash::kRegexp; break;
    case Element::kScriptOther: r.state = HtmlState::kRCData; r.element = Element::kScriptOther; break;
    case Element::kStyle: r.state = HtmlState::kCss; r.element = Element::kStyle; break;
    case Element::kTextarea: r.state = HtmlState::kRCData; r.element = Element::kTextarea; break;
    case Element::kTitle: r.state = HtmlState::kRCData; r.element = Element::kTitle; break;
    default: break;
  }
  return r;
}

bool inTagStates(HtmlState s) {
  return s == HtmlState::kTag || s == HtmlState::kAttrName || s == HtmlState::kAfterName || s == HtmlState::kBeforeValue;
}

}  // namespace

std::string describe(const Context& c) {
  static const char* const names[] = {
      "HTML text", "element text", "tag", "attribute name", "after attribute name",
      "before attribute value", "attribute value", "URL", "JavaScript", "JavaScript string",
      "JavaScript string", "JavaScript template literal", "JavaScript regular expression",
      "JavaScript comment", "JavaScript comment", "CSS", "CSS string", "CSS string", "CSS comment",
      "HTML comment", "error"};
  std::string r = names[static_cast<int>(c.state)];
  if (c.element != Element::kNone) r += std::string(" in <") + elementName(c.element) + ">";
  if (c.delimiter == Delimiter::kDoubleQuoted) r += " (double-quoted attribute)";
  if (c.delimiter == Delimiter::kSingleQuoted) r += " (single-quoted attribute)";
  if (c.delimiter == Delimiter::kUnquoted) r += " (unquoted attribute)";
  return r;
}

namespace {

// One walk over one text: the context it moves, where it stands, and what the
// states keep between steps. Each state has its own step.
class Scan {
 public:
  Scan(Context& c, std::string_view s, std::string& out, bool& changed, std::string& err, bool fast)
      : c_(c), s_(s), n_(s.size()), out_(out), changed_(changed), err_(err), fast_(fast) {}

  bool run();

 private:
  static constexpr size_t npos = std::string_view::npos;

  Context& c_;
  std::string_view s_;
  size_t i_ = 0, n_;
  std::string& out_;
  bool& changed_;
  std::string& err_;
  bool fast_;                 // plain text and tags through textRun
  size_t copied_ = 0;         // with comments dropped: how much of s is already in out
  size_t typeValue_ = npos;   // script type="..." being read: where its value starts
  // The attribute whose kind is not worked out yet. Its kind matters only
  // when the text ends inside the attribute; a value that ends within the
  // same text leaves the context in the tag whatever the kind was.
  std::string_view pendingName_;
  bool pending_ = false;

  bool fail(const char* why) {
    err_ = why;
    return false;
  }
  void resolvePending() {
    if (!pending_) return;
    c_.attr = attrKindOf(pendingName_, c_.element);
    pending_ = false;
  }
  void dropFrom(size_t at) {
    if (!changed_) {
      changed_ = true;
      out_.clear();
    }
    out_.append(s_.substr(copied_, at - copied_));
  }
  void inTag(Element el) {
    c_ = Context{};
    c_.state = HtmlState::kTag;
    c_.element = el;
  }

  bool text();
  bool textRun();
  void comment();
  bool body();
  bool value();
  void tag();
  void afterName();
  void beforeValue();
  bool skipValue(Delimiter d);
};

bool Scan::run() {
  // A literal attribute name may not continue one a value started: its kind
  // (event handler, URL, ...) would be unknown.
  if (c_.state == HtmlState::kAttrName && n_ > 0 && !isHtmlSpace(s_[0]) && s_[0] != '=' && s_[0] != '>' && s_[0] != '/') {
    return fail("attribute name continues across an action");
  }
  if (c_.state == HtmlState::kHtmlComment) {
    // Inside a comment that an earlier text opened: drop from the start.
    changed_ = true;
    out_.clear();
  }
  while (i_ < n_) {
    switch (c_.state) {
      case HtmlState::kText:
        if (!(fast_ ? textRun() : text())) return false;
        break;
      case HtmlState::kHtmlComment:
        comment();
        break;
      case HtmlState::kRCData:
      case HtmlState::kJs: case HtmlState::kJsDoubleQuoted: case HtmlState::kJsSingleQuoted: case HtmlState::kJsTemplate: case HtmlState::kJsRegexp:
      case HtmlState::kJsLineComment: case HtmlState::kJsBlockComment:
      case HtmlState::kCss: case HtmlState::kCssDoubleQuoted: case HtmlState::kCssSingleQuoted: case HtmlState::kCssComment:
      case HtmlState::kUrl: case HtmlState::kAttrValue:
        if (!(c_.delimiter == Delimiter::kNone ? body() : value())) return false;
        break;
      case HtmlState::kTag:
        tag();
        break;
      case HtmlState::kAttrName:
        // Only reached when the name ended at an action; the next character
        // decides (see the check above).
        c_.state = HtmlState::kAfterName;
        break;
      case HtmlState::kAfterName:
        afterName();
        break;
      case HtmlState::kBeforeValue:
        beforeValue();
        break;
      default:
        return fail("internal: bad context");
    }
  }
  resolvePending();
  if (changed_ && c_.state != HtmlState::kHtmlComment) out_.append(s_.substr(copied_));
  if (c_.attr == AttrKind::kScriptType && c_.delimiter != Delimiter::kNone && typeValue_ != npos) {
    return fail("a script's type attribute is split by an action");
  }
  return true;
}

bool Scan::text() {
  size_t lt = s_.find('<', i_);
  if (lt == npos) {
    i_ = n_;
    return true;
  }
  // A value right after "<" could open a tag no one checked.
  if (lt + 1 >= n_ || (lt + 2 >= n_ && s_[lt + 1] == '/')) return fail("'<' directly before an action");
  char nx = s_[lt + 1];
  if (nx == '!' && lt + 3 < n_ && s_[lt + 2] == '-' && s_[lt + 3] == '-') {
    dropFrom(lt);
    c_.state = HtmlState::kHtmlComment;
    i_ = lt + 4;
    // "<!-->" and "<!--->" close at once.
    if (i_ < n_ && s_[i_] == '>') {
      c_.state = HtmlState::kText;
      i_ += 1;
    } else if (i_ + 1 < n_ && s_[i_] == '-' && s_[i_ + 1] == '>') {
      c_.state = HtmlState::kText;
      i_ += 2;
    }
    copied_ = i_;
  } else if (isAsciiAlpha(nx) || (nx == '/' && lt + 2 < n_ && isAsciiAlpha(s_[lt + 2]))) {
    size_t b = lt + (nx == '/' ? 2 : 1);
    size_t e = b;
    while (e < n_ && !endsTagName(s_[e])) ++e;
    inTag(nx == '/' ? Element::kNone : elementOf(s_.substr(b, e - b)));
    i_ = e;
  } else {
    i_ = lt + 1;
  }
  return true;
}

// HTML text and the tags of ordinary elements, which make up most of a
// page, in one loop over local pointers; the same steps as text() and tag()
// would take, without going round the state machine for each of them. A tag
// it does not take whole (an element whose body is followed, a comment, a
// stray '<', an '=' inside the tag name, the text ending inside the tag) is
// left to those steps from its '<'. The context is only written on the way
// out: a closed tag leaves it plain HTML text.
bool Scan::textRun() {
  const char* const base = s_.data();
  const char* const end = base + n_;
  const char* p = base + i_;
  bool closed = false;  // a tag was closed: the context is plain text again
  const char* lt;       // the '<' of the tag in hand
  for (;;) {
    lt = findByte(p, end, '<');
    if (!lt) {
      lt = end;
      break;
    }
    if (end - lt < 3) break;
    const bool endTag = lt[1] == '/';
    const char* name = lt + 1 + endTag;
    if (!isAsciiAlpha(*name)) break;
    // Only start tags named script, style, textarea or title open a body
    // the scan follows: names beginning "sc", "st", "te" or "ti" are looked
    // up, and the tag goes on here when it is none of them.
    const char* nameEnd = nullptr;  // worked out only when needed
    if (!endTag) {
      const char c0 = asciiLower(name[0]), c1 = asciiLower(name[1]);
      if ((c0 == 's' && (c1 == 'c' || c1 == 't')) || (c0 == 't' && (c1 == 'e' || c1 == 'i'))) {
        nameEnd = name + 1;
        while (nameEnd < end && !endsTagName(*nameEnd)) ++nameEnd;
        if (nameEnd == end) break;
        const size_t len = static_cast<size_t>(nameEnd - name);
        Element el = len >= 5 && len <= 8 ? elementOf(std::string_view(name, len)) : Element::kNone;
        if (el != Element::kNone) {
          inTag(el);
          i_ = static_cast<size_t>(nameEnd - base);
          return true;
        }
      }
    }
    // Up to '>'. Without an '=' before it, the first '>' ends the tag
    // whatever the name and attribute names are. Otherwise the walk goes
    // from one '=' or '>' to the next, stepping over each value; `bound` is
    // where the name or the last value ended.
    const char* q = findEither(name + 1, end, '=', '>');
    if (!q) break;
    if (*q == '=') {
      if (!nameEnd) {
        nameEnd = name + 1;
        while (nameEnd < q && !endsTagName(*nameEnd)) ++nameEnd;
      }
      if (nameEnd >= q) break;  // the '=' belongs to the name
      const char* bound = nameEnd;
      for (;;) {
        // An '=' with no name before it (only spaces or '/' since the
        // bound) is the first character of a name; otherwise a value
        // follows, unless a '>' comes first.
        const char* r = q;
        while (r > bound && isHtmlSpace(r[-1])) --r;
        p = q + 1;
        if (r != bound && r[-1] != '/') {
          while (p < end && isHtmlSpace(*p)) ++p;
          if (p == end) break;
          if (*p == '"' || *p == '\'') {
            const char* close = findByte(p + 1, end, *p);
            if (!close) break;
            p = close + 1;
            bound = p;
          } else if (*p != '>') {
            while (p < end && !isHtmlSpace(*p) && *p != '>') ++p;
            if (p == end) break;
            bound = p;
          }
        }
        q = p < end && *p == '>' ? p : findEither(p, end, '=', '>');
        if (!q || *q == '>') break;
      }
      if (!q || *q != '>') break;
    }
    p = q + 1;
    closed = true;
  }
  // Plain text up to `lt`; the general steps take the rest from there.
  if (closed) c_ = Context{};
  i_ = static_cast<size_t>(lt - base);
  return lt == end || text();
}

void Scan::comment() {
  size_t e = s_.find("-->", i_);
  if (e == npos) {
    i_ = n_;
    copied_ = n_;
  } else {
    c_.state = HtmlState::kText;
    i_ = e + 3;
    copied_ = i_;
  }
}

// An element body: runs to the element's end tag.
bool Scan::body() {
  size_t e = findEndTag(s_, elementName(c_.element), i_);
  // When the end tag is in this text, the body's inner state is dropped
  // there; it only has to be followed when it could fail, which takes a
  // JavaScript context that came from joined paths.
  bool follow = e == npos || c_.slash == Slash::kUnknown;
  if (follow && c_.state != HtmlState::kRCData) {
    std::string_view content = s_.substr(i_, (e == npos ? n_ : e) - i_);
    if (c_.state >= HtmlState::kJs && c_.state <= HtmlState::kJsBlockComment) {
      if (!scanJs(c_, content, err_)) return false;
    } else {
      scanCss(c_, content);
    }
  }
  if (e == npos) {
    i_ = n_;
    return true;
  }
  inTag(Element::kNone);
  size_t k = e + 2;  // past "</" and the element's name
  while (k < n_ && !endsTagName(s_[k])) ++k;
  i_ = k;
  return true;
}

// Where an attribute value that starts at i_ ends: its closing quote, or for
// an unquoted one the first space or '>'; npos when not in this text.
size_t valueEnd(std::string_view s, size_t i, Delimiter d) {
  if (d == Delimiter::kDoubleQuoted) return s.find('"', i);
  if (d == Delimiter::kSingleQuoted) return s.find('\'', i);
  size_t e = i;
  while (e < s.size() && !isHtmlSpace(s[e]) && s[e] != '>') ++e;
  return e == s.size() ? std::string_view::npos : e;
}

// An attribute value: runs to its delimiter.
bool Scan::value() {
  size_t e = valueEnd(s_, i_, c_.delimiter);
  std::string_view content = s_.substr(i_, (e == npos ? n_ : e) - i_);
  if (c_.attr == AttrKind::kScriptType) {
    if (typeValue_ == npos) return fail("a script's type attribute is split by an action");
  } else if (!scanAttrContent(c_, content, err_)) {
    return false;
  }
  if (e == npos) {
    i_ = n_;
    return true;
  }
  Element el = c_.element;
  if (c_.attr == AttrKind::kScriptType) {
    el = isJsType(s_.substr(typeValue_, e - typeValue_)) ? Element::kScript : Element::kScriptOther;
    typeValue_ = npos;
  }
  inTag(el);
  i_ = e + (s_[e] == '"' || s_[e] == '\'' ? 1 : 0);
  return true;
}

// Inside a tag: attributes one after another until '>' or the end of the
// text. An attribute whose value ends in this text is stepped over here, in
// one go; anything else goes on through the states.
void Scan::tag() {
  for (;;) {
    while (i_ < n_ && skipsInTag(s_[i_])) ++i_;
    if (i_ >= n_) return;
    if (s_[i_] == '>') {
      c_ = tagClosed(c_);
      ++i_;
      return;
    }
    size_t b = i_;
    ++i_;  // the first character belongs to the name whatever it is
    while (i_ < n_ && !endsAttrName(s_[i_])) ++i_;
    std::string_view name = s_.substr(b, i_ - b);
    if (c_.element == Element::kScript || c_.element == Element::kScriptOther) {
      c_.attr = attrKindOf(name, c_.element);  // a type attribute decides the body
    } else {
      c_.attr = AttrKind::kPlain;  // until resolvePending
      pendingName_ = name;
      pending_ = true;
    }
    if (i_ >= n_) {
      c_.state = HtmlState::kAttrName;
      return;
    }
    if (s_[i_] != '=') {
      c_.state = HtmlState::kAfterName;
      return;
    }
    ++i_;
    c_.state = HtmlState::kBeforeValue;
    if (!pending_ || i_ >= n_ || isHtmlSpace(s_[i_]) || s_[i_] == '>') return;
    Delimiter d = s_[i_] == '"' ? Delimiter::kDoubleQuoted : s_[i_] == '\'' ? Delimiter::kSingleQuoted : Delimiter::kUnquoted;
    if (d != Delimiter::kUnquoted) ++i_;
    if (!skipValue(d)) {
      if (d != Delimiter::kUnquoted) --i_;  // beforeValue reads the quote again
      return;
    }
  }
}

void Scan::afterName() {
  while (i_ < n_ && isHtmlSpace(s_[i_])) ++i_;
  if (i_ >= n_) return;
  if (s_[i_] == '=') {
    c_.state = HtmlState::kBeforeValue;
    ++i_;
  } else {
    c_.state = HtmlState::kTag;
    c_.attr = AttrKind::kNone;
    pending_ = false;
  }
}

void Scan::beforeValue() {
  while (i_ < n_ && isHtmlSpace(s_[i_])) ++i_;
  if (i_ >= n_) return;
  if (s_[i_] == '>') {
    c_.state = HtmlState::kTag;
    c_.attr = AttrKind::kNone;
    pending_ = false;
    return;
  }
  Delimiter d = s_[i_] == '"' ? Delimiter::kDoubleQuoted : s_[i_] == '\'' ? Delimiter::kSingleQuoted : Delimiter::kUnquoted;
  if (d != Delimiter::kUnquoted) ++i_;
  if (pending_ && skipValue(d)) return;
  resolvePending();
  if (c_.attr == AttrKind::kScriptType) typeValue_ = i_;
  AttrKind kind = c_.attr;
  c_ = valueStart(c_, d);
  c_.attr = kind;
}

// A value whose attribute kind is not known yet and that ends in this text:
// stepped over whole, back in the tag.
bool Scan::skipValue(Delimiter d) {
  size_t e = valueEnd(s_, i_, d);
  if (e == npos) return false;
  pending_ = false;
  inTag(c_.element);
  i_ = e + (d == Delimiter::kUnquoted ? 0 : 1);
  return true;
}

}  // namespace

bool scanText(Context& c, std::string_view s, std::string& out, bool& changed, std::string& err) {
  return Scan(c, s, out, changed, err, true).run();
}

bool scanTextStepwise(Context& c, std::string_view s, std::string& out, bool& changed, std::string& err) {
  return Scan(c, s, out, changed, err, false).run();
}

Context afterValue(Context c) {
  switch (c.state) {
    case HtmlState::kTag:
    case HtmlState::kAfterName:
      c.state = HtmlState::kAttrName;
      c.attr = AttrKind::kPlain;
      break;
    case HtmlState::kUrl:
      if (c.url != UrlPart::kQuery) c.url = UrlPart::kUnknown;
      break;
    case HtmlState::kJs:
      c.slash = Slash::kDiv;
      break;
    default:
      break;
  }
  return c;
}

Context join(const Context& a, const Context& b) {
  if (a == b) return a;
  Context x = a, y = b;
  // An attribute name that ended at a branch's end is complete: both sides
  // are then simply inside the tag.
  for (Context* c : {&x, &y}) {
    if (c->state == HtmlState::kAttrName || c->state == HtmlState::kAfterName) {
      c->state = HtmlState::kTag;
      c->attr = AttrKind::kNone;
    }
  }
  if (x == y) return x;
  if (x.state == HtmlState::kUrl && y.state == HtmlState::kUrl) {
    x.url = y.url = UrlPart::kUnknown;
    if (x == y) return x;
  }
  if (x.state == HtmlState::kJs && y.state == HtmlState::kJs) {
    x.slash = y.slash = Slash::kUnknown;
    if (x == y) return x;
  }
  Context e;
  e.state = HtmlState::kError;
  return e;
}

const char* badEnd(const Context& c) {
  if (c.state == HtmlState::kHtmlComment) return "ends inside an HTML comment";
  if (inTagStates(c.state) || c.delimiter != Delimiter::kNone) return "ends inside a tag";
  return nullptr;
}

bool chooseEscaper(Context& c, Escaper& esc, std::string& err) {
  if (c.state == HtmlState::kBeforeValue) {
    AttrKind kind = c.attr;
    c = valueStart(c, Delimiter::kUnquoted);
    c.attr = kind;
  }
  HtmlLayer layer = c.delimiter == Delimiter::kNone ? HtmlLayer::kNone
                    : c.delimiter == Delimiter::kUnquoted ? HtmlLayer::kUnquoted
                                              : HtmlLayer::kQuoted;
  esc.layer = layer;
  switch (c.state) {
    case HtmlState::kText:
    case HtmlState::kRCData:
      esc.kind = EscaperKind::kHtml;
      esc.layer = HtmlLayer::kQuoted;
      return true;
    case HtmlState::kAttrValue:
      if (c.attr == AttrKind::kSrcdoc) {
        err = "a value in a srcdoc attribute cannot be escaped";
        return false;
      }
      if (c.attr == AttrKind::kScriptType) {
        err = "a value in a script's type attribute cannot be escaped";
        return false;
      }
      esc.kind = EscaperKind::kHtml;
      return true;
    case HtmlState::kTag:
    case HtmlState::kAttrName:
    case HtmlState::kAfterName:
      esc.kind = EscaperKind::kAttrName;
      esc.layer = HtmlLayer::kNone;
      return true;
    case HtmlState::kUrl:
      esc.kind = c.url == UrlPart::kStart ? EscaperKind::kUrlStart
                 : c.url == UrlPart::kPath ? EscaperKind::kUrlPath
                                          : EscaperKind::kUrlQuery;
      return true;
    case HtmlState::kJs:
      esc.kind = EscaperKind::kJsExpr;
      return true;
    case HtmlState::kJsDoubleQuoted:
    case HtmlState::kJsSingleQuoted:
      esc.kind = EscaperKind::kJsStr;
      return true;
    case HtmlState::kCss:
      esc.kind = EscaperKind::kCssValue;
      return true;
    case HtmlState::kCssDoubleQuoted:
    case HtmlState::kCssSingleQuoted:
      esc.kind = EscaperKind::kCssStr;
      return true;
    case HtmlState::kJsTemplate:
      err = "a value in a JavaScript template literal is not supported";
      return false;
    case HtmlState::kJsRegexp:
      err = "a value in a JavaScript regular expression is not supported";
      return false;
    case HtmlState::kJsLineComment:
    case HtmlState::kJsBlockComment:
      err = "a value in a JavaScript comment is not supported";
      return false;
    case HtmlState::kCssComment:
      err = "a value in a CSS comment is not supported";
      return false;
    case HtmlState::kHtmlComment:
      err = "a value in an HTML comment is not supported";
      return false;
    default:
      err = "a value in this place cannot be escaped";
      return false;
  }
}


}  // namespace tmpl::detail
