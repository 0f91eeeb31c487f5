// Parsing: one pass over each file. Text becomes views of the file, actions
// are tokenised on the fly, and every list is built on a reused scratch
// stack and then copied once into the set's arena. Variables are resolved to
// numbered slots and function names to their table entries here, so
// execution does no lookups by name except fields and map keys.
#include "lib/tmpl/lexer.h"

namespace tmpl::detail {

const std::string_view kFuncNames[static_cast<int>(Func::kCount)] = {"and", "or",  "not", "len", "index", "slice", "print",
                                              "println", "printf", "eq", "ne", "lt", "le", "gt", "ge",
                                              "html", "js", "urlquery"};

namespace {

class Parser {
 public:
  Parser(SetImpl& set, const Source& src, ParseScratch& scratch)
      : set_(set), src_(src), s_(src.text), lx_(src, set.arena), scratch_(scratch), vars_(scratch.vars),
        defined_(scratch.defined) {
    vars_.clear();
    defined_.clear();
  }

  void parseFile();

 private:
  enum class End { kEof, kEnd, kElse };
  // Templates and pipelines nested deeper than this are refused: deep enough
  // for any page, shallow enough for a worker thread's stack.
  static constexpr int kMaxNesting = 100;

  SetImpl& set_;
  const Source& src_;
  std::string_view s_;
  Lexer lx_;
  ParseScratch& scratch_;
  bool trimNext_ = false;

  // Current tree and its variable scope.
  Tree* tree_ = nullptr;
  decltype(ParseScratch::vars)& vars_;
  size_t varBase_ = 0;  // first variable of the template being parsed
  int rangeDepth_ = 0;
  int controlDepth_ = 0;
  int nesting_ = 0;                // parentheses and control structures open, for a bound
  decltype(ParseScratch::defined)& defined_;  // definitions made by this file

  [[noreturn]] void fail(uint32_t pos, const std::string& msg) { lx_.fail(pos, msg); }

  // The file ended inside a block: the error's text says only that, where
  // the file ends; where the block began, and with what, goes beside it for
  // tools that point the author at the action left open.
  [[noreturn]] void failUnclosed(uint32_t keyword, const char* opener) {
    base::Error e = errorAt(src_, static_cast<uint32_t>(lx_.pos()), "unexpected EOF");
    e.opened = placeOf(src_, actionStart(keyword));
    e.opener = std::string("{{") + opener + "}}";
    throw ParseFail{std::move(e)};
  }

  // The "{{" (or "{{- ") of the action whose keyword stands at `keyword`:
  // an editor is pointed at the action, not at the word inside it.
  uint32_t actionStart(uint32_t keyword) const {
    size_t p = keyword;
    while (p > 0 && isSpace(s_[p - 1])) --p;
    if (p > 0 && s_[p - 1] == '-') --p;
    if (p >= 2 && s_[p - 1] == '{' && s_[p - 2] == '{') return static_cast<uint32_t>(p - 2);
    return keyword;
  }

  void expectEnd(const char* context) {
    Token t = lx_.next();
    if (t.type != Tok::kRightDelim) fail(t.pos, std::string("unexpected ") + lx_.describe(t) + " in " + context);
    trimNext_ = t.trimAfter;
  }

  // ---- nodes and lists ----

  Node* newNode(NodeKind k, uint32_t pos) {
    Node* n = set_.arena.make<Node>();
    n->kind = k;
    n->pos = pos;
    switch (k) {
      case NodeKind::kText: n->id = tree_->texts++; break;
      case NodeKind::kAction: n->id = tree_->actions++; break;
      case NodeKind::kCall: n->id = tree_->calls++; break;
      case NodeKind::kRange: n->id = tree_->loops++; break;
      default: break;
    }
    if (k != NodeKind::kText) tree_->empty = false;
    return n;
  }

  // The nodes pushed on the scratch stack since `mark`, moved into the arena.
  NodeList takeNodes(size_t mark) {
    auto& st = scratch_.nodes;
    NodeList list = set_.arena.copy<Node*>(std::span<Node* const>(st.data() + mark, st.size() - mark));
    st.resize(mark);
    return list;
  }

  void addText(size_t b, size_t e) {
    if (b >= e) return;
    Node* n = newNode(NodeKind::kText, static_cast<uint32_t>(b));
    n->text = s_.substr(b, e - b);
    if (tree_->empty) {
      for (char c : n->text) {
        if (!isSpace(c)) {
          tree_->empty = false;
          break;
        }
      }
    }
    scratch_.nodes.push_back(n);
  }

  Tree* newTree(std::string_view name, uint32_t pos) {
    Tree* t = set_.arena.make<Tree>();
    t->name = name;
    t->src = &src_;
    t->pos = pos;
    return t;
  }

  void install(Tree* t);
  void define(Tree* t);
  End parseList(NodeList& out, bool top);
  bool parseKeyword(const Token& t, bool top, End& end);
  void parseComment(uint32_t pos);
  Node* parseIf(NodeKind kind, uint32_t pos, uint32_t head);
  Node* parseRange(uint32_t pos);
  End parseBranch(NodeList& out, size_t inner);
  std::string_view templateName(const char* what);
  Tree* parseBody(std::string_view name, uint32_t pos, const char* opener);
  Node* parseCall(uint32_t pos, const char* what);
  uint32_t callEnd() const;
  int lookupVar(const Token& t);
  Pipe* parsePipeline(Tok endTok, int maxDecl, const char* context);
  void parseCommands(Pipe* pipe, Tok endTok, const char* context);
  void checkCommand(const Cmd& cmd, bool first);
  Arg parseOperand();
  void parseTerm(const Token& t, Arg& a);
  const Value* parseNumber(const Token& t);
  const Value* literal(Value v) { return &set_.literals.emplace_back(std::move(v)); }
};

void Parser::parseFile() {
  Tree* file = newTree(src_.name, 0);
  tree_ = file;
  vars_.emplace_back("$", 0);
  End e = parseList(file->root, true);
  if (e != End::kEof) fail(static_cast<uint32_t>(lx_.pos()), "unexpected {{end}}");
  file->endPos = static_cast<uint32_t>(s_.size());
  for (Tree* t : defined_) {
    if (t->name == file->name && !t->empty && !file->empty) {
      fail(t->pos, "multiple definition of template \"" + std::string(t->name) + "\"");
    }
  }
  install(file);
  for (Tree* t : defined_) install(t);
}

// Adds a finished tree to the set. A later non-empty definition replaces an
// earlier one; an empty one never does.
void Parser::install(Tree* t) {
  for (auto& [name, tree] : set_.byName) {
    if (name == t->name) {
      if (!t->empty) tree = t;
      return;
    }
  }
  set_.byName.emplace_back(t->name, t);
}

void Parser::define(Tree* t) {
  for (Tree* d : defined_) {
    if (d->name == t->name && !d->empty && !t->empty) {
      fail(t->pos, "multiple definition of template \"" + std::string(t->name) + "\"");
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
Parser::End Parser::parseList(NodeList& out, bool top) {
  size_t mark = scratch_.nodes.size();
  for (;;) {
    size_t p = lx_.pos();
    size_t open = lx_.findOpen(p);
    size_t textEnd = open == std::string_view::npos ? s_.size() : open;
    size_t textBegin = p;
    if (trimNext_) {
      while (textBegin < textEnd && isSpace(s_[textBegin])) ++textBegin;
      trimNext_ = false;
    }
    if (open == std::string_view::npos) {
      addText(textBegin, textEnd);
      lx_.seek(s_.size());
      out = takeNodes(mark);
      return End::kEof;
    }
    size_t q = open + 2;
    if (q + 1 < s_.size() && s_[q] == '-' && isSpace(s_[q + 1])) {
      while (textEnd > textBegin && isSpace(s_[textEnd - 1])) --textEnd;
      q += 2;
      while (q < s_.size() && isSpace(s_[q])) ++q;
    }
    addText(textBegin, textEnd);
    lx_.seek(q);
    if (lx_.at(q, "/*")) {
      parseComment(static_cast<uint32_t>(open));
      continue;
    }
    Token t = lx_.next();
    End end;
    if (t.type == Tok::kIdent && parseKeyword(t, top, end)) {
      if (end == End::kEof) continue;  // a keyword that does not end the list
      out = takeNodes(mark);
      return end;
    }
    // A plain action: a pipeline, perhaps declaring a variable.
    lx_.unread(t);
    Node* n = newNode(NodeKind::kAction, static_cast<uint32_t>(open));
    n->pipe = parsePipeline(Tok::kRightDelim, 1, "command");
    scratch_.nodes.push_back(n);
  }
}

// Handles an action that starts with a keyword; false when the word is not
// one. `end` is End::kEof when the list goes on, else what ended it.
bool Parser::parseKeyword(const Token& t, bool top, End& end) {
  std::string_view w = t.text;
  end = End::kEof;
  if (w == "end") {
    expectEnd("end");
    if (top && controlDepth_ == 0) fail(t.pos, "unexpected {{end}}");
    end = End::kEnd;
  } else if (w == "else") {
    if (top && controlDepth_ == 0) fail(t.pos, "unexpected {{else}}");
    end = End::kElse;
  } else if (w == "if" || w == "with") {
    scratch_.nodes.push_back(parseIf(w == "if" ? NodeKind::kIf : NodeKind::kWith, t.pos, t.pos));
  } else if (w == "range") {
    scratch_.nodes.push_back(parseRange(t.pos));
  } else if (w == "define") {
    if (!(top && controlDepth_ == 0 && tree_->name == src_.name)) {
      fail(t.pos, "{{define}} is only allowed at the top level of a file");
    }
    std::string_view name = templateName("define");
    expectEnd("define");
    define(parseBody(name, t.pos, "define"));
  } else if (w == "template") {
    scratch_.nodes.push_back(parseCall(t.pos, "template"));
  } else if (w == "block") {
    Node* n = parseCall(t.pos, "block");
    define(parseBody(n->name, t.pos, "block"));
    scratch_.nodes.push_back(n);
  } else if (w == "break" || w == "continue") {
    if (rangeDepth_ == 0) fail(t.pos, "{{" + std::string(w) + "}} outside {{range}}");
    expectEnd(w == "break" ? "break" : "continue");
    scratch_.nodes.push_back(newNode(w == "break" ? NodeKind::kBreak : NodeKind::kContinue, t.pos));
  } else if (w == "nil") {
    fail(t.pos, "nil is not a command");
  } else {
    return false;
  }
  return true;
}

void Parser::parseComment(uint32_t pos) {
  size_t p = lx_.pos();
  size_t close = s_.find("*/", p + 2);
  if (close == std::string_view::npos) fail(pos, "unclosed comment");
  size_t q = close + 2;
  if (lx_.at(q, "}}")) {
    lx_.seek(q + 2);
    return;
  }
  size_t w = q;
  while (w < s_.size() && isSpace(s_[w])) ++w;
  if (w > q && lx_.at(w, "-}}")) {
    lx_.seek(w + 3);
    trimNext_ = true;
    return;
  }
  fail(pos, "comment ends before closing delimiter");
}

// The {{else}} part of if, with and range: after "else" and "}}".
Parser::End Parser::parseBranch(NodeList& out, size_t inner) {
  expectEnd("else");
  End e = parseList(out, false);
  vars_.resize(inner);
  return e;
}

// {{if p}} / {{with p}}, with their {{else if}} / {{else with}} chains;
// `head` is where the chain's first {{if}} / {{with}} stands.
Node* Parser::parseIf(NodeKind kind, uint32_t pos, uint32_t head) {
  if (controlDepth_ > kMaxNesting) fail(pos, "template nests too deeply");
  const char* word = kind == NodeKind::kIf ? "if" : "with";
  Node* n = newNode(kind, pos);
  size_t mark = vars_.size();
  ++controlDepth_;
  n->pipe = parsePipeline(Tok::kRightDelim, 1, word);
  size_t inner = vars_.size();
  End e = parseList(n->list, false);
  vars_.resize(inner);
  if (e == End::kEof) failUnclosed(head, word);
  if (e == End::kElse) {
    const Token& t = lx_.peek();
    if (t.type == Tok::kIdent && t.text == word) {
      uint32_t p = t.pos;
      lx_.next();
      Node* chained = parseIf(kind, p, head);  // it consumes the one {{end}}
      n->elseList = set_.arena.copy<Node*>(std::span<Node* const>(&chained, 1));
    } else {
      End e2 = parseBranch(n->elseList, inner);
      if (e2 == End::kEof) failUnclosed(head, word);
      if (e2 == End::kElse) fail(static_cast<uint32_t>(lx_.pos()), "expected end; found {{else}}");
    }
  }
  --controlDepth_;
  vars_.resize(mark);
  return n;
}

Node* Parser::parseRange(uint32_t pos) {
  if (controlDepth_ > kMaxNesting) fail(pos, "template nests too deeply");
  Node* n = newNode(NodeKind::kRange, pos);
  size_t mark = vars_.size();
  ++controlDepth_;
  n->pipe = parsePipeline(Tok::kRightDelim, 2, "range");
  size_t inner = vars_.size();
  ++rangeDepth_;
  End e = parseList(n->list, false);
  --rangeDepth_;
  vars_.resize(inner);
  if (e == End::kEof) failUnclosed(pos, "range");
  if (e == End::kElse) {
    End e2 = parseBranch(n->elseList, inner);
    if (e2 == End::kEof) failUnclosed(pos, "range");
    if (e2 != End::kEnd) fail(static_cast<uint32_t>(lx_.pos()), "expected end; found {{else}}");
  }
  --controlDepth_;
  vars_.resize(mark);
  return n;
}

std::string_view Parser::templateName(const char* what) {
  Token t = lx_.next();
  if (t.type != Tok::kString) {
    fail(t.pos, std::string("unexpected ") + lx_.describe(t) + " in " + what + " clause");
  }
  return t.text;
}

// Parses a body that becomes a template of its own (define, block).
Tree* Parser::parseBody(std::string_view name, uint32_t pos, const char* opener) {
  Tree* saved = tree_;
  size_t savedVars = vars_.size(), savedBase = varBase_;
  int savedRange = rangeDepth_, savedControl = controlDepth_;
  Tree* t = newTree(name, pos);
  tree_ = t;
  varBase_ = vars_.size();  // the body sees none of the enclosing variables
  vars_.emplace_back("$", 0);
  rangeDepth_ = 0;
  controlDepth_ = 1;
  End e = parseList(t->root, false);
  if (e == End::kEof) failUnclosed(pos, opener);
  if (e == End::kElse) fail(static_cast<uint32_t>(lx_.pos()), "unexpected {{else}}");
  t->endPos = static_cast<uint32_t>(lx_.pos());
  tree_ = saved;
  vars_.resize(savedVars);
  varBase_ = savedBase;
  rangeDepth_ = savedRange;
  controlDepth_ = savedControl;
  return t;
}

// {{template "name" [p]}} and the head of {{block "name" [p]}}.
Node* Parser::parseCall(uint32_t pos, const char* what) {
  Node* n = newNode(NodeKind::kCall, pos);
  n->name = templateName(what);
  if (lx_.peek().type != Tok::kRightDelim) {
    n->pipe = parsePipeline(Tok::kRightDelim, 0, what);
  } else {
    expectEnd(what);
  }
  n->end = callEnd();
  return n;
}

// Where the text of the action just read ends (before "}}" or " -}}").
uint32_t Parser::callEnd() const {
  size_t p = lx_.pos();
  size_t e = p >= 2 ? p - 2 : 0;
  while (e > 0 && (s_[e - 1] == '-' || isSpace(s_[e - 1]))) --e;
  return static_cast<uint32_t>(e);
}

int Parser::lookupVar(const Token& t) {
  for (size_t i = vars_.size(); i-- > varBase_;) {
    if (vars_[i].first == t.text) return vars_[i].second;
  }
  fail(t.pos, "undefined variable \"" + std::string(t.text) + "\"");
}

// pipeline := [decl] command ('|' command)*, ending at `endTok`.
// maxDecl: how many variables it may declare (0: none allowed).
Pipe* Parser::parsePipeline(Tok endTok, int maxDecl, const char* context) {
  struct Depth {
    Parser& p;
    explicit Depth(Parser& q, uint32_t pos) : p(q) {
      if (++p.nesting_ > kMaxNesting) p.fail(pos, "template nests too deeply");
    }
    ~Depth() { --p.nesting_; }
  } depth(*this, lx_.peek().pos);
  Pipe* pipe = set_.arena.make<Pipe>();
  pipe->pos = lx_.peek().pos;
  // Declarations: $x := / $x = / $i, $e :=
  if (lx_.peek().type == Tok::kVar && maxDecl > 0) {
    size_t save = lx_.pos();
    Token names[2];
    size_t count = 1;
    names[0] = lx_.next();
    Token t = lx_.next();
    if (t.type == Tok::kComma && maxDecl > 1) {
      names[1] = lx_.next();
      if (names[1].type != Tok::kVar) fail(names[1].pos, "range can only initialize variables");
      count = 2;
      t = lx_.next();
      if (t.type != Tok::kDeclare && t.type != Tok::kAssign) fail(t.pos, "expected := or = after range variables");
    }
    if (t.type == Tok::kDeclare || t.type == Tok::kAssign) {
      pipe->assign = t.type == Tok::kAssign;
      pipe->decl = set_.arena.array<int>(count);
      for (size_t i = 0; i < count; ++i) {
        // A declaration gets its slot after the pipeline is parsed.
        pipe->decl[i] = pipe->assign ? lookupVar(names[i]) : -1;
      }
      parseCommands(pipe, endTok, context);
      if (!pipe->assign) {
        for (size_t i = 0; i < count; ++i) {
          int slot = tree_->slots++;
          pipe->decl[i] = slot;
          vars_.emplace_back(names[i].text, slot);
        }
      }
      return pipe;
    }
    // Not a declaration: rewind and read it as a command.
    lx_.seek(save);
    lx_.unread(names[0]);
  }
  parseCommands(pipe, endTok, context);
  return pipe;
}

void Parser::parseCommands(Pipe* pipe, Tok endTok, const char* context) {
  // The stacks are counted here rather than asked for their size: an
  // operand in parentheses pushes onto the same stacks and takes its
  // entries off again before it returns.
  auto& cmds = scratch_.cmds;
  auto& args = scratch_.args;
  const size_t cmdMark = cmds.size();
  size_t ncmds = 0;
  for (;;) {
    Cmd cmd;
    cmd.pos = lx_.peek().pos;
    const size_t argMark = args.size();
    size_t nargs = 0;
    for (;; ++nargs) {
      const Token& t = lx_.peek();
      if (t.type == endTok || t.type == Tok::kPipe) break;
      if (t.type == Tok::kRightDelim || t.type == Tok::kRParen) {
        fail(t.pos, "unexpected " + lx_.describe(t) + " in " + context);
      }
      if (nargs > 0 && !t.space && t.type != Tok::kLParen) {
        fail(t.pos, "missing space before " + lx_.describe(t));
      }
      args.push_back(parseOperand());
    }
    if (nargs == 0) fail(lx_.peek().pos, "missing value for " + std::string(context));
    cmd.args = set_.arena.copy<Arg>(std::span<const Arg>(args.data() + argMark, nargs));
    args.resize(argMark);
    cmd.end = cmd.args.back().end;
    checkCommand(cmd, ncmds == 0);
    cmds.push_back(cmd);
    ++ncmds;
    Token t = lx_.next();
    if (t.type == Tok::kPipe) continue;
    pipe->end = t.pos;
    if (t.type == Tok::kRightDelim) trimNext_ = t.trimAfter;
    pipe->cmds = set_.arena.copy<Cmd>(std::span<const Cmd>(cmds.data() + cmdMark, ncmds));
    cmds.resize(cmdMark);
    return;
  }
}

// What a command may not be: arguments to a non-function, a bare nil, a
// non-function after "|".
void Parser::checkCommand(const Cmd& cmd, bool first) {
  const Arg& a0 = cmd.args[0];
  if (a0.kind != ArgKind::kFunc && cmd.args.size() > 1) {
    fail(cmd.args[1].pos, "can't give argument to non-function " + std::string(s_.substr(a0.pos, a0.end - a0.pos)));
  }
  if (a0.kind == ArgKind::kLiteral && a0.nilLit) fail(cmd.pos, "nil is not a command");
  if (!first && a0.kind != ArgKind::kFunc) {
    fail(cmd.pos, "can't give argument to non-function " + std::string(s_.substr(cmd.pos, cmd.end - cmd.pos)));
  }
}

Arg Parser::parseOperand() {
  Token t = lx_.next();
  Arg a;
  a.pos = t.pos;
  a.end = t.end;
  parseTerm(t, a);
  // Fields chained directly after the term.
  while (lx_.peek().type == Tok::kField && !lx_.peek().space) {
    if (a.kind == ArgKind::kLiteral || a.kind == ArgKind::kFunc) {
      fail(lx_.peek().pos, "unexpected " + lx_.describe(lx_.peek()) + " in operand");
    }
    Token f = lx_.next();
    size_t from = a.chain.empty() ? f.pos + 1 : static_cast<size_t>(a.chain.data() - s_.data());
    a.chain = s_.substr(from, f.end - from);
    a.end = f.end;
  }
  if (lx_.peek().type == Tok::kDot && !lx_.peek().space) fail(lx_.peek().pos, "unexpected . after term");
  return a;
}

void Parser::parseTerm(const Token& t, Arg& a) {
  switch (t.type) {
    case Tok::kDot:
      a.kind = ArgKind::kDot;
      break;
    case Tok::kField:
      a.kind = ArgKind::kDot;
      a.chain = t.text;
      break;
    case Tok::kVar:
      a.kind = ArgKind::kVar;
      a.slot = lookupVar(t);
      break;
    case Tok::kString:
      a.kind = ArgKind::kLiteral;
      a.lit = literal(Value(t.text));
      break;
    case Tok::kNumber:
      a.kind = ArgKind::kLiteral;
      a.lit = parseNumber(t);
      break;
    case Tok::kLParen:
      a.kind = ArgKind::kParen;
      a.pipe = parsePipeline(Tok::kRParen, 0, "parenthesized pipeline");
      a.end = static_cast<uint32_t>(lx_.pos());
      break;
    case Tok::kIdent:
      if (t.text == "true" || t.text == "false") {
        a.kind = ArgKind::kLiteral;
        a.lit = literal(Value(t.text == "true"));
      } else if (t.text == "nil") {
        a.kind = ArgKind::kLiteral;
        a.nilLit = true;
        a.lit = literal(Value());
      } else {
        a.kind = ArgKind::kFunc;
        for (int i = 0; i < static_cast<int>(Func::kCount); ++i) {
          const std::string_view name = kFuncNames[i];
          if (name.size() == t.text.size() && name[0] == t.text[0] && name == t.text) {
            a.func = static_cast<Func>(i);
            break;
          }
        }
        if (a.func == Func::kNone) fail(t.pos, "function \"" + std::string(t.text) + "\" not defined");
      }
      break;
    default:
      fail(t.pos, "unexpected " + lx_.describe(t) + " in operand");
  }
}

const Value* Parser::parseNumber(const Token& t) {
  Value v;
  if (!numberValue(t.text, v)) fail(t.pos, "bad number syntax: \"" + std::string(t.text) + "\"");
  return literal(std::move(v));
}

}  // namespace

base::Status parseSource(SetImpl& set, const Source& src, ParseScratch& scratch) {
  try {
    Parser(set, src, scratch).parseFile();
  } catch (ParseFail& f) {
    return std::move(f.error);
  }
  return {};
}

}  // namespace tmpl::detail
