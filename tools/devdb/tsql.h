// The light T-SQL to SQLite rewrite devdb runs statements through, and the
// batch splitting around it. It works on tokens, so string literals,
// comments and quoted names are never touched by mistake.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace devdb {

struct Token {
  enum class Type { kSpace, kWord, kQuoted, kString, kNumber, kParam, kGlobal, kPunct };
  Type type;
  std::string text;  // as written
};

// Never fails: an unterminated literal or comment runs to the end.
std::vector<Token> tokenize(std::string_view sql);

// Splits a batch into statements at top-level semicolons and at lines that
// hold only GO. Empty statements are dropped.
std::vector<std::string> splitBatch(std::string_view sql);

// The first words of a statement, upper-cased, comments and blanks skipped.
std::vector<std::string> leadingWords(std::string_view sql, size_t n);

struct Rewritten {
  std::string sql;
  // Lower-cased table name as SQLite sees it -> the name as the client wrote
  // it, so "no such table" can be reported with the client's own words.
  std::map<std::string, std::string> names;
};

// Rewrites one statement for SQLite:
//   - DB.dbo.T, DB..T, dbo.T and server.DB.dbo.T name the table T;
//   - N'...' becomes '...'; @p1 and other @names stay SQLite parameters;
//   - @@NAME becomes the value `global` gives for NAME (upper case), or NULL;
//   - SELECT [DISTINCT] TOP n / TOP (n) becomes a LIMIT n at the end;
//   - table hints WITH (NOLOCK) and the like are dropped;
//   - a type length (MAX) becomes (-1).
Rewritten rewriteStatement(std::string_view tsql, const std::function<std::string(const std::string&)>& global);

// SQLite accepts only numbers as type lengths, so "(MAX)" after a type name
// becomes "(-1)"; devdb reads a negative length back as MAX.
std::string replaceMaxLengths(std::string_view sql);

// Text of a T-SQL string literal ('..' or N'..') without quotes; false when
// tok is not one.
bool stringLiteralValue(const Token& tok, std::string& out);

}  // namespace devdb
