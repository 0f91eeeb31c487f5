/*
 * Follows a template's nodes in source order, carrying an HTML context from one to the next, and
 * records in a plan what each text, action and call needs when run. planFor opens a plan and
 * passes the root list to walk, which picks a step by node kind; a call leads back into planFor
 * for the callee. The steps share the plan list, a scratch string and the stack of open loops. A
 * step that fails sets err and returns false, which stops the walk up to the outermost planFor.
 */
#include "lib/tmpl/check.h"

namespace tmpl::detail {

// Keyed by tree and entry context: a template called from HTML text and again from an attribute
// value gets two plans, while a repeat call in the same context reuses the first.
int Checker::planFor(const Tree* tree, Context c) {
  for (size_t i = 0; i < plans.size(); ++i) {
    Plan& p = *plans[i];
    if (p.tree == tree && p.start == c) {
      if (!p.done) p.assumed = true;  // recursion: assume it ends where it began
      return static_cast<int>(i);
    }
  }
  int idx = static_cast<int>(plans.size());
  Plan& p = *arena_.make<Plan>();
  // Listed before the walk, so that a recursive call finds this plan instead of walking without
  // end. The reference p survives growth of the list, which holds pointers to plans in the arena.
  plans.push_back(&p);
  p.tree = tree;
  p.start = c;
  p.end = c;
  p.texts = arena_.array<std::string_view>(static_cast<size_t>(tree->texts)).data();
  p.escapers = arena_.array<Escaper>(static_cast<size_t>(tree->actions)).data();
  p.callees = arena_.array<int>(static_cast<size_t>(tree->calls)).data();
  Context e = c;
  if (!walk(p, tree->root, e)) return -1;
  // A recursive call was told that this template ends where it starts. If that proves false, the
  // nodes after that call were checked from the wrong context.
  if (p.assumed && !(e == c)) {
    fail(tree, tree->pos, "template \"" + std::string(tree->name) + "\" called recursively ends in a different context");
    return -1;
  }
  p.end = e;
  p.done = true;
  return idx;
}

void Checker::fail(const Tree* t, uint32_t pos, const std::string& msg) {
  err = errorAt(*t->src, pos, msg);
}

bool Checker::walk(Plan& p, NodeList list, Context& c) {
  for (const Node* n : list) {
    bool ok = true;
    switch (n->kind) {
      case NodeKind::kText: ok = walkText(p, n, c); break;
      case NodeKind::kAction: ok = walkAction(p, n, c); break;
      case NodeKind::kIf:
      case NodeKind::kWith: ok = walkBranches(p, n, c); break;
      case NodeKind::kRange: ok = walkRange(p, n, c); break;
      case NodeKind::kBreak:
      case NodeKind::kContinue:
        // Nodes after the break or continue are still walked, from the same context; walkRange
        // joins the recorded one with the loop's other exits.
        if (!loopExits_.empty()) loopExits_.back()->push_back(c);
        break;
      case NodeKind::kCall: ok = walkCall(p, n, c); break;
    }
    if (!ok) return false;
  }
  return true;
}

bool Checker::walkText(Plan& p, const Node* n, Context& c) {
  std::string msg;
  bool changed = false;
  if (!scanText(c, n->text, scratch_, changed, msg)) {
    fail(p.tree, n->pos, msg);
    return false;
  }
  // The next text overwrites scratch_, so a changed text must be copied; an unchanged one stays a
  // view of the source.
  p.texts[n->id] = changed ? arena_.copy(std::string_view(scratch_)) : n->text;
  return true;
}

bool Checker::walkAction(Plan& p, const Node* n, Context& c) {
  Escaper& esc = p.escapers[n->id];
  // A declaration or assignment writes nothing to the page, so the context stays as it is.
  if (!n->pipe->decl.empty()) {
    esc.kind = EscaperKind::kNone;
    return true;
  }
  std::string msg;
  if (!chooseEscaper(c, esc, msg)) {
    std::string_view s = p.tree->src->text;
    fail(p.tree, n->pipe->pos,
         "cannot escape {{" + std::string(s.substr(n->pipe->pos, n->pipe->end - n->pipe->pos)) + "}}: " + msg + " (" +
             describe(c) + ")");
    return false;
  }
  const Cmd& last = n->pipe->cmds.back();
  if (last.args[0].kind == ArgKind::kFunc) {
    Func f = last.args[0].func;
    // Avoids escaping twice: {{.Name | html}} in HTML text already ends in the chosen escaper. In
    // a URL query the same html call is kept, since the kinds differ.
    esc.dropLastFunc = (f == Func::kHtml && esc.kind == EscaperKind::kHtml) ||
                       (f == Func::kUrlquery && esc.kind == EscaperKind::kUrlQuery) ||
                       (f == Func::kJs && esc.kind == EscaperKind::kJsStr);
  }
  c = afterValue(c);
  return true;
}

bool Checker::walkBranches(Plan& p, const Node* n, Context& c) {
  // Both paths start from the same context. Without an else, b stays at c, so the body has to end
  // in something that joins with c.
  Context a = c, b = c;
  if (!walk(p, n->list, a) || !walk(p, n->elseList, b)) return false;
  Context j = join(a, b);
  if (j.state == HtmlState::kError) {
    fail(p.tree, n->pos,
         std::string("{{") + (n->kind == NodeKind::kIf ? "if" : "with") +
             "}} branches end in different contexts: " + describe(a) + ", " + describe(b));
    return false;
  }
  c = j;
  return true;
}

// The body runs zero, one or several times: it must lead from the loop's
// context back to it.
bool Checker::walkRange(Plan& p, const Node* n, Context& c) {
  std::vector<Context> exits;
  loopExits_.push_back(&exits);
  Context body = c;
  bool ok = walk(p, n->list, body);
  Context j = join(c, body);
  for (const Context& x : exits) j = j.state == HtmlState::kError ? j : join(j, x);
  // Later rounds may start from the joined context, so the body is walked again from there,
  // overwriting its plan entries with ones that fit it. If this second walk still moves the
  // context, the loop is refused.
  if (ok && j.state != HtmlState::kError && !(j == c)) {
    exits.clear();
    body = j;
    ok = walk(p, n->list, body);
    Context j2 = join(j, body);
    for (const Context& x : exits) j2 = j2.state == HtmlState::kError ? j2 : join(j2, x);
    if (!(j2 == j)) j.state = HtmlState::kError;
  }
  // Popped before the else list is walked: a break there belongs to the enclosing loop.
  loopExits_.pop_back();
  if (!ok) return false;
  if (j.state == HtmlState::kError) {
    fail(p.tree, n->pos, "{{range}} branches end in different contexts: " + describe(c) + ", " + describe(body));
    return false;
  }
  Context e = c;
  if (!walk(p, n->elseList, e)) return false;
  Context k = join(j, e);
  if (k.state == HtmlState::kError) {
    fail(p.tree, n->pos, "{{range}} branches end in different contexts: " + describe(j) + ", " + describe(e));
    return false;
  }
  c = k;
  return true;
}

bool Checker::walkCall(Plan& p, const Node* n, Context& c) {
  const Tree* callee = set_.find(n->name);
  if (!callee) {
    fail(p.tree, n->pos, "no such template \"" + std::string(n->name) + "\"");
    return false;
  }
  // Each template is a scope of its own for loops.
  auto savedLoops = std::move(loopExits_);
  loopExits_.clear();
  int idx = planFor(callee, c);
  loopExits_ = std::move(savedLoops);
  if (idx < 0) return false;
  p.callees[n->id] = idx;
  // An unfinished plan means recursion; its start stands in for the end, and planFor verifies that
  // once the walk is over.
  c = plans[idx]->done ? plans[idx]->end : plans[idx]->start;
  return true;
}

}  // namespace tmpl::detail
