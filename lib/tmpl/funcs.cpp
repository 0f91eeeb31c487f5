// The built-in functions: and, or, not, len, index, slice, the print family,
// the escaping functions and the comparisons.
#include <vector>

#include "lib/tmpl/escape.h"
#include "lib/tmpl/exec.h"

namespace tmpl::detail {

namespace {

// r: -1, 0, 1 (2 when unequal and unordered). Equality allows no value on
// either side (then it is equal only to no value).
bool compare(const Value& a, const Value& b, int& r, bool equality, std::string& msg) {
  using K = Value::Kind;
  // Kinds outside this list, such as lists and maps, are refused before anything else, so
  // comparing a list with nil is an error too, even for equality.
  auto basic = [](K k) { return k == K::kNil || k == K::kBool || k == K::kInt || k == K::kFloat || k == K::kText; };
  if (!basic(a.kind()) || !basic(b.kind())) {
    msg = "non-comparable type " + (basic(a.kind()) ? b.typeName() : a.typeName());
    return false;
  }
  bool num = (a.kind() == K::kInt || a.kind() == K::kFloat) && (b.kind() == K::kInt || b.kind() == K::kFloat);
  if (num) {
    // Two integers are compared as integers, since a double can't hold every int64_t exactly. A
    // mixed pair goes through double, so 1 equals 1.0.
    if (a.kind() == K::kInt && b.kind() == K::kInt) {
      r = a.asInt() < b.asInt() ? -1 : a.asInt() > b.asInt() ? 1 : 0;
    } else {
      double x = a.kind() == K::kInt ? static_cast<double>(a.asInt()) : a.asFloat();
      double y = b.kind() == K::kInt ? static_cast<double>(b.asInt()) : b.asFloat();
      r = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
    }
    return true;
  }
  if (a.kind() == K::kText && b.kind() == K::kText) {
    // Compares bytes, not letters in a language's order: "Z" comes before "a".
    int c = a.asText().compare(b.asText());
    r = c < 0 ? -1 : c > 0 ? 1 : 0;
    return true;
  }
  // Reached after the number and text pairs. Nil equals nil and differs from any other basic
  // value; for an ordering this is skipped and nil ends in the error at the bottom.
  if (equality && (a.isNil() || b.isNil())) {
    r = a.isNil() && b.isNil() ? 0 : 2;
    return true;
  }
  if (a.kind() == K::kBool && b.kind() == K::kBool) {
    // Booleans can be equal or not but have no order, so lt and its kin fail on them.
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

// The print family and the escaping functions: the arguments' text forms,
// then the function's escaping.
Value printed(Func f, const Value* const* args, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // print puts a space only between two neighbours that are both not text: 1 and 2 give "1 2",
    // while "a" and 1 give "a1". println puts one between all its arguments.
    bool bothNonText = i > 0 && args[i - 1]->kind() != Value::Kind::kText && args[i]->kind() != Value::Kind::kText;
    if (i > 0 && (f == Func::kPrintln || bothNonText)) s += ' ';
    appendText(*args[i], s);
  }
  if (f == Func::kPrintln) s += '\n';
  // The joined text is escaped as a whole, so the spaces put between arguments go through the
  // escaper as well.
  std::string e;
  switch (f) {
    case Func::kHtml: escapeHtml(s, e, HtmlLayer::kQuoted); break;
    case Func::kJs: escapeJsString(s, e); break;
    case Func::kUrlquery: escapeQuery(s, e); break;
    default: return Value(std::move(s));
  }
  return Value(std::move(e));
}

}  // namespace

// Returns false like fail(), so a caller can report and leave in one statement. The name is looked
// up by the enum's number, so kFuncNames must keep the order of Func.
bool Exec::callFail(const Cmd& cmd, Func f, const std::string& msg) {
  return fail(cmd.pos, cmd.end, "error calling " + std::string(kFuncNames[static_cast<int>(f)]) + ": " + msg);
}

bool Exec::argCount(const Cmd& cmd, Func f, size_t got, size_t want) {
  return fail(cmd.pos, cmd.end, "wrong number of args for " + std::string(kFuncNames[static_cast<int>(f)]) + ": want " +
                                    std::to_string(want) + " got " + std::to_string(got));
}

// Calls `f` with the command's arguments and, when the command follows a "|",
// the previous result as the last one.
bool Exec::call(Func f, const Cmd& cmd, Value* vars, const Value& dot, const Value* final, Value& out) {
  // args[0] is the function itself and doesn't count. A command with two operands after a "|" has
  // three arguments.
  size_t n = cmd.args.size() - 1 + (final ? 1 : 0);
  // Handled before the arguments are resolved together, because the later ones must not be
  // evaluated once the result is known: an index out of range behind a false first argument of
  // `and` raises no error.
  if (f == Func::kAnd || f == Func::kOr) {
    // Evaluated left to right, stopping at the first false (true) argument.
    if (n == 0) {
      return fail(cmd.pos, cmd.end, "wrong number of args for " + std::string(kFuncNames[static_cast<int>(f)]) + ": want at least 1 got 0");
    }
    for (size_t i = 0; i < n; ++i) {
      // Operand i stands at args[i + 1]. With one operand and a piped value n is 2: round 0 reads
      // args[1], round 1 finds none left and takes the piped value.
      if (i + 1 < cmd.args.size()) {
        if (!evalArg(cmd.args[i + 1], vars, dot, out)) return false;
      } else {
        out = *final;
      }
      bool t = out.truth();
      // The result is the deciding argument itself, not a boolean. If none decides, out still
      // holds the last one, which is then the result.
      if ((f == Func::kAnd && !t) || (f == Func::kOr && t)) return true;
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
  // Both vectors get their full size before the first operand is resolved, since args[i] may point
  // at or into tmps[i] and growing them later would leave such pointers dangling.
  if (n > 6) {
    tmpsBig.resize(n);
    ptrsBig.resize(n);
    tmps = tmpsBig.data();
    args = ptrsBig.data();
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < cmd.args.size()) {
      // May point straight at a variable or into the data. That holds until the call is made,
      // because operands are evaluated without assigning variables.
      args[i] = resolve(cmd.args[i + 1], vars, dot, tmps[i]);
      if (!args[i]) return false;
    } else {
      args[i] = final;
    }
  }
  return callWith(f, cmd, args, n, out);
}

bool Exec::callWith(Func f, const Cmd& cmd, const Value* const* args, size_t n, Value& out) {
  switch (f) {
    case Func::kNot:
      if (n != 1) return argCount(cmd, f, n, 1);
      out = Value(!args[0]->truth());
      return true;
    case Func::kLen:
      if (n != 1) return argCount(cmd, f, n, 1);
      switch (args[0]->kind()) {
        // The length of text is its number of bytes, so a character outside ASCII counts more than
        // once in UTF-8.
        case Value::Kind::kText: out = Value(static_cast<int64_t>(args[0]->asText().size())); return true;
        case Value::Kind::kList: out = Value(static_cast<int64_t>(args[0]->asList().size())); return true;
        case Value::Kind::kMap: out = Value(static_cast<int64_t>(args[0]->asMap().size())); return true;
        default: return callFail(cmd, f, "len of type " + args[0]->typeName());
      }
    case Func::kIndex:
      return doIndex(cmd, args, n, out);
    case Func::kSlice:
      return doSlice(cmd, args, n, out);
    case Func::kPrint:
    case Func::kPrintln:
    case Func::kHtml:
    case Func::kJs:
    case Func::kUrlquery:
      out = printed(f, args, n);
      return true;
    case Func::kPrintf:
      // The count is tested first, so args[0] is read only when there is one. The format is not
      // among the values handed on, hence args + 1 and n - 1.
      if (n < 1 || args[0]->kind() != Value::Kind::kText) return callFail(cmd, f, "the format must be text");
      out = Value(formatPrintf(args[0]->asText(), args + 1, n - 1));
      return true;
    case Func::kEq:
    case Func::kNe:
    case Func::kLt:
    case Func::kLe:
    case Func::kGt:
    case Func::kGe:
      return doCompare(f, cmd, args, n, out);
    default:
      return callFail(cmd, f, "unknown function");
  }
}

bool Exec::doCompare(Func f, const Cmd& cmd, const Value* const* args, size_t n, Value& out) {
  int r;
  std::string msg;
  if (f == Func::kEq) {
    // True when the first equals any of the rest.
    if (n < 2) return callFail(cmd, f, "missing argument for comparison");
    // Stops at the first match, so an argument that can't be compared is an error only if it is
    // reached: with 1, 1 and a list the answer is true, with 1, a list and 1 it fails.
    for (size_t i = 1; i < n; ++i) {
      if (!compare(*args[0], *args[i], r, true, msg)) return callFail(cmd, f, msg);
      if (r == 0) {
        out = Value(true);
        return true;
      }
    }
    out = Value(false);
    return true;
  }
  if (n != 2) return argCount(cmd, f, n, 2);
  // Only ne lets nil through here; the orderings report it as an error.
  if (!compare(*args[0], *args[1], r, f == Func::kNe, msg)) return callFail(cmd, f, msg);
  bool b = f == Func::kNe ? r != 0 : f == Func::kLt ? r < 0 : f == Func::kLe ? r <= 0 : f == Func::kGt ? r > 0 : r >= 0;
  out = Value(b);
  return true;
}

bool Exec::toIndex(const Cmd& cmd, Func f, const Value& v, int64_t& i) {
  // No conversion takes place: a float is refused even when it is whole. The range is left to the
  // caller, which knows the length.
  if (v.kind() != Value::Kind::kInt) return callFail(cmd, f, "cannot index with type " + v.typeName());
  i = v.asInt();
  return true;
}

// Applies the keys from left to right, each to the result of the one before: a list of maps with
// the keys 0 and "a" gives entry "a" of the first map. Without keys the result is the value
// itself.
bool Exec::doIndex(const Cmd& cmd, const Value* const* args, size_t n, Value& out) {
  if (n == 0) return argCount(cmd, Func::kIndex, 0, 1);
  Value cur = *args[0];
  for (size_t k = 1; k < n; ++k) {
    const Value& key = *args[k];
    switch (cur.kind()) {
      case Value::Kind::kList: {
        int64_t i = 0;
        if (!toIndex(cmd, Func::kIndex, key, i)) return false;
        const List& l = cur.asList();
        if (i < 0 || static_cast<uint64_t>(i) >= l.size()) {
          return callFail(cmd, Func::kIndex, "index out of range: " + std::to_string(i));
        }
        // Copied out first because l lies inside cur; assigning the element to cur directly could
        // destroy the list while it is being read.
        Value nx = l[static_cast<size_t>(i)];
        cur = std::move(nx);
        break;
      }
      case Value::Kind::kText: {
        int64_t i = 0;
        if (!toIndex(cmd, Func::kIndex, key, i)) return false;
        const std::string& s = cur.asText();
        if (i < 0 || static_cast<uint64_t>(i) >= s.size()) {
          return callFail(cmd, Func::kIndex, "index out of range: " + std::to_string(i));
        }
        // The result is the byte as a number, "A" giving 65. Without the step through unsigned
        // char, bytes from 128 up could come out negative.
        cur = Value(static_cast<int64_t>(static_cast<unsigned char>(s[static_cast<size_t>(i)])));
        break;
      }
      case Value::Kind::kMap: {
        if (key.kind() != Value::Kind::kText) {
          return callFail(cmd, Func::kIndex, "value has type " + key.typeName() + "; should be string");
        }
        const Map& m = cur.asMap();
        auto it = m.find(key.asText());
        // A missing key gives nil and no error, but a further key applied to that nil fails,
        // unlike a chain of field names, which stays nil.
        Value nx = it == m.end() ? Value() : it->second;
        cur = std::move(nx);
        break;
      }
      case Value::Kind::kNil:
        return callFail(cmd, Func::kIndex, "index of untyped nil");
      default:
        return callFail(cmd, Func::kIndex, "can't index item of type " + cur.typeName());
    }
  }
  out = std::move(cur);
  return true;
}

bool Exec::doSlice(const Cmd& cmd, const Value* const* args, size_t n, Value& out) {
  if (n == 0) return argCount(cmd, Func::kSlice, 0, 1);
  const Value& x = *args[0];
  size_t len;
  if (x.kind() == Value::Kind::kText) {
    len = x.asText().size();
    // These limits on n also protect idx below, which has room for three indexes.
    if (n > 3) return callFail(cmd, Func::kSlice, "cannot 3-index slice a string");
  } else if (x.kind() == Value::Kind::kList) {
    len = x.asList().size();
    if (n > 4) return callFail(cmd, Func::kSlice, "too many slice indexes: " + std::to_string(n - 1));
  } else {
    return callFail(cmd, Func::kSlice, "can't slice item of type " + x.typeName());
  }
  // The defaults cover the whole value, and given indexes replace them from the left. For length 5
  // and the one index 2 this becomes {2, 5, 5}, the last three elements.
  int64_t idx[3] = {0, static_cast<int64_t>(len), static_cast<int64_t>(len)};
  for (size_t k = 1; k < n; ++k) {
    if (!toIndex(cmd, Func::kSlice, *args[k], idx[k - 1])) return false;
    // An index equal to the length is allowed, so slicing from the very end gives an empty result
    // instead of an error.
    if (idx[k - 1] < 0 || idx[k - 1] > static_cast<int64_t>(len)) {
      return callFail(cmd, Func::kSlice, "index out of range: " + std::to_string(idx[k - 1]));
    }
  }
  // The third index is only checked against the second and the length; the elements copied below
  // depend on the first two alone.
  if (n == 4 && idx[1] > idx[2]) {
    return callFail(cmd, Func::kSlice, "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  // Must come before the copying: a start behind the end would give a negative length, which turns
  // into a huge size_t for text and an invalid iterator range for a list.
  if (idx[0] > idx[1]) {
    return callFail(cmd, Func::kSlice, "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  if (x.kind() == Value::Kind::kText) {
    out = Value(x.asText().substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0])));
  } else {
    const List& l = x.asList();
    out = Value(List(l.begin() + idx[0], l.begin() + idx[1]));
  }
  return true;
}

}  // namespace tmpl::detail
