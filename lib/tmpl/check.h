// The escaping check: walks the executed template and every template it
// calls, once per HTML context it is entered in, and leaves a plan per
// (template, context): the text to write for each text node (HTML comments
// dropped) and the escaper of each action. The executor then runs the trees
// with those plans. Not for the application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/tmpl/arena.h"
#include "lib/tmpl/ast.h"
#include "lib/tmpl/context.h"

namespace tmpl::detail {

struct Plan {
  const Tree* tree = nullptr;
  Context start, end;
  bool done = false, assumed = false;
  std::string_view* texts = nullptr;  // per text node
  Escaper* escapers = nullptr;                // per action
  int* callees = nullptr;             // per call: the plan it runs
};

class Checker {
 public:
  explicit Checker(const SetImpl& set) : set_(set) { plans.reserve(16); }

  std::vector<Plan*> plans;
  base::Error err;

  // The plan of `tree` entered at `c`; -1 with err set on failure.
  int planFor(const Tree* tree, Context c);

  void fail(const Tree* t, uint32_t pos, const std::string& msg);

 private:
  const SetImpl& set_;
  // Plans and the texts with comments dropped; most checks fit the first block.
  alignas(16) char firstBlock_[4096];
  Arena arena_{firstBlock_, sizeof firstBlock_};
  std::string scratch_;  // a text with its comments dropped, before it is kept
  std::vector<std::vector<Context>*> loopExits_;

  bool walk(Plan& p, NodeList list, Context& c);
  bool walkText(Plan& p, const Node* n, Context& c);
  bool walkAction(Plan& p, const Node* n, Context& c);
  bool walkBranches(Plan& p, const Node* n, Context& c);
  bool walkRange(Plan& p, const Node* n, Context& c);
  bool walkCall(Plan& p, const Node* n, Context& c);
};

}  // namespace tmpl::detail
