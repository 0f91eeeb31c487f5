// Parsing: one pass over each file, text copied by reference into the source,
// actions tokenised on the fly. Variables are resolved to numbered slots and
// function names to their table entries here, so execution does no lookups
// by name except fields and map keys.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/tmpl/internal.h"

namespace tmpl::detail {

// Reads a source from left to right by recursive descent. parseList alternates literal text with
// actions, gives keywords to their own parse methods and anything else to parsePipeline, which
// works down through commands to operands and re-enters itself for parentheses. The methods share
// a read position, one token of lookahead, the tree being filled and a stack of visible variables,
// so an action has to consume its closing delimiter before control returns to the text loop. The
// first error is stored and thrown out to run(). Names enter the set only after the whole file has
// parsed.
const std::string_view kFuncNames[F_Count] = {"and", "or",  "not", "len", "index", "slice", "print",
                                         "println", "printf", "eq", "ne", "lt", "le", "gt", "ge",
                                         "html", "js", "urlquery"};

std::string position(const Source& src, uint32_t offset) {
  uint32_t line = 1, col = 1;
  const std::string& t = src.text;
  for (uint32_t i = 0; i < offset && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return std::to_string(line) + ":" + std::to_string(col);
}

namespace {

enum class Tok : uint8_t {
  Eof, RightDelim, Ident, Field, Dot, Var, String, Number, LParen, RParen, Pipe, Declare, Assign,
  Comma
};

// pos and end are byte offsets into the source, end exclusive, so describe() can quote a token
// straight from the text. A string literal leaves `text` empty and fills `str`, because decoded
// escapes no longer match the source bytes.
struct Token {
  Tok type = Tok::Eof;
  uint32_t pos = 0, end = 0;
  bool space = false;     // white space came before it
  bool trimAfter = false; // RightDelim: " -}}"
  std::string_view text;  // identifier, field or variable name, number
  std::string str;        // decoded string literal
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes from 0x80 up count as letters, which lets UTF-8 names through without decoding them. The
// cast is needed because plain char may be signed, and such bytes would then compare as negative.
bool isIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isIdent(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

namespace {

// Carries nothing: fail() leaves the message in err_ before it throws, and run() picks it up
// there.
struct ParseFail {};

class Parser {
 public:
  Parser(SetImpl& set, Source& src) : set_(set), src_(src), s_(src.text) {}

  // Only ParseFail becomes a status here; other exceptions, such as a failed allocation, pass
  // through to the caller. After a failure the set still holds the nodes, pipes and trees built so
  // far, but its name table is untouched by this file.
  base::Status run() {
    try {
      parseFile();
    } catch (const ParseFail&) {
      return base::makeError(err_);
    }
    return {};
  }

 private:
  enum class End { Eof, End, Else };

  SetImpl& set_;
  Source& src_;
  std::string_view s_;
  size_t p_ = 0;
  // Set when a closing delimiter asks for trimming, and consumed by the next round of parseList,
  // which drops the white space at the start of the following text.
  bool trimNext_ = false;
  std::string err_;

  // Current tree and its variable scope.
  Tree* tree_ = nullptr;
  // A stack of (name, slot) pairs with the innermost last. Scopes end by shrinking it to a
  // remembered size; the slot numbers handed out are not taken back.
  std::vector<std::pair<std::string_view, int>> vars_;
  size_t varBase_ = 0;  // first variable of the template being parsed
  int rangeDepth_ = 0;
  int controlDepth_ = 0;
  int nesting_ = 0;  // parentheses and control structures open, for a bound
  std::vector<Tree*> defined_;  // definitions made by this file

  // While this is set, p_ already stands past the token in peek_. Code that moves p_ by hand must
  // therefore hold no peeked token, or set both together as parsePipeline does when it rewinds.
  bool peeked_ = false;
  Token peek_;

  // Whether `lit` stands at offset i (inlined: no library compare).
  template <size_t N>
  bool at(size_t i, const char (&lit)[N]) const {
    // N counts the literal's terminating zero, so N - 1 characters are compared.
    if (i + (N - 1) > s_.size()) return false;
    for (size_t k = 0; k + 1 < N; ++k) {
      if (s_[i + k] != lit[k]) return false;
    }
    return true;
  }

  size_t findOpen(size_t from) const {
    const char* b = s_.data();
    const char* e = b + s_.size();
    for (const char* p = b + from; p < e;) {
      const void* q = std::memchr(p, '{', static_cast<size_t>(e - p));
      if (!q) return std::string_view::npos;
      const char* c = static_cast<const char*>(q);
      if (c + 1 < e && c[1] == '{') return static_cast<size_t>(c - b);
      // Resuming one byte after a lone brace keeps overlapping candidates: in "{a{{" the search
      // fails at 0, goes on from 1 and returns 2.
      p = c + 1;
    }
    return std::string_view::npos;
  }

  [[noreturn]] void fail(uint32_t pos, const std::string& msg) {
    err_ = "template: " + src_.name + ":" + position(src_, pos) + ": " + msg;
    throw ParseFail{};
  }

  // ---- lexing inside an action ----

  Token lex() {
    Token t;
    size_t start = p_;
    while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
    t.space = p_ > start;
    // The trimming delimiter counts only after white space; without it the '-' would start a
    // number. This test comes before the newline test below, so a line break directly before "-}}"
    // is accepted.
    if (t.space && at(p_, "-}}")) {
      t.type = Tok::RightDelim;
      t.trimAfter = true;
      // Points at the white space, not the dash, so a pipeline ending here has an end that leaves
      // out the gap.
      t.pos = static_cast<uint32_t>(start);
      p_ += 3;
      t.end = static_cast<uint32_t>(p_);
      return t;
    }
    // White space between tokens may not contain a newline, so a forgotten "}}" is reported near
    // its own line instead of swallowing the text that follows.
    if (t.space && std::memchr(s_.data() + start, '\n', p_ - start) != nullptr) {
      fail(static_cast<uint32_t>(start), "unclosed action");
    }
    t.pos = static_cast<uint32_t>(p_);
    if (p_ >= s_.size()) fail(t.pos, "unclosed action");
    char c = s_[p_];
    auto single = [&](Tok type) {
      t.type = type;
      ++p_;
      t.end = static_cast<uint32_t>(p_);
      return t;
    };
    if (c == '}') {
      if (at(p_, "}}")) {
        t.type = Tok::RightDelim;
        p_ += 2;
        t.end = static_cast<uint32_t>(p_);
        return t;
      }
      fail(t.pos, "unexpected \"}\" in command");
    }
    if (c == '(') return single(Tok::LParen);
    if (c == ')') return single(Tok::RParen);
    if (c == '|') return single(Tok::Pipe);
    if (c == ',') return single(Tok::Comma);
    if (c == '=') return single(Tok::Assign);
    if (c == ':') {
      if (at(p_, ":=")) {
        t.type = Tok::Declare;
        p_ += 2;
        t.end = static_cast<uint32_t>(p_);
        return t;
      }
      fail(t.pos, "expected :=");
    }
    if (c == '.') {
      // The token starts at the dot but its text does not include it. ".5" is a number, and a dot
      // followed by neither a letter nor a digit is the current value alone.
      if (p_ + 1 < s_.size() && isIdentStart(s_[p_ + 1])) {
        size_t b = ++p_;
        while (p_ < s_.size() && isIdent(s_[p_])) ++p_;
        t.type = Tok::Field;
        t.text = s_.substr(b, p_ - b);
        t.end = static_cast<uint32_t>(p_);
        return t;
      }
      if (p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') return lexNumber(t);
      return single(Tok::Dot);
    }
    if (c == '$') {
      // The '$' stays part of the name, so a bare "$" is looked up in vars_ like other variables.
      size_t b = p_++;
      while (p_ < s_.size() && isIdent(s_[p_])) ++p_;
      t.type = Tok::Var;
      t.text = s_.substr(b, p_ - b);
      t.end = static_cast<uint32_t>(p_);
      return t;
    }
    if (c == '"') return lexString(t);
    if (c == '`') {
      // Raw strings have no escapes and may span lines; the search just takes the next backquote.
      size_t close = s_.find('`', p_ + 1);
      if (close == std::string_view::npos) fail(t.pos, "unterminated raw quoted string");
      t.type = Tok::String;
      t.str = std::string(s_.substr(p_ + 1, close - p_ - 1));
      p_ = close + 1;
      t.end = static_cast<uint32_t>(p_);
      return t;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') return lexNumber(t);
    if (isIdentStart(c)) {
      size_t b = p_;
      while (p_ < s_.size() && isIdent(s_[p_])) ++p_;
      t.type = Tok::Ident;
      t.text = s_.substr(b, p_ - b);
      t.end = static_cast<uint32_t>(p_);
      return t;
    }
    fail(t.pos, std::string("unexpected \"") + c + "\" in command");
  }

  // Takes a generous run of characters and leaves the checking to parseNumber, so "12ab" fails as
  // one bad number. A sign inside the run is taken only after 'e' or 'E': "1e-5" is one token,
  // while "1-2" stops after the "1".
  Token lexNumber(Token& t) {
    size_t b = p_;
    if (s_[p_] == '-' || s_[p_] == '+') ++p_;
    while (p_ < s_.size() && (isIdent(s_[p_]) || s_[p_] == '.' ||
                              ((s_[p_] == '-' || s_[p_] == '+') &&
                               (s_[p_ - 1] == 'e' || s_[p_ - 1] == 'E')))) {
      ++p_;
    }
    t.type = Tok::Number;
    t.text = s_.substr(b, p_ - b);
    t.end = static_cast<uint32_t>(p_);
    return t;
  }

  // Decodes escapes into a new string. Errors point at the opening quote, since t.pos was set
  // before this call, and a raw newline ends the literal as unterminated.
  Token lexString(Token& t) {
    ++p_;
    std::string out;
    for (;;) {
      if (p_ >= s_.size() || s_[p_] == '\n') fail(t.pos, "unterminated quoted string");
      char c = s_[p_++];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) fail(t.pos, "unterminated quoted string");
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'x':
        case 'u': {
          int digits = e == 'x' ? 2 : 4;
          uint32_t cp = 0;
          for (int i = 0; i < digits; ++i) {
            // The end of the text is treated like a non-hex digit, so a cut-off escape gives the
            // same error as a malformed one.
            int h = p_ < s_.size() ? hexVal(s_[p_]) : -1;
            if (h < 0) fail(t.pos, "bad escape in quoted string");
            cp = cp * 16 + static_cast<uint32_t>(h);
            ++p_;
          }
          if (e == 'x') {
            out += static_cast<char>(cp);
          } else {
            // Surrogates have no UTF-8 form of their own, so they are refused, also when written
            // as a pair.
            if (cp >= 0xD800 && cp <= 0xDFFF) fail(t.pos, "bad escape in quoted string");
            base::appendUtf8(out, cp);
          }
          break;
        }
        default:
          fail(t.pos, "bad escape in quoted string");
      }
    }
    t.type = Tok::String;
    t.str = std::move(out);
    t.end = static_cast<uint32_t>(p_);
    return t;
  }

  // Takes the peeked token if there is one. It is moved out, so a reference obtained from peek()
  // must not be read after this call.
  Token next() {
    if (peeked_) {
      peeked_ = false;
      return std::move(peek_);
    }
    return lex();
  }
  const Token& peek() {
    if (!peeked_) {
      peek_ = lex();
      peeked_ = true;
    }
    return peek_;
  }

  // Consumes the closing delimiter and passes its trim mark on to the text loop. Keywords that
  // take no pipeline end through here; the others have parseCommands do the same.
  void expectEnd(const char* context) {
    Token t = next();
    if (t.type != Tok::RightDelim) fail(t.pos, std::string("unexpected ") + describe(t) + " in " + context);
    trimNext_ = t.trimAfter;
  }

  std::string describe(const Token& t) {
    switch (t.type) {
      case Tok::RightDelim: return "\"}}\"";
      case Tok::String: return "quoted string";
      case Tok::Eof: return "EOF";
      default: return "\"" + std::string(s_.substr(t.pos, t.end - t.pos)) + "\"";
    }
  }

  // ---- nodes ----

  Node* newNode(NodeKind k, uint32_t pos) {
    Node& n = set_.nodes.emplace_back();
    n.kind = k;
    n.pos = pos;
    switch (k) {
      case NodeKind::Text: n.id = tree_->texts++; break;
      case NodeKind::Action: n.id = tree_->actions++; break;
      case NodeKind::Call: n.id = tree_->calls++; break;
      case NodeKind::Range: n.id = tree_->loops++; break;
      default: break;
    }
    // Any node other than text makes the template non-empty, even an action that would print
    // nothing. A {{define}} adds no node, so it leaves the enclosing tree's state alone.
    if (k != NodeKind::Text) tree_->empty = false;
    return &n;
  }

  // Lists are short: one allocation for most instead of a doubling series.
  static void push(std::vector<Node*>& list, Node* n) {
    if (list.capacity() == 0) list.reserve(8);
    list.push_back(n);
  }

  // The node refers to the source bytes, so the source must outlive the tree. Text of white space
  // alone still gets a node but does not mark the tree as non-empty, which matters when
  // definitions compete for a name.
  void addText(std::vector<Node*>& list, size_t b, size_t e) {
    if (b >= e) return;
    Node* n = newNode(NodeKind::Text, static_cast<uint32_t>(b));
    n->text = s_.substr(b, e - b);
    for (char c : n->text) {
      if (!isSpace(c)) {
        tree_->empty = false;
        break;
      }
    }
    push(list, n);
  }

  Tree* newTree(std::string name, uint32_t pos) {
    Tree& t = set_.trees.emplace_back();
    t.name = std::move(name);
    t.src = &src_;
    t.pos = pos;
    return &t;
  }

  void parseFile() {
    Tree* file = newTree(src_.name, 0);
    tree_ = file;
    // Slot 0 is "$" in each tree; parseBody sets up the same for its own.
    vars_ = {{"$", 0}};
    End e = parseList(file->root, true);
    if (e != End::Eof) fail(static_cast<uint32_t>(p_), "unexpected {{end}}");
    file->endPos = static_cast<uint32_t>(s_.size());
    // This waits until the whole file has been read, because only then is it known whether the
    // file's own tree is empty.
    for (Tree* t : defined_) {
      if (t->name == file->name && !t->empty && !file->empty) {
        fail(t->pos, "multiple definition of template \"" + t->name + "\"");
      }
    }
    // The file goes in before its definitions. If "a.html" holds nothing but {{define
    // "a.html"}}x{{end}}, its own tree is empty and the definition then takes over the name.
    install(file);
    for (Tree* t : defined_) install(t);
  }

  // Adds a finished tree to the set. A later non-empty definition replaces
  // an earlier one; an empty one never does.
  void install(Tree* t) {
    auto it = set_.byName.find(t->name);
    if (it == set_.byName.end()) {
      set_.byName.emplace(t->name, t);
    } else if (!t->empty) {
      it->second = t;
    }
  }

  // Keeps at most one tree per name for this file. Two non-empty definitions are an error;
  // otherwise a non-empty one takes the place of an empty one, and an empty newcomer is dropped.
  void define(Tree* t) {
    for (Tree* d : defined_) {
      if (d->name == t->name && !d->empty && !t->empty) {
        fail(t->pos, "multiple definition of template \"" + t->name + "\"");
      }
    }
    for (Tree*& d : defined_) {
      if (d->name == t->name) {
        if (!t->empty) d = t;
        return;
      }
    }
    defined_.push_back(t);
  }

  // Parses text and actions until {{end}}, {{else}} or the end of the file.
  End parseList(std::vector<Node*>& list, bool top) {
    for (;;) {
      size_t open = findOpen(p_);
      size_t textEnd = open == std::string_view::npos ? s_.size() : open;
      size_t textBegin = p_;
      if (trimNext_) {
        while (textBegin < textEnd && isSpace(s_[textBegin])) ++textBegin;
        trimNext_ = false;
      }
      if (open == std::string_view::npos) {
        addText(list, textBegin, textEnd);
        p_ = s_.size();
        return End::Eof;
      }
      size_t q = open + 2;
      // The dash trims only when white space follows it, so "{{-3}}" stays an action with the
      // number -3.
      if (q + 1 < s_.size() && s_[q] == '-' && isSpace(s_[q + 1])) {
        while (textEnd > textBegin && isSpace(s_[textEnd - 1])) --textEnd;
        q += 2;
        while (q < s_.size() && isSpace(s_[q])) ++q;
      }
      addText(list, textBegin, textEnd);
      p_ = q;
      // A comment must open directly after "{{" or the trimming "{{- "; after a plain space the
      // '/' reaches lex() and is refused.
      if (at(p_, "/*")) {
        parseComment(static_cast<uint32_t>(open));
        continue;
      }
      uint32_t actionPos = static_cast<uint32_t>(open);
      // No token is held at this point, because each action before it consumed its delimiter; a
      // leftover one would be returned in place of the text at the new p_.
      Token t = next();
      if (t.type == Tok::Ident) {
        std::string_view w = t.text;
        if (w == "end") {
          expectEnd("end");
          if (top && controlDepth_ == 0) fail(t.pos, "unexpected {{end}}");
          return End::End;
        }
        if (w == "else") {
          if (top && controlDepth_ == 0) fail(t.pos, "unexpected {{else}}");
          // Only the word itself has been read. The caller decides whether "}}" or a chained
          // condition follows, whereas {{end}} is consumed whole before returning.
          return End::Else;
        }
        if (w == "if" || w == "with") {
          push(list, parseIf(w == "if" ? NodeKind::If : NodeKind::With, t.pos));
          continue;
        }
        if (w == "range") {
          push(list, parseRange(t.pos));
          continue;
        }
        if (w == "define") {
          parseDefine(t.pos, top && controlDepth_ == 0 && tree_->name == src_.name);
          continue;
        }
        if (w == "template") {
          push(list, parseTemplate(t.pos));
          continue;
        }
        if (w == "block") {
          push(list, parseBlock(t.pos));
          continue;
        }
        if (w == "break" || w == "continue") {
          // parseBody resets rangeDepth_, so a block inside a loop cannot break out of it. A
          // range's {{else}} list is likewise outside that range.
          if (rangeDepth_ == 0) fail(t.pos, "{{" + std::string(w) + "}} outside {{range}}");
          expectEnd(w == "break" ? "break" : "continue");
          push(list, newNode(w == "break" ? NodeKind::Break : NodeKind::Continue, t.pos));
          continue;
        }
        if (w == "nil") fail(t.pos, "nil is not a command");
      }
      // A plain action: a pipeline, perhaps declaring a variable.
      peeked_ = true;
      // The first token was read to look for a keyword; it goes back as the peeked token so that
      // the pipeline starts with it. The node's position is that of the "{{", while keyword nodes
      // use the keyword's.
      peek_ = std::move(t);
      Node* n = newNode(NodeKind::Action, actionPos);
      n->pipe = parsePipeline(Tok::RightDelim, 1, "command");
      push(list, n);
    }
  }

  void parseComment(uint32_t pos) {
    size_t close = s_.find("*/", p_ + 2);
    if (close == std::string_view::npos) fail(pos, "unclosed comment");
    size_t q = close + 2;
    if (at(q, "}}")) {
      p_ = q + 2;
      return;
    }
    size_t w = q;
    while (w < s_.size() && isSpace(s_[w])) ++w;
    if (w > q && at(w, "-}}")) {
      p_ = w + 3;
      trimNext_ = true;
      return;
    }
    fail(pos, "comment ends before closing delimiter");
  }

  // {{if p}} / {{with p}}, with their {{else if}} / {{else with}} chains.
  static constexpr int kMaxNesting = 100;

  Node* parseIf(NodeKind kind, uint32_t pos) {
    if (controlDepth_ > kMaxNesting) fail(pos, "template nests too deeply");
    const char* word = kind == NodeKind::If ? "if" : "with";
    Node* n = newNode(kind, pos);
    // Two marks give two scopes. Variables from the condition lie between mark and inner and stay
    // visible in both branches; those declared inside a branch lie above inner and go when it
    // ends.
    size_t mark = vars_.size();
    ++controlDepth_;
    n->pipe = parsePipeline(Tok::RightDelim, 1, word);
    size_t inner = vars_.size();
    End e = parseList(n->list, false);
    vars_.resize(inner);
    if (e == End::Eof) fail(static_cast<uint32_t>(p_), "unexpected EOF");
    if (e == End::Else) {
      const Token& t = peek();
      // Only the same keyword chains: {{else with}} inside an {{if}} goes to expectEnd and fails
      // there. The chained node becomes the sole entry of elseList, and as controlDepth_ is still
      // raised, each link of a chain counts toward the nesting limit.
      if (t.type == Tok::Ident && t.text == word) {
        uint32_t p = t.pos;
        next();
        n->elseList.push_back(parseIf(kind, p));
        // the chained branch consumed the one {{end}}
      } else {
        expectEnd("else");
        End e2 = parseList(n->elseList, false);
        vars_.resize(inner);
        if (e2 == End::Eof) fail(static_cast<uint32_t>(p_), "unexpected EOF");
        if (e2 == End::Else) fail(static_cast<uint32_t>(p_), "expected end; found {{else}}");
      }
    }
    --controlDepth_;
    vars_.resize(mark);
    return n;
  }

  Node* parseRange(uint32_t pos) {
    if (controlDepth_ > kMaxNesting) fail(pos, "template nests too deeply");
    Node* n = newNode(NodeKind::Range, pos);
    size_t mark = vars_.size();
    ++controlDepth_;
    n->pipe = parsePipeline(Tok::RightDelim, 2, "range");
    size_t inner = vars_.size();
    // Raised for the main list alone and lowered before the {{else}} list, which runs outside the
    // loop.
    ++rangeDepth_;
    End e = parseList(n->list, false);
    --rangeDepth_;
    vars_.resize(inner);
    if (e == End::Eof) fail(static_cast<uint32_t>(p_), "unexpected EOF");
    if (e == End::Else) {
      expectEnd("else");
      End e2 = parseList(n->elseList, false);
      vars_.resize(inner);
      if (e2 != End::End) fail(static_cast<uint32_t>(p_), e2 == End::Eof ? "unexpected EOF" : "expected end; found {{else}}");
    }
    --controlDepth_;
    vars_.resize(mark);
    return n;
  }

  std::string templateName(const char* what) {
    Token t = next();
    if (t.type != Tok::String) fail(t.pos, std::string("unexpected ") + describe(t) + " in " + what + " clause");
    return std::move(t.str);
  }

  // Parses a body that becomes a template of its own (define, block).
  Tree* parseBody(std::string name, uint32_t pos) {
    Tree* saved = tree_;
    size_t savedVars = vars_.size(), savedBase = varBase_;
    int savedRange = rangeDepth_, savedControl = controlDepth_;
    Tree* t = newTree(std::move(name), pos);
    tree_ = t;
    // With "$" and "$x" in scope, vars_ has two entries, so the base becomes 2 and the body's own
    // "$" lands there. lookupVar stops at the base, and "$x" is undefined inside the body.
    varBase_ = vars_.size();  // the body sees none of the enclosing variables
    vars_.emplace_back("$", 0);
    rangeDepth_ = 0;
    controlDepth_ = 1;
    End e = parseList(t->root, false);
    if (e == End::Eof) fail(static_cast<uint32_t>(p_), "unexpected EOF");
    if (e == End::Else) fail(static_cast<uint32_t>(p_), "unexpected {{else}}");
    t->endPos = static_cast<uint32_t>(p_);
    tree_ = saved;
    vars_.resize(savedVars);
    varBase_ = savedBase;
    rangeDepth_ = savedRange;
    controlDepth_ = savedControl;
    return t;
  }

  void parseDefine(uint32_t pos, bool allowed) {
    if (!allowed) fail(pos, "{{define}} is only allowed at the top level of a file");
    std::string name = templateName("define");
    expectEnd("define");
    define(parseBody(std::move(name), pos));
  }

  Node* parseTemplate(uint32_t pos) {
    Node* n = newNode(NodeKind::Call, pos);
    n->name = templateName("template");
    // The data argument is optional. Either branch consumes the delimiter, which callEnd() relies
    // on.
    if (peek().type != Tok::RightDelim) {
      n->pipe = parsePipeline(Tok::RightDelim, 0, "template");
    } else {
      expectEnd("template");
    }
    n->end = callEnd();
    return n;
  }

  // A block is a call and a definition in one: the call node joins the enclosing tree, and the
  // body becomes a tree under the same name. callEnd() has to run before parseBody, which moves p_
  // on to the matching {{end}}.
  Node* parseBlock(uint32_t pos) {
    Node* n = newNode(NodeKind::Call, pos);
    n->name = templateName("block");
    if (peek().type != Tok::RightDelim) {
      n->pipe = parsePipeline(Tok::RightDelim, 0, "block");
    } else {
      expectEnd("block");
    }
    n->end = callEnd();
    define(parseBody(n->name, pos));
    return n;
  }

  // Where the text of the action just read ends (before "}}" or " -}}").
  uint32_t callEnd() const {
    // Valid only right after a closing delimiter was read. For {{template "a" . -}} at offset 0,
    // p_ is 20; stepping back over "}}" gives 18, then over the dash and the space gives 16, just
    // past the dot.
    size_t e = p_ >= 2 ? p_ - 2 : 0;
    while (e > 0 && (s_[e - 1] == '-' || isSpace(s_[e - 1]))) --e;
    return static_cast<uint32_t>(e);
  }

  int lookupVar(const Token& t) {
    // Searches from the newest entry back, so an inner variable hides an outer one of the same
    // name. The comparison comes before the decrement, which keeps the unsigned index from
    // wrapping when the base is 0.
    for (size_t i = vars_.size(); i-- > varBase_;) {
      if (vars_[i].first == t.text) return vars_[i].second;
    }
    fail(t.pos, "undefined variable \"" + std::string(t.text) + "\"");
  }

  // pipeline := [decl] command ('|' command)*, ending at `endTok`.
  // maxDecl: how many variables it may declare (0: none allowed).
  Pipe* parsePipeline(Tok endTok, int maxDecl, const char* context) {
    struct Depth {
      Parser& p;
      explicit Depth(Parser& q, uint32_t pos) : p(q) {
        // Parentheses re-enter parsePipeline through parseOperand, so this limits that recursion;
        // the destructor lowers the count again on every way out of the pipeline.
        if (++p.nesting_ > kMaxNesting) p.fail(pos, "template nests too deeply");
      }
      ~Depth() { --p.nesting_; }
    } depth(*this, peek().pos);
    Pipe* pipe = &set_.pipes.emplace_back();
    pipe->pos = peek().pos;
    // Declarations: $x := / $x = / $i, $e :=
    if (peek().type == Tok::Var && maxDecl > 0) {
      // The variable is already peeked, so this is the position just after it. For "$x.Name" the
      // second token turns out to be a field, and the parser returns here with "$x" put back. That
      // is also why v1 is copied into names rather than moved.
      size_t save = p_;
      Token v1 = next();
      Token t = next();
      std::vector<Token> names{v1};
      if (t.type == Tok::Comma && maxDecl > 1) {
        Token v2 = next();
        if (v2.type != Tok::Var) fail(v2.pos, "range can only initialize variables");
        names.push_back(std::move(v2));
        t = next();
        if (t.type != Tok::Declare && t.type != Tok::Assign) fail(t.pos, "expected := or = after range variables");
      }
      if (t.type == Tok::Declare || t.type == Tok::Assign) {
        pipe->assign = t.type == Tok::Assign;
        for (auto& nm : names) {
          if (pipe->assign) {
            // An assignment needs a variable that already exists, so it is resolved at once and an
            // unknown name fails.
            pipe->decl.push_back(lookupVar(nm));
          } else {
            pipe->decl.push_back(-1);  // declared after the pipeline is parsed
          }
        }
        parseCommands(pipe, endTok, context);
        if (!pipe->assign) {
          for (size_t i = 0; i < names.size(); ++i) {
            // Names come into scope only after the pipeline has been read, so in "$x := $x" the
            // right side means the earlier variable. Each declaration gets a new slot, even when
            // the name is already in use.
            int slot = tree_->slots++;
            pipe->decl[i] = slot;
            vars_.emplace_back(names[i].text, slot);
          }
        }
        return pipe;
      }
      // Not a declaration: rewind and read it as a command.
      p_ = save;
      peeked_ = true;
      peek_ = std::move(v1);
    }
    parseCommands(pipe, endTok, context);
    return pipe;
  }

  // Reads commands up to and including endTok. A command after a '|' must be a function, since it
  // is given the previous result: ".X | len" passes, "len .X | .Y" does not.
  void parseCommands(Pipe* pipe, Tok endTok, const char* context) {
    for (;;) {
      Cmd cmd;
      cmd.pos = peek().pos;
      for (;;) {
        const Token& t = peek();
        if (t.type == endTok || t.type == Tok::Pipe) break;
        if (t.type == Tok::RightDelim || t.type == Tok::RParen) {
          fail(t.pos, "unexpected " + describe(t) + " in " + context);
        }
        // Operands need white space between them, except before a parenthesis: print(len .X) is
        // fine, print"a" is not.
        if (!cmd.args.empty() && !t.space && t.type != Tok::LParen) {
          fail(t.pos, "missing space before " + describe(t));
        }
        cmd.args.push_back(parseOperand());
      }
      // Catches "{{}}" as well as a pipe with nothing before or after it.
      if (cmd.args.empty()) fail(peek().pos, "missing value for " + std::string(context));
      cmd.end = cmd.args.back().end;
      if (cmd.args[0].kind != ArgKind::Func && cmd.args.size() > 1) {
        fail(cmd.args[1].pos, "can't give argument to non-function " +
                                  std::string(s_.substr(cmd.args[0].pos, cmd.args[0].end - cmd.args[0].pos)));
      }
      if (cmd.args[0].kind == ArgKind::Literal && cmd.args[0].nilLit) fail(cmd.pos, "nil is not a command");
      if (!pipe->cmds.empty() && cmd.args[0].kind != ArgKind::Func) {
        fail(cmd.pos, "can't give argument to non-function " +
                          std::string(s_.substr(cmd.pos, cmd.end - cmd.pos)));
      }
      pipe->cmds.push_back(std::move(cmd));
      Token t = next();
      if (t.type == Tok::Pipe) continue;
      pipe->end = t.pos;
      if (t.type == Tok::RightDelim) trimNext_ = t.trimAfter;
      return;
    }
  }

  Arg parseOperand() {
    Token t = next();
    Arg a;
    a.pos = t.pos;
    a.end = t.end;
    switch (t.type) {
      case Tok::Dot:
        a.kind = ArgKind::Dot;
        break;
      case Tok::Field:
        a.kind = ArgKind::Dot;
        a.chain = t.text;
        break;
      case Tok::Var:
        a.kind = ArgKind::Var;
        a.slot = lookupVar(t);
        break;
      case Tok::String:
        a.kind = ArgKind::Literal;
        a.lit = Value(std::move(t.str));
        break;
      case Tok::Number:
        a.kind = ArgKind::Literal;
        a.lit = parseNumber(t);
        break;
      case Tok::LParen: {
        a.kind = ArgKind::Paren;
        a.pipe = parsePipeline(Tok::RParen, 0, "parenthesized pipeline");
        // The nested pipeline has just consumed the ")" and nothing has been peeked since, so p_
        // is the end of the operand. The peek() below would make it too late to ask.
        a.end = static_cast<uint32_t>(p_);
        break;
      }
      case Tok::Ident: {
        if (t.text == "true" || t.text == "false") {
          a.kind = ArgKind::Literal;
          a.lit = Value(t.text == "true");
        } else if (t.text == "nil") {
          a.kind = ArgKind::Literal;
          a.nilLit = true;
        } else {
          a.kind = ArgKind::Func;
          // The index into kFuncNames is the Func value itself, so the two must keep the same
          // order. When nothing matches, func keeps its initial value, and the check after the
          // loop depends on that being F_None.
          for (int i = 0; i < F_Count; ++i) {
            if (t.text == kFuncNames[i]) a.func = static_cast<Func>(i);
          }
          if (a.func == F_None) fail(t.pos, "function \"" + std::string(t.text) + "\" not defined");
        }
        break;
      }
      default:
        fail(t.pos, "unexpected " + describe(t) + " in operand");
    }
    // Fields chained directly after the term.
    while (peek().type == Tok::Field && !peek().space) {
      if (a.kind == ArgKind::Literal || a.kind == ArgKind::Func) {
        fail(peek().pos, "unexpected " + describe(peek()) + " in operand");
      }
      Token f = next();
      // The chain stays one piece of the source and grows to the right. ".User.Name" starts as
      // "User" and is re-cut from the same start to "User.Name"; for "$x.Name" the chain is empty,
      // so it starts just past the dot. This works because no white space is allowed between the
      // parts.
      size_t from = a.chain.empty() ? f.pos + 1 : static_cast<size_t>(a.chain.data() - s_.data());
      a.chain = s_.substr(from, f.end - from);
      a.end = f.end;
    }
    if (peek().type == Tok::Dot && !peek().space) fail(peek().pos, "unexpected . after term");
    return a;
  }

  // Underscores are dropped before conversion, so "1_000" is 1000; errors quote the number as
  // written.
  Value parseNumber(const Token& t) {
    std::string text(t.text);
    std::string clean;
    for (char c : text) {
      if (c != '_') clean += c;
    }
    const char* b = clean.c_str();
    char* e = nullptr;
    // Hex numbers are kept off the float path because 'e' is one of their digits: "0x1E" is 30.
    // The x sits at index 1, or at 2 after a sign.
    bool isFloat = clean.find_first_of(".eEpP") != std::string::npos &&
                   !(clean.size() > 2 && (clean[1] == 'x' || clean[1] == 'X' || clean[2] == 'x' || clean[2] == 'X'));
    if (!isFloat) {
      errno = 0;
      int base = 10;
      const char* digits = b;
      bool neg = false;
      if (*digits == '-' || *digits == '+') {
        neg = *digits == '-';
        ++digits;
      }
      if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
      } else if (digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
        base = 8;
        digits += 2;
      } else if (digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits += 2;
      } else if (digits[0] == '0' && digits[1] != '\0') {
        base = 8;
        digits += 1;
      }
      // The sign has been taken off already, and strtoull would accept another; an empty rest, as
      // in "-" or "0x", is refused too.
      if (*digits != '\0' && *digits != '-' && *digits != '+') {
        unsigned long long v = std::strtoull(digits, &e, base);
        // The whole text must be used up and fit in int64_t; errno catches values too large even
        // for unsigned long long. The negative range reaches one further, to 9223372036854775808.
        if (*e == '\0' && errno == 0 && v <= (neg ? 9223372036854775808ull : 9223372036854775807ull)) {
          // Negating while still unsigned avoids signed overflow: for 9223372036854775808, 0 - v
          // is the same bit pattern, which converts to the smallest int64_t.
          return Value(neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v));
        }
      }
    } else {
      errno = 0;
      double d = std::strtod(b, &e);
      // "1e999" sets errno to ERANGE and is refused rather than becoming infinity.
      if (*e == '\0' && errno == 0) {
        return Value(d);
      }
    }
    fail(t.pos, "bad number syntax: \"" + text + "\"");
  }
};

}  // namespace

// Each source gets a fresh Parser, so nothing but the set carries over between files. The trees
// keep a pointer to src and views of its text, so src must live as long as the set is used.
base::Status parseSource(SetImpl& set, Source& src) { return Parser(set, src).run(); }

}  // namespace tmpl::detail
