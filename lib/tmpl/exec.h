// The executor: runs checked trees with their plans, writing text and
// escaped values into a buffer that goes to the sink in large pieces. The
// built-in functions (funcs.cpp) and printf (printf.cpp) are part of it. Not
// for the application.
#pragma once

#include <string>
#include <string_view>

#include "lib/tmpl/ast.h"
#include "lib/tmpl/check.h"
#include "lib/tmpl/template.h"

namespace tmpl::detail {

class Exec {
 public:
  // Output goes to `sink`, or when it is null to `take`.
  Exec(const Checker& ck, const Sink* sink, const TakingSink* take);

  base::Error err;

  bool run(int planIdx, const Value& data);

 private:
  enum class Flow { kNormal, kBreak, kContinue, kFail };

  const Checker& ck_;
  const Sink* sink_;
  const TakingSink* take_;
  std::string buf_;
  int depth_ = 0;
  bool sinkFailed_ = false;
  // The plan being run, for error texts.
  const Plan* plan_ = nullptr;

  bool flush();
  bool fail(uint32_t pos, uint32_t end, const std::string& msg);

  Flow runList(const Plan& p, NodeList list, Value* vars, const Value& dot);
  Flow runAction(const Plan& p, const Node* n, Value* vars, const Value& dot);
  Flow runBranches(const Plan& p, const Node* n, Value* vars, const Value& dot);
  Flow runCall(const Plan& p, const Node* n, Value* vars, const Value& dot);
  Flow runTree(const Plan& p, const Value& dot);
  Flow body(const Plan& p, NodeList list, Value* vars, const Value& dot);
  Flow runRange(const Plan& p, const Node* n, Value* vars, const Value& dot);

  // Evaluates a pipeline. With `assign`, its declared variables receive the
  // result (ranges bind theirs per element instead).
  bool evalPipe(const Pipe* pipe, Value* vars, const Value& dot, Value& out, bool assign, bool dropLast);
  bool evalCmd(const Cmd& cmd, Value* vars, const Value& dot, const Value* final, Value& out, bool asPrint);
  // Resolves one operand, following its chained fields, to the value it
  // names: inside the data when it can, else in `tmp`. Null on error.
  const Value* resolve(const Arg& a, Value* vars, const Value& dot, Value& tmp);
  bool evalArg(const Arg& a, Value* vars, const Value& dot, Value& out);
  // The value a pipeline that is just one operand names, without a copy;
  // else the pipeline's result in `tmp`. Null on error.
  const Value* pipeValue(const Pipe* pipe, Value* vars, const Value& dot, Value& tmp, bool dropLast);

  // ---- built-in functions (funcs.cpp) ----
  bool call(Func f, const Cmd& cmd, Value* vars, const Value& dot, const Value* final, Value& out);
  bool callWith(Func f, const Cmd& cmd, const Value* const* args, size_t n, Value& out);
  bool callFail(const Cmd& cmd, Func f, const std::string& msg);
  bool argCount(const Cmd& cmd, Func f, size_t got, size_t want);
  bool toIndex(const Cmd& cmd, Func f, const Value& v, int64_t& i);
  bool doIndex(const Cmd& cmd, const Value* const* args, size_t n, Value& out);
  bool doSlice(const Cmd& cmd, const Value* const* args, size_t n, Value& out);
  bool doCompare(Func f, const Cmd& cmd, const Value* const* args, size_t n, Value& out);
};

// printf's formatting of `args` by `fmt` (printf.cpp).
std::string formatPrintf(std::string_view fmt, const Value* const* args, size_t n);

}  // namespace tmpl::detail
