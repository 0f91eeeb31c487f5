// The public entry points of a parsed set: check, then execute.
#include <exception>

#include "lib/tmpl/check.h"
#include "lib/tmpl/exec.h"

namespace tmpl {

using namespace detail;

// Runs a named template in fixed steps: find it, plan it and everything the check covers from an
// empty context, refuse a bad end, then execute into the sink. The public calls all lead to run,
// which gets one of two sinks and null for the other. Exceptions become an error Status there.
TemplateSet TemplateSet::wrap(std::shared_ptr<const detail::SetImpl> impl) {
  TemplateSet ts;
  ts.impl_ = std::move(impl);
  return ts;
}

base::Status TemplateSet::execute(const Value& data, const Sink& sink) const {
  return execute(firstName(), data, sink);
}

base::Status TemplateSet::execute(std::string_view name, const Value& data, const Sink& sink) const {
  return run(name, data, &sink, nullptr);
}

base::Status TemplateSet::executeTaking(const Value& data, const TakingSink& sink) const {
  return run(firstName(), data, nullptr, &sink);
}

base::Status TemplateSet::run(std::string_view name, const Value& data, const Sink* sink,
                              const TakingSink* take) const try {
  if (!impl_) return base::makeError("template: empty template set");
  const Tree* tree = impl_->find(name);
  if (!tree) return base::makeError("template: no such template \"" + std::string(name) + "\"");
  Checker ck(*impl_);
  int idx = ck.planFor(tree, Context{});
  // A negative index means planning failed, and the reason is already in `ck.err`.
  if (idx < 0) return ck.err;
  // The page must also end in an acceptable context; this is tested before Exec exists, so nothing
  // has been written yet.
  if (const char* why = badEnd(ck.plans[idx]->end)) {
    ck.fail(tree, tree->endPos, why);
    return ck.err;
  }
  Exec ex(ck, sink, take);
  if (!ex.run(idx, data)) return ex.err;
  return {};
} catch (const std::exception& e) {
  // Out of memory and the like; the sink's own exceptions too.
  return base::makeError(std::string("template: ") + e.what());
}

base::Result<std::string> TemplateSet::render(std::string_view name, const Value& data, std::string* partial) const {
  std::string out;
  base::Status st = execute(name, data, [&](std::string_view s) {
    out.append(s);
    return true;
  });
  // Filled before the status is looked at, so the caller gets the output on failure as well.
  if (partial) *partial = out;
  if (!st) return st.error();
  return out;
}

bool TemplateSet::has(std::string_view name) const { return impl_ && impl_->find(name) != nullptr; }

const std::string& TemplateSet::firstName() const {
  // Static, so the returned reference stays valid for an empty set.
  static const std::string kNone;
  return impl_ ? impl_->first : kNone;
}

}  // namespace tmpl
