// The tokens inside an action ({{ ... }}). The parser drives the lexer over
// the file text: it finds the actions itself and hands the lexer the place
// where one begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/tmpl/arena.h"
#include "lib/tmpl/ast.h"

namespace tmpl::detail {

// Thrown inside the parser only, carrying the finished error; parseSource
// returns it as an error value.
struct ParseFail {
  base::Error error;
};

enum class Tok : uint8_t {
  kEof, kRightDelim, kIdent, kField, kDot, kVar, kString, kNumber, kLParen, kRParen, kPipe, kDeclare, kAssign,
  kComma
};

struct Token {
  Tok type = Tok::kEof;
  bool space = false;      // white space came before it
  bool trimAfter = false;  // kRightDelim: " -}}"
  uint32_t pos = 0, end = 0;
  // Identifier, field or variable name, number; for a string the decoded
  // text (a view of the source when it holds no escapes, else in the arena).
  std::string_view text;
};

// The value of a number token: an integer (decimal, 0x, 0o, 0b or leading-0
// octal, "_" allowed between digits) or a float; false when it is neither.
bool numberValue(std::string_view text, Value& out);

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Lexer {
 public:
  Lexer(const Source& src, Arena& arena) : src_(src), s_(src.text), arena_(arena) {}

  const Source& source() const { return src_; }
  std::string_view text() const { return s_; }
  size_t pos() const { return p_; }
  void seek(size_t p) {
    p_ = p;
    peeked_ = false;
  }

  Token next() {
    if (peeked_) {
      peeked_ = false;
      return peek_;
    }
    return lex();
  }
  const Token& peek() {
    if (!peeked_) {
      peek_ = lex();
      peeked_ = true;
    }
    return peek_;
  }
  // Puts a token read with next() back.
  void unread(const Token& t) {
    peek_ = t;
    peeked_ = true;
  }

  // Whether `lit` stands at offset i.
  template <size_t N>
  bool at(size_t i, const char (&lit)[N]) const {
    if (i + (N - 1) > s_.size()) return false;
    for (size_t k = 0; k + 1 < N; ++k) {
      if (s_[i + k] != lit[k]) return false;
    }
    return true;
  }

  // The next "{{" from `from`, or npos.
  size_t findOpen(size_t from) const;

  // How a token reads in an error text.
  std::string describe(const Token& t) const;

  [[noreturn]] void fail(uint32_t pos, const std::string& msg) const;

 private:
  Token lex();
  // These finish the token lex() is building (returned in place, not copied).
  void lexNumber(Token& t);
  void lexString(Token& t);
  void lexWord(Token& t, Tok type, size_t from);
  // The first position from p on whose byte `keep` refuses (or the end).
  // It steps a local copy of the position: stores through a char pointer
  // could alias the member, which would keep it in memory.
  template <class Keep>
  size_t skip(size_t p, Keep keep) const {
    const char* s = s_.data();
    const size_t n = s_.size();
    while (p < n && keep(s[p])) ++p;
    return p;
  }

  const Source& src_;
  std::string_view s_;
  Arena& arena_;
  size_t p_ = 0;
  bool peeked_ = false;
  Token peek_;
};

}  // namespace tmpl::detail
