// Values: truth, text forms, type names and record fields.
#include <charconv>
#include <cmath>

#include "lib/tmpl/escape.h"

namespace tmpl::detail {

// ---- text forms ----

void appendFloat(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void appendText(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "<no value>";
      break;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Kind::Int: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
      out.append(buf, r.ptr);
      break;
    }
    case Value::Kind::Float:
      appendFloat(v.asFloat(), out);
      break;
    case Value::Kind::Text:
      out += v.asText();
      break;
    case Value::Kind::List: {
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
    case Value::Kind::Map: {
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
    case Value::Kind::Record: {
      out += '{';
      bool first = true;
      for (const auto& f : v.asRecord().fields) {
        if (!first) out += ' ';
        first = false;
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
    case Kind::Nil: return false;
    case Kind::Bool: return asBool();
    case Kind::Int: return asInt() != 0;
    case Kind::Float: return asFloat() != 0.0;
    case Kind::Text: return !asText().empty();
    case Kind::List: return !asList().empty();
    case Kind::Map: return !asMap().empty();
    case Kind::Record: return true;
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
    case Kind::Nil: return "nil";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float64";
    case Kind::Text: return "string";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::Record: return asRecord().type;
  }
  return "";
}

const Value* Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.first.size() == name.size() && (name.empty() || f.first[0] == name[0]) && f.first == name) {
      return &f.second;
    }
  }
  return nullptr;
}

}  // namespace tmpl
