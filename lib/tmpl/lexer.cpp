#include "lib/tmpl/lexer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/utf8.h"

namespace tmpl::detail {

namespace {

// Bytes that may start a name (1) and continue one (2): letters, '_' and
// every byte of a multi-byte character; digits continue.
struct IdentTable {
  uint8_t t[256] = {};
  constexpr IdentTable() {
    for (int c = 0; c < 256; ++c) {
      bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
      t[c] = static_cast<uint8_t>((start ? 3 : 0) | (c >= '0' && c <= '9' ? 2 : 0));
    }
  }
};
constexpr IdentTable kIdent;
bool isIdentStart(char c) { return kIdent.t[static_cast<unsigned char>(c)] & 1; }
bool isIdent(char c) { return kIdent.t[static_cast<unsigned char>(c)] & 2; }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string position(const Source& src, uint32_t offset) {
  uint32_t line = 1, col = 1;
  std::string_view t = src.text;
  for (uint32_t i = 0; i < offset && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return std::to_string(line) + ":" + std::to_string(col);
}

base::Place placeOf(const Source& src, uint32_t offset) {
  base::Place at;
  at.name = std::string(src.path.empty() ? src.name : src.path);
  at.line = 1;
  at.col = 1;
  std::string_view t = src.text;
  for (uint32_t i = 0; i < offset && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++at.line;
      at.col = 1;
    } else if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      ++at.col;  // a character's first byte: continuation bytes add nothing
    }
  }
  // A place inside a character counts as that character.
  if (offset < t.size() && (static_cast<unsigned char>(t[offset]) & 0xC0) == 0x80 && at.col > 1) --at.col;
  return at;
}

base::Error errorAt(const Source& src, uint32_t offset, const std::string& msg) {
  base::Error e("template: " + std::string(src.name) + ":" + position(src, offset) + ": " + msg);
  e.at = placeOf(src, offset);
  e.reason = msg;
  return e;
}

size_t Lexer::findOpen(size_t from) const {
  const char* b = s_.data();
  const char* e = b + s_.size();
  for (const char* p = b + from; p < e;) {
    const void* q = std::memchr(p, '{', static_cast<size_t>(e - p));
    if (!q) return std::string_view::npos;
    const char* c = static_cast<const char*>(q);
    if (c + 1 < e && c[1] == '{') return static_cast<size_t>(c - b);
    p = c + 1;
  }
  return std::string_view::npos;
}

void Lexer::fail(uint32_t pos, const std::string& msg) const {
  throw ParseFail{errorAt(src_, pos, msg)};
}

std::string Lexer::describe(const Token& t) const {
  switch (t.type) {
    case Tok::kRightDelim: return "\"}}\"";
    case Tok::kString: return "quoted string";
    case Tok::kEof: return "EOF";
    default: break;
  }
  std::string r(1, '"');
  r.append(s_.substr(t.pos, t.end - t.pos));
  r += '"';
  return r;
}

void Lexer::lexWord(Token& t, Tok type, size_t from) {
  p_ = skip(p_, isIdent);
  t.type = type;
  t.text = s_.substr(from, p_ - from);
  t.end = static_cast<uint32_t>(p_);
}

Token Lexer::lex() {
  Token t;
  size_t start = p_;
  p_ = skip(p_, isSpace);
  t.space = p_ > start;
  if (t.space && at(p_, "-}}")) {
    t.type = Tok::kRightDelim;
    t.trimAfter = true;
    t.pos = static_cast<uint32_t>(start);
    p_ += 3;
    t.end = static_cast<uint32_t>(p_);
    return t;
  }
  // The spaces before a token are few: a loop beats a call to memchr.
  for (size_t k = start; k < p_; ++k) {
    if (s_[k] == '\n') fail(static_cast<uint32_t>(start), "unclosed action");
  }
  t.pos = static_cast<uint32_t>(p_);
  if (p_ >= s_.size()) fail(t.pos, "unclosed action");
  char c = s_[p_];
  // Every path finishes `t` and returns it by name, so it is built in the
  // caller's token rather than copied there.
  Tok single = Tok::kEof;  // a token of one or two fixed characters
  size_t len = 1;
  switch (c) {
    case '}':
      if (!at(p_, "}}")) fail(t.pos, "unexpected \"}\" in command");
      single = Tok::kRightDelim;
      len = 2;
      break;
    case '(': single = Tok::kLParen; break;
    case ')': single = Tok::kRParen; break;
    case '|': single = Tok::kPipe; break;
    case ',': single = Tok::kComma; break;
    case '=': single = Tok::kAssign; break;
    case ':':
      if (!at(p_, ":=")) fail(t.pos, "expected :=");
      single = Tok::kDeclare;
      len = 2;
      break;
    case '.':
      if (p_ + 1 < s_.size() && isIdentStart(s_[p_ + 1])) {
        ++p_;
        lexWord(t, Tok::kField, p_);
        return t;
      }
      if (p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') {
        lexNumber(t);
        return t;
      }
      single = Tok::kDot;
      break;
    case '$': {
      size_t b = p_++;
      lexWord(t, Tok::kVar, b);
      return t;
    }
    case '"':
      lexString(t);
      return t;
    case '`': {
      size_t close = s_.find('`', p_ + 1);
      if (close == std::string_view::npos) fail(t.pos, "unterminated raw quoted string");
      t.type = Tok::kString;
      t.text = s_.substr(p_ + 1, close - p_ - 1);
      p_ = close + 1;
      t.end = static_cast<uint32_t>(p_);
      return t;
    }
    default:
      break;
  }
  if (single != Tok::kEof) {
    t.type = single;
    p_ += len;
    t.end = static_cast<uint32_t>(p_);
    return t;
  }
  if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
    lexNumber(t);
    return t;
  }
  if (isIdentStart(c)) {
    lexWord(t, Tok::kIdent, p_);
    return t;
  }
  fail(t.pos, std::string("unexpected \"") + c + "\" in command");
}

void Lexer::lexNumber(Token& t) {
  size_t b = p_;
  if (s_[p_] == '-' || s_[p_] == '+') ++p_;
  while (p_ < s_.size() &&
         (isIdent(s_[p_]) || s_[p_] == '.' ||
          ((s_[p_] == '-' || s_[p_] == '+') && (s_[p_ - 1] == 'e' || s_[p_ - 1] == 'E')))) {
    ++p_;
  }
  t.type = Tok::kNumber;
  t.text = s_.substr(b, p_ - b);
  t.end = static_cast<uint32_t>(p_);
  return;
}

// A quoted string. Most have no escapes and are used where they stand; the
// others are decoded into the arena (never longer than their source).
void Lexer::lexString(Token& t) {
  size_t b = ++p_;
  p_ = skip(p_, [](char c) { return c != '"' && c != '\\' && c != '\n'; });
  t.type = Tok::kString;
  if (p_ < s_.size() && s_[p_] == '"') {
    t.text = s_.substr(b, p_ - b);
    ++p_;
    t.end = static_cast<uint32_t>(p_);
    return;
  }
  // The room needed: up to the closing quote or the end of the line.
  size_t stop = p_;
  while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\n') stop += s_[stop] == '\\' ? 2 : 1;
  char* out = arena_.chars(stop - b + 1);
  size_t n = p_ - b;
  std::memcpy(out, s_.data() + b, n);
  for (;;) {
    if (p_ >= s_.size() || s_[p_] == '\n') fail(t.pos, "unterminated quoted string");
    char c = s_[p_++];
    if (c == '"') break;
    if (c != '\\') {
      out[n++] = c;
      continue;
    }
    if (p_ >= s_.size()) fail(t.pos, "unterminated quoted string");
    char e = s_[p_++];
    switch (e) {
      case '"': out[n++] = '"'; break;
      case '\\': out[n++] = '\\'; break;
      case 'n': out[n++] = '\n'; break;
      case 't': out[n++] = '\t'; break;
      case 'r': out[n++] = '\r'; break;
      case 'x':
      case 'u': {
        int digits = e == 'x' ? 2 : 4;
        uint32_t cp = 0;
        for (int i = 0; i < digits; ++i) {
          int h = p_ < s_.size() ? hexVal(s_[p_]) : -1;
          if (h < 0) fail(t.pos, "bad escape in quoted string");
          cp = cp * 16 + static_cast<uint32_t>(h);
          ++p_;
        }
        if (e == 'x') {
          out[n++] = static_cast<char>(cp);
        } else {
          if (cp >= 0xD800 && cp <= 0xDFFF) fail(t.pos, "bad escape in quoted string");
          std::string u;
          base::appendUtf8(u, cp);
          std::memcpy(out + n, u.data(), u.size());
          n += u.size();
        }
        break;
      }
      default:
        fail(t.pos, "bad escape in quoted string");
    }
  }
  t.text = std::string_view(out, n);
  t.end = static_cast<uint32_t>(p_);
  return;
}

bool numberValue(std::string_view text, Value& out) {
  std::string clean;
  for (char c : text) {
    if (c != '_') clean += c;
  }
  const char* b = clean.c_str();
  char* e = nullptr;
  bool isFloat = clean.find_first_of(".eEpP") != std::string::npos &&
                 !(clean.size() > 2 && (clean[1] == 'x' || clean[1] == 'X' || clean[2] == 'x' || clean[2] == 'X'));
  if (isFloat) {
    errno = 0;
    double d = std::strtod(b, &e);
    if (*e != '\0' || errno != 0) return false;
    out = Value(d);
    return true;
  }
  errno = 0;
  int base = 10;
  const char* digits = b;
  bool neg = false;
  if (*digits == '-' || *digits == '+') {
    neg = *digits == '-';
    ++digits;
  }
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits += 2;
  } else if (digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
    base = 8;
    digits += 2;
  } else if (digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2;
    digits += 2;
  } else if (digits[0] == '0' && digits[1] != '\0') {
    base = 8;
    digits += 1;
  }
  if (*digits == '\0' || *digits == '-' || *digits == '+') return false;
  unsigned long long v = std::strtoull(digits, &e, base);
  if (*e != '\0' || errno != 0 || v > (neg ? 9223372036854775808ull : 9223372036854775807ull)) return false;
  out = Value(neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v));
  return true;
}

}  // namespace tmpl::detail
