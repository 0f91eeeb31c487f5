// The engine's inner pieces, shared by the parser, the escaping check and the
// executor. Not for the application.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/tmpl/template.h"

namespace tmpl::detail {

// One file (or in-memory text) of the set; positions in the trees are byte
// offsets into `text`.
struct Source {
  std::string name;  // the template name of the file: its base file name
  std::string text;
};

// "LINE:COL" of a byte offset, both counted from 1.
std::string position(const Source& src, uint32_t offset);

enum Func : int8_t {
  F_None = -1, F_And, F_Or, F_Not, F_Len, F_Index, F_Slice, F_Print, F_Println, F_Printf,
  F_Eq, F_Ne, F_Lt, F_Le, F_Gt, F_Ge, F_Html, F_Js, F_Urlquery, F_Count
};
extern const std::string_view kFuncNames[F_Count];

struct Pipe;

enum class ArgKind : uint8_t { Dot, Var, Paren, Func, Literal };

// One operand of a command: a term and the field names chained after it
// (".A.B" is Dot with fields A, B; "$x.A" is Var with field A).
struct Arg {
  ArgKind kind = ArgKind::Dot;
  uint32_t pos = 0, end = 0;
  int slot = 0;         // Var
  Func func = F_None;   // Func
  Pipe* pipe = nullptr; // Paren
  Value lit;            // Literal
  bool nilLit = false;  // the literal nil (only valid as a function argument)
  // The chained field names as they stand in the source, without the
  // leading dot: "User.FullName" for .User.FullName. Empty: no fields.
  std::string_view chain;
};

struct Cmd {
  uint32_t pos = 0, end = 0;
  std::vector<Arg> args;  // args[0] is the function when it is a call
};

struct Pipe {
  uint32_t pos = 0, end = 0;
  std::vector<int> decl;  // variable slots declared or assigned
  bool assign = false;    // "=" rather than ":="
  std::vector<Cmd> cmds;
};

enum class NodeKind : uint8_t { Text, Action, If, With, Range, Call, Break, Continue };

struct Node {
  NodeKind kind = NodeKind::Text;
  uint32_t pos = 0, end = 0;  // end: of a call's text, for error texts
  int id = 0;             // index of this node's entry in the per-context plan
  std::string_view text;  // Text
  std::string name;       // Call: the template called
  Pipe* pipe = nullptr;   // Action, If, With, Range, Call (may be null for Call)
  std::vector<Node*> list, elseList;
};

struct Tree {
  std::string name;
  const Source* src = nullptr;
  std::vector<Node*> root;
  int slots = 1;       // variable slots; slot 0 is $
  int texts = 0, actions = 0, calls = 0, loops = 0;
  bool empty = true;   // only white space and comments
  uint32_t pos = 0, endPos = 0;
};

// Stable storage for many small objects, allocated in blocks.
template <class T, size_t N = 32>
class Pool {
 public:
  T& emplace_back() {
    if (used_ == N) {
      blocks_.emplace_back(new T[N]);
      used_ = 0;
    }
    return blocks_.back()[used_++];
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = N;
};

struct SetImpl {
  std::deque<Source> sources;
  std::deque<Tree> trees;
  Pool<Node> nodes;
  Pool<Pipe> pipes;
  std::map<std::string, Tree*, std::less<>> byName;
  std::string first;

  const Tree* find(std::string_view name) const {
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
  }
};

base::Status parseSource(SetImpl& set, Source& src);

// ---- HTML contexts and escaping ----

enum class St : uint8_t {
  Text, RCData, Tag, AttrName, AfterName, BeforeValue, Attr, Url,
  Js, JsDqStr, JsSqStr, JsTmpl, JsRegexp, JsLineCmt, JsBlockCmt,
  Css, CssDqStr, CssSqStr, CssCmt, HtmlCmt, Error
};
enum class Delim : uint8_t { None, Dq, Sq, Space };
enum class Elem : uint8_t { None, Script, ScriptOther, Style, Textarea, Title };
enum class AttrKind : uint8_t { None, Plain, Url, Js, Css, ScriptType, Srcdoc };
enum class UrlPart : uint8_t { Start, Path, Query, Unknown };
enum class Slash : uint8_t { Regexp, Div, Unknown };

struct Ctx {
  St st = St::Text;
  Delim delim = Delim::None;
  Elem elem = Elem::None;
  AttrKind attr = AttrKind::None;
  UrlPart url = UrlPart::Start;
  Slash slash = Slash::Regexp;
  bool reClass = false;  // inside [...] of a regular expression literal
  bool operator==(const Ctx&) const = default;
};

std::string describe(const Ctx& c);

// Moves the context across template text. When the text holds HTML comments
// in HTML text, `out` receives the text without them and `changed` is set.
// On text that cannot be classified, returns false with `err` set.
bool scanText(Ctx& c, std::string_view text, std::string& out, bool& changed, std::string& err);

// The context after a value was written at `c`.
Ctx afterValue(Ctx c);
// Joins the contexts two paths end in; St::Error when they cannot meet.
Ctx join(const Ctx& a, const Ctx& b);
// The context a top-level template may not end in (returns the reason).
const char* badEnd(const Ctx& c);

enum class EscKind : uint8_t {
  None, Html, AttrName, UrlStart, UrlPath, UrlQuery, JsExpr, JsStr, CssValue, CssStr
};
enum class HtmlLayer : uint8_t { None, Quoted, Unquoted };

struct Esc {
  EscKind kind = EscKind::None;
  HtmlLayer layer = HtmlLayer::None;
  bool dropLastFunc = false;  // the pipeline already ends in this escaper
};

// Chooses the escaper for a value at `c` (the context is first moved into an
// attribute value when the action starts one); an error text when the
// place cannot take a value.
bool chooseEscaper(Ctx& c, Esc& esc, std::string& err);

// Writes `v` escaped by `esc` onto `out`.
void writeEscaped(const Esc& esc, const Value& v, std::string& out);

// Escaping helpers also used by the html, js and urlquery functions.
void escapeHtml(std::string_view s, std::string& out, HtmlLayer layer);
void escapeJsString(std::string_view s, std::string& out);
void escapeQuery(std::string_view s, std::string& out);


// Text forms.
void appendText(const Value& v, std::string& out);
void appendFloat(double d, std::string& out);

}  // namespace tmpl::detail
