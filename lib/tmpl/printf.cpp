// printf: Go-style verbs (%s %d %v %q %x %X %f %e %g %t %c %%) with flags,
// width and precision, and the "%!" texts for what does not fit.
#include <cstdio>

#include "lib/base/utf8.h"
#include "lib/tmpl/escape.h"
#include "lib/tmpl/exec.h"

namespace tmpl::detail {

namespace {

// A `fill` of zero or less appends the text whole, so text longer than the width is never cut, and
// the -1 that stands for no width needs no test of its own.
void pad(std::string& out, std::string_view s, int width, bool left, bool zero) {
  int fill = width - static_cast<int>(s.size());
  if (fill <= 0) {
    out += s;
    return;
  }
  if (left) {
    out += s;
    out.append(static_cast<size_t>(fill), ' ');
  } else if (zero) {
    // The sign has to stay ahead of the zeros: "-42" at width 6 gives a fill of 3 and comes out as
    // "-00042".
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    out += s.substr(0, sign);
    out.append(static_cast<size_t>(fill), '0');
    out += s.substr(sign);
  } else {
    out.append(static_cast<size_t>(fill), ' ');
    out += s;
  }
}

void quote(std::string_view s, std::string& out) {
  out += '"';
  // Bytes are read as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, fail the
  // control-character test and pass through unchanged.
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

// Surrogates and values past the Unicode range become U+FFFD before encoding. A negative integer
// such as -1 wraps to a huge value in the caller's cast and ends up there too.
void utf8(uint32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  base::appendUtf8(out, cp);
}

// One conversion: flags, width, precision and verb.
struct Directive {
  bool left = false, zero = false, plus = false, space = false, sharp = false;
  // -1 means not given, which keeps "%.0f" (precision 0) apart from "%f" (the default of 6).
  int width = -1, prec = -1;
  char verb = 0;
};

// Reads digits from `i` and leaves `i` on the first non-digit; with no digits the result is 0, so
// "%.f" means precision 0.
int readCount(std::string_view fmt, size_t& i) {
  int v = 0;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    v = v * 10 + (fmt[i] - '0');
    // Clamping after each digit keeps the next multiplication far from int overflow, while the
    // loop still consumes the rest of a long number.
    if (v > 10000) v = 10000;
    ++i;
  }
  return v;
}

// Reads the conversion after a '%' at fmt[i]; false when the format ends
// before its verb.
bool readDirective(std::string_view fmt, size_t& i, Directive& d) {
  for (; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '-') d.left = true;
    else if (c == '0') d.zero = true;
    else if (c == '+') d.plus = true;
    else if (c == ' ') d.space = true;
    else if (c == '#') d.sharp = true;
    else break;
  }
  // The flag loop has already taken any leading zeros, so a width starts with 1 to 9: "%-08.3f"
  // gives left, zero, width 8, precision 3 and verb 'f'.
  if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') d.width = readCount(fmt, i);
  if (i < fmt.size() && fmt[i] == '.') {
    ++i;
    d.prec = readCount(fmt, i);
  }
  if (i >= fmt.size()) return false;
  d.verb = fmt[i++];
  return true;
}

std::string wrongType(char verb, const Value& v) {
  std::string s = "%!";
  s += verb;
  s += "(" + v.typeName() + "=" + v.text() + ")";
  return s;
}

std::string formatHex(const Directive& d, const Value& v) {
  const char* digits = d.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string s;
  if (v.kind() == Value::Kind::kInt) {
    int64_t x = v.asInt();
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
    // signed form. The sign is put back at the end, so -255 prints as "-ff".
    uint64_t u = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    std::string h;
    // The body runs once even for zero, which therefore prints as "0".
    do {
      h.insert(h.begin(), digits[u & 15]);
      u >>= 4;
    } while (u);
    if (d.sharp) h = (d.verb == 'x' ? "0x" : "0X") + h;
    return (x < 0 ? "-" : "") + h;
  }
  if (v.kind() == Value::Kind::kText) {
    // Text is dumped byte by byte, two digits each: "Hi" becomes "4869". The unsigned type keeps
    // the digit index from going negative.
    for (unsigned char c : v.asText()) {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
    return s;
  }
  return wrongType(d.verb, v);
}

std::string formatFloat(const Directive& d, const Value& v) {
  if (v.kind() != Value::Kind::kFloat) return wrongType(d.verb, v);
  std::string s;
  if (d.verb == 'g' && d.prec < 0) {
    appendFloat(v.asFloat(), s);
    return s;
  }
  char fmtBuf[16];
  // Builds the format for the real conversion, such as "%+.2f". Width is left out because the
  // caller pads the result.
  std::snprintf(fmtBuf, sizeof fmtBuf, "%%%s.%d%c", d.plus ? "+" : "", d.prec < 0 ? 6 : d.prec, d.verb);
  char b[512];
  std::snprintf(b, sizeof b, fmtBuf, v.asFloat());
  return b;
}

// The text of one value by its conversion, before padding.
std::string formatValue(const Directive& d, const Value& v) {
  using K = Value::Kind;
  std::string s;
  switch (d.verb) {
    case 'v':
    case 's':
      // Unlike 'v', 's' refuses numbers and booleans, which yield the "%!" text instead.
      if (d.verb == 's' && v.kind() != K::kText && v.kind() != K::kList && v.kind() != K::kMap &&
          v.kind() != K::kRecord && v.kind() != K::kNil) {
        return wrongType(d.verb, v);
      }
      appendText(v, s);
      if (d.prec >= 0 && static_cast<size_t>(d.prec) < s.size()) s.resize(static_cast<size_t>(d.prec));
      return s;
    case 'd':
      if (v.kind() != K::kInt) return wrongType(d.verb, v);
      s = std::to_string(v.asInt());
      // Plus is tested before space, so it wins when both are set; negative values already carry
      // their sign.
      if (d.plus && v.asInt() >= 0) return "+" + s;
      if (d.space && v.asInt() >= 0) return " " + s;
      return s;
    case 'q':
      if (v.kind() == K::kText) {
        quote(v.asText(), s);
      } else if (v.kind() == K::kInt) {
        s = "'";
        utf8(static_cast<uint32_t>(v.asInt()), s);
        s += "'";
      } else {
        return wrongType(d.verb, v);
      }
      return s;
    case 'x':
    case 'X':
      return formatHex(d, v);
    case 'f':
    case 'F':
    case 'e':
    case 'g':
      return formatFloat(d, v);
    case 't':
      if (v.kind() != K::kBool) return wrongType(d.verb, v);
      return v.asBool() ? "true" : "false";
    case 'c':
      if (v.kind() != K::kInt) return wrongType(d.verb, v);
      utf8(static_cast<uint32_t>(v.asInt()), s);
      return s;
    default:
      return wrongType(d.verb, v);
  }
}

// The zero flag counts only for these verbs: "%05d" pads with zeros, "%05s" with spaces.
bool numericVerb(char v) { return v == 'd' || v == 'f' || v == 'F' || v == 'e' || v == 'g' || v == 'x' || v == 'X'; }

}  // namespace

// Each verb other than '%' takes the next argument in order, and `ai` counts those used.
// Mismatches are written into the output rather than reported as errors.
std::string formatPrintf(std::string_view fmt, const Value* const* args, size_t n) {
  std::string out;
  size_t ai = 0;
  for (size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      size_t next = fmt.find('%', i);
      if (next == std::string_view::npos) next = fmt.size();
      out.append(fmt.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    Directive d;
    if (!readDirective(fmt, i, d)) {
      out += "%!(NOVERB)";
      break;
    }
    // Tested before the argument count, so "%%" uses no argument and works when none are left.
    if (d.verb == '%') {
      out += '%';
      continue;
    }
    if (ai >= n) {
      out += "%!";
      out += d.verb;
      out += "(MISSING)";
      continue;
    }
    std::string s = formatValue(d, *args[ai++]);
    pad(out, s, d.width, d.left, d.zero && numericVerb(d.verb) && !d.left);
  }
  // Also reached after the NOVERB break, so arguments left over by a cut-off format are still
  // listed.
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

}  // namespace tmpl::detail
