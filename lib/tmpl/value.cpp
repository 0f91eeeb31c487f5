// Values: truth, text forms, type names and record fields.
#include <charconv>
#include <cmath>

#include "lib/tmpl/escape.h"

namespace tmpl::detail {

// ---- text forms ----

void appendFloat(double d, std::string& out) {
  // NaN and the infinities are handled first because std::to_chars has spellings of its own for
  // them, such as "nan" and "inf".
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double: 0.1
  // gives "0.1" and 1.0 gives "1". It writes no terminating zero, so the end comes from r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

// Nested values recurse into the same string, so a list of 1 and a map from a to 2 reads "[1
// map[a:2]]". Text goes in raw, without quotes or escaping.
void appendText(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      out += "<no value>";
      break;
    case Value::Kind::kBool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Kind::kInt: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, r.ptr);
      break;
    }
    case Value::Kind::kFloat:
      appendFloat(v.asFloat(), out);
      break;
    case Value::Kind::kText:
      out += v.asText();
      break;
    case Value::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& e : v.asList()) {
        if (!first) out += ' ';
        first = false;
        appendText(e, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::kMap: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.asMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendText(e, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::kRecord: {
      out += '{';
      bool first = true;
      for (const auto& f : v.asRecord().fields) {
        if (!first) out += ' ';
        first = false;
        // Only the values are written, not the field names.
        appendText(f.second, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace tmpl::detail

namespace tmpl {

bool Value::truth() const {
  switch (kind()) {
    case Kind::kNil: return false;
    case Kind::kBool: return asBool();
    case Kind::kInt: return asInt() != 0;
    case Kind::kFloat: return asFloat() != 0.0;
    case Kind::kText: return !asText().empty();
    case Kind::kList: return !asList().empty();
    case Kind::kMap: return !asMap().empty();
    // A record is true even when all its fields are empty, unlike an empty list or map.
    case Kind::kRecord: return true;
  }
  return false;
}

std::string Value::text() const {
  std::string s;
  detail::appendText(*this, s);
  return s;
}

std::string Value::typeName() const {
  switch (kind()) {
    case Kind::kNil: return "nil";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kFloat: return "float64";
    case Kind::kText: return "string";
    case Kind::kList: return "list";
    case Kind::kMap: return "map";
    case Kind::kRecord: return asRecord().type;
  }
  return "";
}

// Returns a pointer into this record's own fields, or null when no name matches; the first match
// wins.
const Value* Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    // Size and first character rule out most names cheaply; the empty() test keeps name[0] from
    // being read on an empty view.
    if (f.first.size() == name.size() && (name.empty() || f.first[0] == name[0]) && f.first == name) {
      return &f.second;
    }
  }
  return nullptr;
}

}  // namespace tmpl
