/*
 * Walks a checked template tree node by node, appending text and escaped values to buf_, which
 * flush() hands to the sink once 16 KiB have gathered and again at the end. run() starts runTree,
 * which gives each template its own variables; runList dispatches the nodes and passes break,
 * continue and failure upwards as a Flow. Pipelines go through evalPipe, evalCmd and resolve,
 * which prefers pointing at a value to copying it. plan_ must name the plan being run whenever
 * fail() or flush() builds an error.
 */
#include "lib/tmpl/exec.h"

#include <vector>

#include "lib/tmpl/escape.h"

namespace tmpl::detail {

namespace {

// Templates calling templates: deep enough for any page, shallow enough for
// a worker thread's stack.
constexpr int kMaxDepth = 200;
// Output goes to the sink in pieces of this size: a usual page in one piece,
// so it is copied once on its way out.
constexpr size_t kFlushAt = 16 * 1024;

// The variables of one template execution: on the stack for the usual few.
class Slots {
 public:
  // Up to four variables stay in small_; a fifth moves all of them to big_. That vector is sized
  // once here, so data_ and pointers to single variables hold for the whole execution.
  explicit Slots(int n) {
    if (n > kInline) {
      big_.resize(static_cast<size_t>(n));
      data_ = big_.data();
    }
  }
  Value* data() { return data_; }

 private:
  static constexpr int kInline = 4;
  Value small_[kInline];
  std::vector<Value> big_;
  // Points into the object itself in the usual case, so a copied Slots would still refer to the
  // variables of the one it was copied from.
  Value* data_ = small_;
};

}  // namespace

Exec::Exec(const Checker& ck, const Sink* sink, const TakingSink* take) : ck_(ck), sink_(sink), take_(take) {
  // Twice the flush size, because a flush comes after an append: with 16383 bytes waiting, a
  // further piece of up to 16 KiB still fits without growing the buffer.
  buf_.reserve(kFlushAt * 2);
}

bool Exec::run(int planIdx, const Value& data) {
  const Plan& p = *ck_.plans[planIdx];
  plan_ = &p;
  Flow f = runTree(p, data);
  // Flushed even when the tree failed, so the output made before the error still reaches the sink.
  // Joining this call to the test below with && would lose that.
  bool flushed = flush();
  return f != Flow::kFail && flushed;
}

bool Exec::flush() {
  // A failed sink isn't called again; each later flush reports the failure at once, which stops
  // the run.
  if (sinkFailed_) return false;
  if (buf_.empty()) return true;
  // A taking sink may leave the buffer empty; later output grows a new one.
  bool ok = sink_ ? (*sink_)(buf_) : (*take_)(buf_);
  buf_.clear();
  if (!ok) {
    sinkFailed_ = true;
    // An error already recorded, such as a failed field lookup, is the first cause and is kept.
    if (err.text.empty()) err = base::Error("template: " + std::string(plan_->tree->name) + ": writing the output failed");
  }
  return ok;
}

// Records the error with the source text from pos up to end quoted in it. The result is false on
// every path, so bool callers can return it directly.
bool Exec::fail(uint32_t pos, uint32_t end, const std::string& msg) {
  const Tree* t = plan_->tree;
  std::string_view text = t->src->text;
  err = errorAt(*t->src, pos,
                "executing \"" + std::string(t->name) + "\" at <" + std::string(text.substr(pos, end - pos)) + ">: " + msg);
  return false;
}

// A template with `dot`, in variables of its own.
Exec::Flow Exec::runTree(const Plan& p, const Value& dot) {
  Slots vars(p.tree->slots);
  vars.data()[0] = dot;
  return runList(p, p.tree->root, vars.data(), dot);
}

Exec::Flow Exec::runList(const Plan& p, NodeList list, Value* vars, const Value& dot) {
  for (const Node* n : list) {
    // Set again for each node, since a template called by the node before leaves its own plan
    // behind.
    plan_ = &p;
    Flow f = Flow::kNormal;
    switch (n->kind) {
      case NodeKind::kText:
        buf_.append(p.texts[n->id]);
        if (buf_.size() >= kFlushAt && !flush()) return Flow::kFail;
        break;
      case NodeKind::kAction: f = runAction(p, n, vars, dot); break;
      case NodeKind::kIf:
      case NodeKind::kWith: f = runBranches(p, n, vars, dot); break;
      case NodeKind::kRange:
        // Only failure goes further up: runRange has already used up its body's break and
        // continue, which must not end this list too.
        if (runRange(p, n, vars, dot) == Flow::kFail) return Flow::kFail;
        break;
      case NodeKind::kBreak: return Flow::kBreak;
      case NodeKind::kContinue: return Flow::kContinue;
      case NodeKind::kCall: f = runCall(p, n, vars, dot); break;
    }
    if (f != Flow::kNormal) return f;
  }
  return Flow::kNormal;
}

const Value* Exec::pipeValue(const Pipe* pipe, Value* vars, const Value& dot, Value& tmp, bool dropLast) {
  // A lone operand without declarations needs no evaluation, so a pointer to it is enough. A
  // function, a second command or a declared variable takes the long way, which ends in tmp.
  if (pipe->decl.empty() && pipe->cmds.size() == 1 && pipe->cmds[0].args[0].kind != ArgKind::kFunc) {
    return resolve(pipe->cmds[0].args[0], vars, dot, tmp);
  }
  return evalPipe(pipe, vars, dot, tmp, true, dropLast) ? &tmp : nullptr;
}

Exec::Flow Exec::runAction(const Plan& p, const Node* n, Value* vars, const Value& dot) {
  const Escaper& esc = p.escapers[n->id];
  Value tmp;
  const Value* v = pipeValue(n->pipe, vars, dot, tmp, esc.dropLastFunc);
  if (!v) return Flow::kFail;
  // With kNone nothing is written, but the pipeline has run by now, so any variables it declares
  // are set.
  if (esc.kind != EscaperKind::kNone) {
    writeEscaped(esc, *v, buf_);
    if (buf_.size() >= kFlushAt && !flush()) return Flow::kFail;
  }
  return Flow::kNormal;
}

Exec::Flow Exec::runBranches(const Plan& p, const Node* n, Value* vars, const Value& dot) {
  Value tmp;
  const Value* v = pipeValue(n->pipe, vars, dot, tmp, false);
  if (!v) return Flow::kFail;
  // Only a taken `with` changes the dot; `if` and both else lists keep the caller's. The value may
  // live in tmp, which therefore has to outlast the list.
  if (v->truth()) return runList(p, n->list, vars, n->kind == NodeKind::kWith ? *v : dot);
  return runList(p, n->elseList, vars, dot);
}

Exec::Flow Exec::runCall(const Plan& p, const Node* n, Value* vars, const Value& dot) {
  // The usual {{template "name" .}} hands on the value it names, uncopied.
  Value tmp;
  const Value* d = &tmp;
  if (n->pipe && !(d = pipeValue(n->pipe, vars, dot, tmp, false))) return Flow::kFail;
  // Checked before the count goes up: the top template runs at depth 0, so 200 nested calls are
  // allowed and the next one fails.
  if (depth_ >= kMaxDepth) {
    fail(n->pos, n->end, "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
    return Flow::kFail;
  }
  ++depth_;
  Flow f = runTree(*ck_.plans[p.callees[n->id]], *d);
  --depth_;
  plan_ = &p;
  return f == Flow::kFail ? f : Flow::kNormal;
}

Exec::Flow Exec::body(const Plan& p, NodeList list, Value* vars, const Value& dot) {
  Flow f = runList(p, list, vars, dot);
  plan_ = &p;
  return f;
}

Exec::Flow Exec::runRange(const Plan& p, const Node* n, Value* vars, const Value& dot) {
  Value v;
  if (!evalPipe(n->pipe, vars, dot, v, false, false)) return Flow::kFail;
  std::span<const int> decl = n->pipe->decl;
  // One declared variable gets the element; two get the key and the element, in that order.
  auto bind = [&](const Value& key, const Value& elem) {
    if (decl.size() == 1) vars[decl[0]] = elem;
    if (decl.size() == 2) {
      vars[decl[0]] = key;
      vars[decl[1]] = elem;
    }
  };
  // One round; false when the loop stops (failure or break).
  Flow f = Flow::kNormal;
  auto round = [&](const Value& key, const Value& elem) {
    if (!decl.empty()) bind(key, elem);
    f = body(p, n->list, vars, elem);
    return f != Flow::kFail && f != Flow::kBreak;
  };
  bool any = false;
  switch (v.kind()) {
    case Value::Kind::kList: {
      const List& l = v.asList();
      // The index is made into a value only when two variables ask for it; otherwise the key is
      // nil and bind ignores it.
      for (size_t i = 0; i < l.size(); ++i) {
        any = true;
        if (!round(decl.size() == 2 ? Value(static_cast<int64_t>(i)) : Value(), l[i])) break;
      }
      break;
    }
    case Value::Kind::kMap:
      for (const auto& [k, e] : v.asMap()) {
        any = true;
        if (!round(decl.size() == 2 ? Value(k) : Value(), e)) break;
      }
      break;
    case Value::Kind::kInt:
      // Counts from 0 up to but not including the number: 3 gives 0, 1, 2. Zero or a negative
      // number gives no round, so the else list runs.
      for (int64_t i = 0; i < v.asInt(); ++i) {
        any = true;
        Value iv(i);
        if (!round(iv, iv)) break;
      }
      break;
    case Value::Kind::kNil:
      break;
    default:
      plan_ = &p;
      fail(n->pipe->pos, n->pipe->end, "range can't iterate over " + v.text());
      return Flow::kFail;
  }
  if (f == Flow::kFail) return f;
  if (!any) {
    Flow e = body(p, n->elseList, vars, dot);
    if (e == Flow::kFail) return e;
  }
  return Flow::kNormal;
}

bool Exec::evalPipe(const Pipe* pipe, Value* vars, const Value& dot, Value& out, bool assign, bool dropLast) {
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
    // Copied to the variables before prev is moved into out, which may leave it without its value.
    for (int slot : pipe->decl) vars[slot] = prev;
  }
  out = std::move(prev);
  return true;
}

bool Exec::evalCmd(const Cmd& cmd, Value* vars, const Value& dot, const Value* final, Value& out, bool asPrint) {
  const Arg& a0 = cmd.args[0];
  if (a0.kind != ArgKind::kFunc) return evalArg(a0, vars, dot, out);
  // With asPrint the last function is replaced by print, so its arguments are joined as text but
  // its own escaping is not applied.
  Func f = asPrint ? Func::kPrint : a0.func;
  return call(f, cmd, vars, dot, final, out);
}

const Value* Exec::resolve(const Arg& a, Value* vars, const Value& dot, Value& tmp) {
  const Value* cur = nullptr;
  switch (a.kind) {
    case ArgKind::kDot: cur = &dot; break;
    case ArgKind::kVar: cur = &vars[a.slot]; break;
    case ArgKind::kLiteral: cur = a.lit; break;
    case ArgKind::kParen:
      if (!evalPipe(a.pipe, vars, dot, tmp, false, false)) return nullptr;
      cur = &tmp;
      break;
    case ArgKind::kFunc: {
      // A function name as an operand is a call without arguments.
      Arg bare = a;
      // The chain belongs to the call's result and is followed in the loop below, so the call's
      // own operand goes without it.
      bare.chain = {};
      Cmd c;
      c.pos = a.pos;
      c.end = a.end;
      c.args = std::span<const Arg>(&bare, 1);
      if (!call(a.func, c, vars, dot, nullptr, tmp)) return nullptr;
      cur = &tmp;
      break;
    }
  }
  static const Value kNil;
  // Takes one name per round: "User.Name" looks up User first, then Name in what that gave. A
  // missing map key gives nil, and further names on nil stay nil, while a missing record field is
  // an error.
  for (std::string_view rest = a.chain; !rest.empty();) {
    size_t dotAt = rest.find('.');
    std::string_view f = rest.substr(0, dotAt);
    rest = dotAt == std::string_view::npos ? std::string_view() : rest.substr(dotAt + 1);
    switch (cur->kind()) {
      case Value::Kind::kRecord: {
        const Value* fv = cur->asRecord().field(f);
        if (!fv) {
          fail(a.pos, a.end, "can't evaluate field " + std::string(f) + " in type " + cur->typeName());
          return nullptr;
        }
        cur = fv;
        break;
      }
      case Value::Kind::kMap: {
        const Map& m = cur->asMap();
        auto it = m.find(f);
        cur = it == m.end() ? &kNil : &it->second;
        break;
      }
      case Value::Kind::kNil:
        break;
      default:
        fail(a.pos, a.end, "can't evaluate field " + std::string(f) + " in type " + cur->typeName());
        return nullptr;
    }
  }
  return cur;
}

bool Exec::evalArg(const Arg& a, Value* vars, const Value& dot, Value& out) {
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

}  // namespace tmpl::detail
