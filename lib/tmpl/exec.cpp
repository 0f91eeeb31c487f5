// The escaping check and the executor, and the public entry points.
//
// The check walks the executed template and every template it calls once per
// HTML context it is entered in, and leaves a plan per (template, context):
// the text to write for each text node (HTML comments dropped) and the
// escaper of each action. The executor then runs the trees with those plans.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "lib/tmpl/internal.h"

namespace tmpl {

using namespace detail;

namespace {

struct Plan {
  const Tree* tree = nullptr;
  Ctx start, end;
  bool done = false, assumed = false;
  std::vector<std::string_view> texts;
  std::vector<Esc> escs;
  std::vector<int> callees;
};

class Checker {
 public:
  explicit Checker(const SetImpl& set) : set_(set) {}

  std::deque<Plan> plans;
  std::string err;

  // The plan of `tree` entered at `c`; -1 with err set on failure.
  int planFor(const Tree* tree, Ctx c) {
    for (size_t i = 0; i < plans.size(); ++i) {
      Plan& p = plans[i];
      if (p.tree == tree && p.start == c) {
        if (!p.done) p.assumed = true;  // recursion: assume it ends where it began
        return static_cast<int>(i);
      }
    }
    int idx = static_cast<int>(plans.size());
    Plan& p = plans.emplace_back();
    p.tree = tree;
    p.start = c;
    p.end = c;
    p.texts.resize(tree->texts);
    p.escs.resize(tree->actions);
    p.callees.resize(tree->calls, -1);
    Ctx e = c;
    if (!walk(p, tree->root, e)) return -1;
    if (p.assumed && !(e == c)) {
      fail(tree, tree->pos, "template \"" + tree->name + "\" called recursively ends in a different context");
      return -1;
    }
    p.end = e;
    p.done = true;
    return idx;
  }

  void fail(const Tree* t, uint32_t pos, const std::string& msg) {
    err = "template: " + t->src->name + ":" + position(*t->src, pos) + ": " + msg;
  }

 private:
  const SetImpl& set_;
  std::deque<std::string> owned_;
  std::vector<std::vector<Ctx>*> loopExits_;

  bool walk(Plan& p, const std::vector<Node*>& list, Ctx& c) {
    for (const Node* n : list) {
      switch (n->kind) {
        case NodeKind::Text: {
          std::string out, msg;
          bool changed = false;
          if (!scanText(c, n->text, out, changed, msg)) {
            fail(p.tree, n->pos, msg);
            return false;
          }
          if (changed) {
            p.texts[n->id] = owned_.emplace_back(std::move(out));
          } else {
            p.texts[n->id] = n->text;
          }
          break;
        }
        case NodeKind::Action: {
          Esc& esc = p.escs[n->id];
          if (!n->pipe->decl.empty()) {
            esc.kind = EscKind::None;
            break;
          }
          std::string msg;
          if (!chooseEscaper(c, esc, msg)) {
            const Source& s = *p.tree->src;
            fail(p.tree, n->pipe->pos,
                 "cannot escape {{" + s.text.substr(n->pipe->pos, n->pipe->end - n->pipe->pos) + "}}: " + msg +
                     " (" + describe(c) + ")");
            return false;
          }
          const Cmd& last = n->pipe->cmds.back();
          if (last.args[0].kind == ArgKind::Func) {
            Func f = last.args[0].func;
            esc.dropLastFunc = (f == F_Html && esc.kind == EscKind::Html) ||
                               (f == F_Urlquery && esc.kind == EscKind::UrlQuery) ||
                               (f == F_Js && esc.kind == EscKind::JsStr);
          }
          c = afterValue(c);
          break;
        }
        case NodeKind::If:
        case NodeKind::With: {
          Ctx a = c, b = c;
          if (!walk(p, n->list, a) || !walk(p, n->elseList, b)) return false;
          Ctx j = join(a, b);
          if (j.st == St::Error) {
            fail(p.tree, n->pos, std::string("{{") + (n->kind == NodeKind::If ? "if" : "with") +
                                     "}} branches end in different contexts: " + describe(a) + ", " +
                                     describe(b));
            return false;
          }
          c = j;
          break;
        }
        case NodeKind::Range: {
          // The body runs zero, one or several times: it must lead from the
          // loop's context back to it.
          std::vector<Ctx> exits;
          loopExits_.push_back(&exits);
          Ctx body = c;
          bool ok = walk(p, n->list, body);
          Ctx j = join(c, body);
          for (const Ctx& x : exits) j = j.st == St::Error ? j : join(j, x);
          if (ok && j.st != St::Error && !(j == c)) {
            exits.clear();
            body = j;
            ok = walk(p, n->list, body);
            Ctx j2 = join(j, body);
            for (const Ctx& x : exits) j2 = j2.st == St::Error ? j2 : join(j2, x);
            if (!(j2 == j)) j.st = St::Error;
          }
          loopExits_.pop_back();
          if (!ok) return false;
          if (j.st == St::Error) {
            fail(p.tree, n->pos, "{{range}} branches end in different contexts: " + describe(c) + ", " +
                                     describe(body));
            return false;
          }
          Ctx e = c;
          if (!walk(p, n->elseList, e)) return false;
          Ctx k = join(j, e);
          if (k.st == St::Error) {
            fail(p.tree, n->pos, "{{range}} branches end in different contexts: " + describe(j) + ", " +
                                     describe(e));
            return false;
          }
          c = k;
          break;
        }
        case NodeKind::Break:
        case NodeKind::Continue:
          if (!loopExits_.empty()) loopExits_.back()->push_back(c);
          break;
        case NodeKind::Call: {
          const Tree* callee = set_.find(n->name);
          if (!callee) {
            fail(p.tree, n->pos, "no such template \"" + n->name + "\"");
            return false;
          }
          // Each template is a scope of its own for loops.
          auto savedLoops = std::move(loopExits_);
          loopExits_.clear();
          int idx = planFor(callee, c);
          loopExits_ = std::move(savedLoops);
          if (idx < 0) return false;
          p.callees[n->id] = idx;
          c = plans[idx].done ? plans[idx].end : plans[idx].start;
          break;
        }
      }
    }
    return true;
  }
};

// ---- execution ----

enum class Flow { Normal, Break, Continue, Fail };

// Templates calling templates: deep enough for any page, shallow enough for
// a worker thread's stack.
constexpr int kMaxDepth = 200;
constexpr size_t kFlushAt = 8192;


class Exec {
 public:
  Exec(const Checker& ck, const Sink& sink) : ck_(ck), sink_(sink) {
    buf_.reserve(kFlushAt * 2);
  }

  std::string err;

  bool run(int planIdx, const Value& data) {
    const Plan& p = ck_.plans[planIdx];
    plan_ = &p;
    std::vector<Value> vars(p.tree->slots);
    vars[0] = data;
    Flow f = runList(p, p.tree->root, vars.data(), data);
    bool flushed = flush();
    return f != Flow::Fail && flushed;
  }

 private:
  const Checker& ck_;
  const Sink& sink_;
  std::string buf_;
  int depth_ = 0;
  bool sinkFailed_ = false;

  // Per evaluation: the plan and node being run, for error texts.
  const Plan* plan_ = nullptr;

  bool flush() {
    if (sinkFailed_) return false;
    if (buf_.empty()) return true;
    bool ok = sink_(buf_);
    buf_.clear();
    if (!ok) {
      sinkFailed_ = true;
      if (err.empty()) err = "template: " + plan_->tree->name + ": writing the output failed";
    }
    return ok;
  }

  bool fail(uint32_t pos, uint32_t end, const std::string& msg) {
    const Tree* t = plan_->tree;
    const std::string& text = t->src->text;
    err = "template: " + t->src->name + ":" + position(*t->src, pos) + ": executing \"" + t->name + "\" at <" +
          text.substr(pos, end - pos) + ">: " + msg;
    return false;
  }

  Flow runList(const Plan& p, const std::vector<Node*>& list, Value* vars, const Value& dot) {
    for (const Node* n : list) {
      plan_ = &p;
      switch (n->kind) {
        case NodeKind::Text: {
          std::string_view t = p.texts[n->id];
          buf_.append(t);
          if (buf_.size() >= kFlushAt && !flush()) return Flow::Fail;
          break;
        }
        case NodeKind::Action: {
          const Esc& esc = p.escs[n->id];
          Value tmp;
          const Value* v = &tmp;
          if (simple(n->pipe)) {
            v = resolve(n->pipe->cmds[0].args[0], vars, dot, tmp);
            if (!v) return Flow::Fail;
          } else if (!evalPipe(n->pipe, vars, dot, tmp, true, esc.dropLastFunc)) {
            return Flow::Fail;
          }
          if (esc.kind != EscKind::None) {
            writeEscaped(esc, *v, buf_);
            if (buf_.size() >= kFlushAt && !flush()) return Flow::Fail;
          }
          break;
        }
        case NodeKind::If:
        case NodeKind::With: {
          Value tmp;
          const Value* v = &tmp;
          if (simple(n->pipe)) {
            v = resolve(n->pipe->cmds[0].args[0], vars, dot, tmp);
            if (!v) return Flow::Fail;
          } else if (!evalPipe(n->pipe, vars, dot, tmp, true, false)) {
            return Flow::Fail;
          }
          Flow f;
          if (v->truth()) {
            f = runList(p, n->list, vars, n->kind == NodeKind::With ? *v : dot);
          } else {
            f = runList(p, n->elseList, vars, dot);
          }
          if (f != Flow::Normal) return f;
          break;
        }
        case NodeKind::Range: {
          Flow f = runRange(p, n, vars, dot);
          if (f == Flow::Fail) return f;
          break;
        }
        case NodeKind::Break:
          return Flow::Break;
        case NodeKind::Continue:
          return Flow::Continue;
        case NodeKind::Call: {
          Value d;
          if (n->pipe && !evalPipe(n->pipe, vars, dot, d, false, false)) return Flow::Fail;
          if (depth_ >= kMaxDepth) {
            fail(n->pos, n->end, "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
            return Flow::Fail;
          }
          const Plan& cp = ck_.plans[p.callees[n->id]];
          std::vector<Value> cvars(cp.tree->slots);
          cvars[0] = d;
          ++depth_;
          Flow f = runList(cp, cp.tree->root, cvars.data(), d);
          --depth_;
          plan_ = &p;
          if (f == Flow::Fail) return f;
          break;
        }
      }
    }
    return Flow::Normal;
  }

  Flow body(const Plan& p, const Node* n, Value* vars, const Value& dot) {
    Flow f = runList(p, n->list, vars, dot);
    plan_ = &p;
    return f;
  }

  Flow runRange(const Plan& p, const Node* n, Value* vars, const Value& dot) {
    Value v;
    if (!evalPipe(n->pipe, vars, dot, v, false, false)) return Flow::Fail;
    const std::vector<int>& decl = n->pipe->decl;
    auto bind = [&](const Value& key, const Value& elem) {
      if (decl.size() == 1) vars[decl[0]] = elem;
      if (decl.size() == 2) {
        vars[decl[0]] = key;
        vars[decl[1]] = elem;
      }
    };
    bool any = false;
    switch (v.kind()) {
      case Value::Kind::List: {
        const List& l = v.asList();
        for (size_t i = 0; i < l.size(); ++i) {
          any = true;
          bind(Value(static_cast<int64_t>(i)), l[i]);
          Flow f = body(p, n, vars, l[i]);
          if (f == Flow::Fail) return f;
          if (f == Flow::Break) break;
        }
        break;
      }
      case Value::Kind::Map: {
        for (const auto& [k, e] : v.asMap()) {
          any = true;
          bind(Value(k), e);
          Flow f = body(p, n, vars, e);
          if (f == Flow::Fail) return f;
          if (f == Flow::Break) break;
        }
        break;
      }
      case Value::Kind::Int: {
        for (int64_t i = 0; i < v.asInt(); ++i) {
          any = true;
          Value iv(i);
          bind(iv, iv);
          Flow f = body(p, n, vars, iv);
          if (f == Flow::Fail) return f;
          if (f == Flow::Break) break;
        }
        break;
      }
      case Value::Kind::Nil:
        break;
      default:
        plan_ = &p;
        fail(n->pipe->pos, n->pipe->end, "range can't iterate over " + v.text());
        return Flow::Fail;
    }
    if (!any) {
      Flow f = runList(p, n->elseList, vars, dot);
      plan_ = &p;
      if (f == Flow::Fail) return f;
    }
    return Flow::Normal;
  }

  // Evaluates a pipeline. With `assign`, its declared variables receive the
  // result (ranges bind theirs per element instead).
  bool evalPipe(const Pipe* pipe, Value* vars, const Value& dot, Value& out, bool assign, bool dropLast) {
    Value prev;
    bool hasPrev = false;
    for (size_t i = 0; i < pipe->cmds.size(); ++i) {
      Value r;
      bool asPrint = dropLast && i + 1 == pipe->cmds.size();
      if (!evalCmd(pipe->cmds[i], vars, dot, hasPrev ? &prev : nullptr, r, asPrint)) return false;
      prev = std::move(r);
      hasPrev = true;
    }
    if (assign) {
      for (int slot : pipe->decl) vars[slot] = prev;
    }
    out = std::move(prev);
    return true;
  }

  bool evalCmd(const Cmd& cmd, Value* vars, const Value& dot, const Value* final, Value& out, bool asPrint) {
    const Arg& a0 = cmd.args[0];
    if (a0.kind != ArgKind::Func) return evalArg(a0, vars, dot, out);
    Func f = asPrint ? F_Print : a0.func;
    return call(f, cmd, vars, dot, final, out);
  }

  // Resolves one operand, following its chained fields, to the value it
  // names: inside the data when it can, else in `tmp`. Null on error.
  const Value* resolve(const Arg& a, Value* vars, const Value& dot, Value& tmp) {
    const Value* cur = nullptr;
    switch (a.kind) {
      case ArgKind::Dot: cur = &dot; break;
      case ArgKind::Var: cur = &vars[a.slot]; break;
      case ArgKind::Literal: cur = &a.lit; break;
      case ArgKind::Paren:
        if (!evalPipe(a.pipe, vars, dot, tmp, false, false)) return nullptr;
        cur = &tmp;
        break;
      case ArgKind::Func: {
        // A function name as an operand is a call without arguments.
        Cmd c;
        c.pos = a.pos;
        c.end = a.end;
        c.args.push_back(a);
        c.args.back().chain = {};
        if (!call(a.func, c, vars, dot, nullptr, tmp)) return nullptr;
        cur = &tmp;
        break;
      }
    }
    static const Value kNil;
    for (std::string_view rest = a.chain; !rest.empty();) {
      size_t dotAt = rest.find('.');
      std::string_view f = rest.substr(0, dotAt);
      rest = dotAt == std::string_view::npos ? std::string_view() : rest.substr(dotAt + 1);
      switch (cur->kind()) {
        case Value::Kind::Record: {
          const Value* fv = cur->asRecord().field(f);
          if (!fv) {
            fail(a.pos, a.end, "can't evaluate field " + std::string(f) + " in type " + cur->typeName());
            return nullptr;
          }
          cur = fv;
          break;
        }
        case Value::Kind::Map: {
          const Map& m = cur->asMap();
          auto it = m.find(f);
          cur = it == m.end() ? &kNil : &it->second;
          break;
        }
        case Value::Kind::Nil:
          break;
        default:
          fail(a.pos, a.end, "can't evaluate field " + std::string(f) + " in type " + cur->typeName());
          return nullptr;
      }
    }
    return cur;
  }

  bool evalArg(const Arg& a, Value* vars, const Value& dot, Value& out) {
    Value tmp;
    const Value* v = resolve(a, vars, dot, tmp);
    if (!v) return false;
    if (v == &tmp) {
      out = std::move(tmp);
    } else {
      out = *v;  // may point into tmp (a field of a computed value): copy first
    }
    return true;
  }

  // A pipeline that is just one operand: no copy is needed to use its value.
  static bool simple(const Pipe* p) {
    return p->decl.empty() && p->cmds.size() == 1 && p->cmds[0].args[0].kind != ArgKind::Func;
  }

  bool callFail(const Cmd& cmd, Func f, const std::string& msg) {
    return fail(cmd.pos, cmd.end, "error calling " + std::string(kFuncNames[f]) + ": " + msg);
  }
  bool argCount(const Cmd& cmd, Func f, size_t got, size_t want) {
    return fail(cmd.pos, cmd.end, "wrong number of args for " + std::string(kFuncNames[f]) + ": want " +
                                      std::to_string(want) + " got " + std::to_string(got));
  }

  bool call(Func f, const Cmd& cmd, Value* vars, const Value& dot, const Value* final, Value& out) {
    size_t n = cmd.args.size() - 1 + (final ? 1 : 0);
    auto evalAt = [&](size_t i, Value& v) -> bool {
      if (i + 1 < cmd.args.size()) return evalArg(cmd.args[i + 1], vars, dot, v);
      v = *final;
      return true;
    };
    if (f == F_And || f == F_Or) {
      if (n == 0) {
        return fail(cmd.pos, cmd.end, "wrong number of args for " + std::string(kFuncNames[f]) +
                                          ": want at least 1 got 0");
      }
      for (size_t i = 0; i < n; ++i) {
        if (!evalAt(i, out)) return false;
        bool t = out.truth();
        if ((f == F_And && !t) || (f == F_Or && t)) return true;
      }
      return true;
    }
    // Arguments resolved in place where possible; computed ones live in tmps.
    Value tmpsSmall[6];
    const Value* ptrsSmall[6];
    std::vector<Value> tmpsBig;
    std::vector<const Value*> ptrsBig;
    Value* tmps = tmpsSmall;
    const Value** args = ptrsSmall;
    if (n > 6) {
      tmpsBig.resize(n);
      ptrsBig.resize(n);
      tmps = tmpsBig.data();
      args = ptrsBig.data();
    }
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < cmd.args.size()) {
        args[i] = resolve(cmd.args[i + 1], vars, dot, tmps[i]);
        if (!args[i]) return false;
      } else {
        args[i] = final;
      }
    }
    switch (f) {
      case F_Not:
        if (n != 1) return argCount(cmd, f, n, 1);
        out = Value(!args[0]->truth());
        return true;
      case F_Len:
        if (n != 1) return argCount(cmd, f, n, 1);
        switch (args[0]->kind()) {
          case Value::Kind::Text: out = Value(static_cast<int64_t>(args[0]->asText().size())); return true;
          case Value::Kind::List: out = Value(static_cast<int64_t>(args[0]->asList().size())); return true;
          case Value::Kind::Map: out = Value(static_cast<int64_t>(args[0]->asMap().size())); return true;
          default: return callFail(cmd, f, "len of type " + args[0]->typeName());
        }
      case F_Index:
        return doIndex(cmd, args, n, out);
      case F_Slice:
        return doSlice(cmd, args, n, out);
      case F_Print:
      case F_Println:
      case F_Html:
      case F_Js:
      case F_Urlquery: {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
          bool bothNonText = i > 0 && args[i - 1]->kind() != Value::Kind::Text &&
                             args[i]->kind() != Value::Kind::Text;
          if (i > 0 && (f == F_Println || bothNonText)) s += ' ';
          appendText(*args[i], s);
        }
        if (f == F_Println) s += '\n';
        if (f == F_Html) {
          std::string e;
          escapeHtml(s, e, HtmlLayer::Quoted);
          s = std::move(e);
        } else if (f == F_Js) {
          std::string e;
          escapeJsString(s, e);
          s = std::move(e);
        } else if (f == F_Urlquery) {
          std::string e;
          escapeQuery(s, e);
          s = std::move(e);
        }
        out = Value(std::move(s));
        return true;
      }
      case F_Printf: {
        if (n < 1 || args[0]->kind() != Value::Kind::Text) {
          return callFail(cmd, f, "the format must be text");
        }
        out = Value(sprintf(args[0]->asText(), args + 1, n - 1));
        return true;
      }
      case F_Eq: {
        if (n < 2) return callFail(cmd, f, "missing argument for comparison");
        for (size_t i = 1; i < n; ++i) {
          int r;
          std::string msg;
          if (!compare(*args[0], *args[i], r, true, msg)) return callFail(cmd, f, msg);
          if (r == 0) {
            out = Value(true);
            return true;
          }
        }
        out = Value(false);
        return true;
      }
      case F_Ne:
      case F_Lt:
      case F_Le:
      case F_Gt:
      case F_Ge: {
        if (n != 2) return argCount(cmd, f, n, 2);
        int r;
        std::string msg;
        if (!compare(*args[0], *args[1], r, f == F_Ne, msg)) return callFail(cmd, f, msg);
        bool b = f == F_Ne ? r != 0 : f == F_Lt ? r < 0 : f == F_Le ? r <= 0 : f == F_Gt ? r > 0 : r >= 0;
        out = Value(b);
        return true;
      }
      default:
        return callFail(cmd, f, "unknown function");
    }
  }

  // r: -1, 0, 1 (2 when unequal and unordered). Equality allows no value on
  // either side (then it is equal only to no value).
  static bool compare(const Value& a, const Value& b, int& r, bool equality, std::string& msg) {
    using K = Value::Kind;
    auto basic = [](K k) { return k == K::Nil || k == K::Bool || k == K::Int || k == K::Float || k == K::Text; };
    if (!basic(a.kind()) || !basic(b.kind())) {
      msg = "non-comparable type " + (basic(a.kind()) ? b.typeName() : a.typeName());
      return false;
    }
    bool num = (a.kind() == K::Int || a.kind() == K::Float) && (b.kind() == K::Int || b.kind() == K::Float);
    if (num) {
      if (a.kind() == K::Int && b.kind() == K::Int) {
        r = a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt() ? 1 : 0;
      } else {
        double x = a.kind() == K::Int ? static_cast<double>(a.asInt()) : a.asFloat();
        double y = b.kind() == K::Int ? static_cast<double>(b.asInt()) : b.asFloat();
        r = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
      }
      return true;
    }
    if (a.kind() == K::Text && b.kind() == K::Text) {
      int c = a.asText().compare(b.asText());
      r = c < 0 ? -1 : c > 0 ? 1 : 0;
      return true;
    }
    if (equality && (a.isNil() || b.isNil())) {
      r = a.isNil() && b.isNil() ? 0 : 2;
      return true;
    }
    if (a.kind() == K::Bool && b.kind() == K::Bool) {
      if (!equality) {
        msg = "invalid type for comparison";
        return false;
      }
      r = a.asBool() == b.asBool() ? 0 : 2;
      return true;
    }
    msg = "incompatible types for comparison";
    return false;
  }

  bool toIndex(const Cmd& cmd, Func f, const Value& v, int64_t& i) {
    if (v.kind() != Value::Kind::Int) return callFail(cmd, f, "cannot index with type " + v.typeName());
    i = v.asInt();
    return true;
  }

  bool doIndex(const Cmd& cmd, const Value* const* args, size_t n, Value& out) {
    if (n == 0) return argCount(cmd, F_Index, 0, 1);
    Value cur = *args[0];
    for (size_t k = 1; k < n; ++k) {
      const Value& key = *args[k];
      switch (cur.kind()) {
        case Value::Kind::List: {
          int64_t i = 0;
          if (!toIndex(cmd, F_Index, key, i)) return false;
          const List& l = cur.asList();
          if (i < 0 || static_cast<uint64_t>(i) >= l.size()) {
            return callFail(cmd, F_Index, "index out of range: " + std::to_string(i));
          }
          Value nx = l[static_cast<size_t>(i)];
          cur = std::move(nx);
          break;
        }
        case Value::Kind::Text: {
          int64_t i = 0;
          if (!toIndex(cmd, F_Index, key, i)) return false;
          const std::string& s = cur.asText();
          if (i < 0 || static_cast<uint64_t>(i) >= s.size()) {
            return callFail(cmd, F_Index, "index out of range: " + std::to_string(i));
          }
          cur = Value(static_cast<int64_t>(static_cast<unsigned char>(s[static_cast<size_t>(i)])));
          break;
        }
        case Value::Kind::Map: {
          if (key.kind() != Value::Kind::Text) {
            return callFail(cmd, F_Index, "value has type " + key.typeName() + "; should be string");
          }
          const Map& m = cur.asMap();
          auto it = m.find(key.asText());
          Value nx = it == m.end() ? Value() : it->second;
          cur = std::move(nx);
          break;
        }
        case Value::Kind::Nil:
          return callFail(cmd, F_Index, "index of untyped nil");
        default:
          return callFail(cmd, F_Index, "can't index item of type " + cur.typeName());
      }
    }
    out = std::move(cur);
    return true;
  }

  bool doSlice(const Cmd& cmd, const Value* const* args, size_t n, Value& out) {
    if (n == 0) return argCount(cmd, F_Slice, 0, 1);
    const Value& x = *args[0];
    size_t len;
    if (x.kind() == Value::Kind::Text) {
      len = x.asText().size();
      if (n > 3) return callFail(cmd, F_Slice, "cannot 3-index slice a string");
    } else if (x.kind() == Value::Kind::List) {
      len = x.asList().size();
      if (n > 4) return callFail(cmd, F_Slice, "too many slice indexes: " + std::to_string(n - 1));
    } else {
      return callFail(cmd, F_Slice, "can't slice item of type " + x.typeName());
    }
    int64_t idx[3] = {0, static_cast<int64_t>(len), static_cast<int64_t>(len)};
    for (size_t k = 1; k < n; ++k) {
      if (!toIndex(cmd, F_Slice, *args[k], idx[k - 1])) return false;
      if (idx[k - 1] < 0 || idx[k - 1] > static_cast<int64_t>(len)) {
        return callFail(cmd, F_Slice, "index out of range: " + std::to_string(idx[k - 1]));
      }
    }
    if (n == 4 && idx[1] > idx[2]) {
      return callFail(cmd, F_Slice, "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
    }
    if (idx[0] > idx[1]) {
      return callFail(cmd, F_Slice, "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
    }
    if (x.kind() == Value::Kind::Text) {
      out = Value(x.asText().substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0])));
    } else {
      const List& l = x.asList();
      out = Value(List(l.begin() + idx[0], l.begin() + idx[1]));
    }
    return true;
  }

  // ---- printf ----

  static void pad(std::string& out, std::string_view s, int width, bool left, bool zero) {
    int fill = width - static_cast<int>(s.size());
    if (fill <= 0) {
      out += s;
      return;
    }
    if (left) {
      out += s;
      out.append(static_cast<size_t>(fill), ' ');
    } else if (zero) {
      size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
      out += s.substr(0, sign);
      out.append(static_cast<size_t>(fill), '0');
      out += s.substr(sign);
    } else {
      out.append(static_cast<size_t>(fill), ' ');
      out += s;
    }
  }

  static void quote(std::string_view s, std::string& out) {
    out += '"';
    for (unsigned char ch : s) {
      switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          if (ch < 0x20 || ch == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", ch);
            out += b;
          } else {
            out += static_cast<char>(ch);
          }
      }
    }
    out += '"';
  }

  static void utf8(uint32_t cp, std::string& out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    base::appendUtf8(out, cp);
  }

  static std::string sprintf(std::string_view fmt, const Value* const* args, size_t n) {
    std::string out;
    size_t ai = 0;
    for (size_t i = 0; i < fmt.size();) {
      char ch = fmt[i];
      if (ch != '%') {
        size_t next = fmt.find('%', i);
        if (next == std::string_view::npos) next = fmt.size();
        out.append(fmt.substr(i, next - i));
        i = next;
        continue;
      }
      ++i;
      bool left = false, zero = false, plus = false, space = false, sharp = false;
      for (; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '-') left = true;
        else if (c == '0') zero = true;
        else if (c == '+') plus = true;
        else if (c == ' ') space = true;
        else if (c == '#') sharp = true;
        else break;
      }
      int width = -1, prec = -1;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (fmt[i] - '0');
        if (width > 10000) width = 10000;
        ++i;
      }
      if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        prec = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
          prec = prec * 10 + (fmt[i] - '0');
          if (prec > 10000) prec = 10000;
          ++i;
        }
      }
      if (i >= fmt.size()) {
        out += "%!(NOVERB)";
        break;
      }
      char verb = fmt[i++];
      if (verb == '%') {
        out += '%';
        continue;
      }
      if (ai >= n) {
        out += "%!";
        out += verb;
        out += "(MISSING)";
        continue;
      }
      const Value& v = *args[ai++];
      std::string s;
      auto bad = [&]() {
        s = "%!";
        s += verb;
        s += "(" + v.typeName() + "=" + v.text() + ")";
      };
      using K = Value::Kind;
      switch (verb) {
        case 'v':
        case 's':
          if (verb == 's' && v.kind() != K::Text && v.kind() != K::List && v.kind() != K::Map &&
              v.kind() != K::Record && v.kind() != K::Nil) {
            bad();
            break;
          }
          appendText(v, s);
          if (prec >= 0 && static_cast<size_t>(prec) < s.size()) s.resize(static_cast<size_t>(prec));
          break;
        case 'd':
          if (v.kind() != K::Int) {
            bad();
            break;
          }
          s = std::to_string(v.asInt());
          if (plus && v.asInt() >= 0) s = "+" + s;
          else if (space && v.asInt() >= 0) s = " " + s;
          break;
        case 'q':
          if (v.kind() == K::Text) {
            quote(v.asText(), s);
          } else if (v.kind() == K::Int) {
            s = "'";
            utf8(static_cast<uint32_t>(v.asInt()), s);
            s += "'";
          } else {
            bad();
          }
          break;
        case 'x':
        case 'X': {
          const char* digits = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
          if (v.kind() == K::Int) {
            int64_t x = v.asInt();
            uint64_t u = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
            std::string h;
            do {
              h.insert(h.begin(), digits[u & 15]);
              u >>= 4;
            } while (u);
            if (sharp) h = (verb == 'x' ? "0x" : "0X") + h;
            s = (x < 0 ? "-" : "") + h;
          } else if (v.kind() == K::Text) {
            for (unsigned char c : v.asText()) {
              s += digits[c >> 4];
              s += digits[c & 15];
            }
          } else {
            bad();
          }
          break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'g': {
          if (v.kind() != K::Float) {
            bad();
            break;
          }
          char fmtBuf[16];
          std::snprintf(fmtBuf, sizeof fmtBuf, "%%%s.%d%c", plus ? "+" : "", prec < 0 ? 6 : prec, verb);
          if (verb == 'g' && prec < 0) {
            appendFloat(v.asFloat(), s);
          } else {
            char b[512];
            std::snprintf(b, sizeof b, fmtBuf, v.asFloat());
            s = b;
          }
          break;
        }
        case 't':
          if (v.kind() != K::Bool) {
            bad();
            break;
          }
          s = v.asBool() ? "true" : "false";
          break;
        case 'c':
          if (v.kind() != K::Int) {
            bad();
            break;
          }
          utf8(static_cast<uint32_t>(v.asInt()), s);
          break;
        default:
          s = "%!";
          s += verb;
          s += "(" + v.typeName() + "=" + v.text() + ")";
      }
      bool numeric = verb == 'd' || verb == 'f' || verb == 'F' || verb == 'e' || verb == 'g' || verb == 'x' || verb == 'X';
      pad(out, s, width, left, zero && numeric && !left);
    }
    if (ai < n) {
      out += "%!(EXTRA ";
      for (size_t k = ai; k < n; ++k) {
        if (k > ai) out += ", ";
        out += args[k]->typeName() + "=" + args[k]->text();
      }
      out += ")";
    }
    return out;
  }
};

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemMessage(int err) {
  std::string m = std::strerror(err);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) {
    m[0] = static_cast<char>(m[0] + 32);
  }
  return m;
}

base::Result<std::string> readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    const int e = errno;
    // Linux opens a folder and fails the read; Windows refuses the open
    // ("permission denied"). Both say what is wrong the same way.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return base::makeError("read " + path + ": is a directory");
    return base::makeError("open " + path + ": " + systemMessage(e));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    size_t r = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, r);
    if (r < sizeof buf) {
      if (std::ferror(f)) {
        int e = errno;
        std::fclose(f);
        return base::makeError("read " + path + ": " + systemMessage(e));
      }
      break;
    }
  }
  std::fclose(f);
  return data;
}

}  // namespace

// Parses the sources `next` yields, in order, into one set. `next` fills in
// a name and text and returns false when there are no more, or an error.
template <class Next>
base::Result<TemplateSet> parseSet(Next&& next) try {
  auto set = std::make_shared<SetImpl>();
  for (;;) {
    std::string name, text;
    base::Result<bool> more = next(name, text);
    if (!more) return more.error();
    if (!*more) break;
    Source& src = set->sources.emplace_back();
    src.name = std::move(name);
    src.text = std::move(text);
    if (set->first.empty()) set->first = src.name;
    base::Status st = parseSource(*set, src);
    if (!st) return st.error();
  }
  if (set->sources.empty()) return base::makeError("template: no files named");
  return TemplateSet::wrap(std::move(set));
} catch (const std::exception& e) {
  return base::makeError(std::string("template: ") + e.what());
}

base::Result<TemplateSet> parseFiles(const std::vector<std::string>& paths) {
  size_t i = 0;
  return parseSet([&](std::string& name, std::string& text) -> base::Result<bool> {
    if (i == paths.size()) return false;
    const std::string& path = paths[i++];
    auto data = readFile(path);
    if (!data) return data.error();
    name = baseName(path);
    text = std::move(*data);
    return true;
  });
}

base::Result<TemplateSet> parseStrings(const std::vector<std::pair<std::string, std::string>>& files) {
  size_t i = 0;
  return parseSet([&](std::string& name, std::string& text) -> base::Result<bool> {
    if (i == files.size()) return false;
    name = files[i].first;
    text = files[i].second;
    ++i;
    return true;
  });
}

TemplateSet TemplateSet::wrap(std::shared_ptr<const detail::SetImpl> impl) {
  TemplateSet ts;
  ts.impl_ = std::move(impl);
  return ts;
}

base::Status TemplateSet::execute(const Value& data, const Sink& sink) const {
  return execute(firstName(), data, sink);
}

base::Status TemplateSet::execute(std::string_view name, const Value& data, const Sink& sink) const try {
  if (!impl_) return base::makeError("template: empty template set");
  const Tree* tree = impl_->find(name);
  if (!tree) return base::makeError("template: no such template \"" + std::string(name) + "\"");
  Checker ck(*impl_);
  int idx = ck.planFor(tree, Ctx{});
  if (idx < 0) return base::makeError(ck.err);
  if (const char* why = badEnd(ck.plans[idx].end)) {
    ck.fail(tree, tree->endPos, why);
    return base::makeError(ck.err);
  }
  Exec ex(ck, sink);
  if (!ex.run(idx, data)) return base::makeError(ex.err);
  return {};
} catch (const std::exception& e) {
  // Out of memory and the like; the sink's own exceptions too.
  return base::makeError(std::string("template: ") + e.what());
}

base::Result<std::string> TemplateSet::render(std::string_view name, const Value& data,
                                              std::string* partial) const {
  std::string out;
  base::Status st = execute(name, data, [&](std::string_view s) {
    out.append(s);
    return true;
  });
  if (partial) *partial = out;
  if (!st) return st.error();
  return out;
}

bool TemplateSet::has(std::string_view name) const { return impl_ && impl_->find(name) != nullptr; }

const std::string& TemplateSet::firstName() const {
  static const std::string kNone;
  return impl_ ? impl_->first : kNone;
}

}  // namespace tmpl
