/*
 * Cuts T-SQL into tokens and uses them to split batches, look at a statement's first words and
 * rewrite a statement for SQLite. Apart from stringLiteralValue, which is handed a token, the
 * public functions each call tokenize themselves and keep no state between calls. Comments count
 * as space tokens, so code that skips spaces skips comments as well. Output is built by joining
 * token texts, so whatever is not deliberately replaced comes out exactly as written.
 */
#include "tools/devdb/tsql.h"

#include <cctype>

namespace devdb {

namespace {

// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one token.
bool wordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c >= 0x80; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isSpace(const Token& t) { return t.type == Token::Type::kSpace; }
bool isPunct(const Token& t, char c) { return t.type == Token::Type::kPunct && t.text.size() == 1 && t.text[0] == c; }
// Only the token is upper-cased, so w must be given in upper case.
bool isWord(const Token& t, const char* w) { return t.type == Token::Type::kWord && upper(t.text) == w; }

// The name inside a word or a quoted name.
std::string bareName(const Token& t) {
  if (t.type == Token::Type::kQuoted && t.text.size() >= 2) {
    std::string inner = t.text.substr(1, t.text.size() - 2);
    char close = t.text.back();
    std::string out;
    for (size_t k = 0; k < inner.size(); ++k) {
      out += inner[k];
      // A doubled closing quote stands for one character: [a]]b] gives a]b.
      if (inner[k] == close && k + 1 < inner.size() && inner[k + 1] == close) ++k;
    }
    return out;
  }
  return t.text;
}

}  // namespace

// The tokens cover the input without gaps: joining their texts gives the input back, and
// splitBatch and the rewriters rely on that. The order of the tests matters, since comments must
// be seen before punctuation and N'...' before words.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto push = [&](Token::Type type, size_t start) { out.push_back({type, std::string(s.substr(start, i - start))}); };
  while (i < s.size()) {
    size_t start = i;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      push(Token::Type::kSpace, start);
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      push(Token::Type::kSpace, start);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // T-SQL block comments nest.
      int depth = 0;
      while (i < s.size()) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      push(Token::Type::kSpace, start);
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'')) {
      if (c != '\'') ++i;
      ++i;
      while (i < s.size()) {
        if (s[i] == '\'') {
          // Two quotes in a row are an escaped quote inside the literal, so 'it''s' stays one
          // token.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      push(Token::Type::kString, start);
    } else if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      ++i;
      while (i < s.size()) {
        if (s[i] == close) {
          if (i + 1 < s.size() && s[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      push(Token::Type::kQuoted, start);
    } else if (c == '@') {
      bool global = i + 1 < s.size() && s[i + 1] == '@';
      i += global ? 2 : 1;
      while (i < s.size() && wordChar(static_cast<unsigned char>(s[i]))) ++i;
      push(global ? Token::Type::kGlobal : Token::Type::kParam, start);
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
        // Takes the sign of an exponent along, so 1e-5 is one number and not 1e, - and 5.
        if ((s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) ++i;
        ++i;
      }
      push(Token::Type::kNumber, start);
    } else if (wordStart(c)) {
      while (i < s.size() && wordChar(static_cast<unsigned char>(s[i]))) ++i;
      push(Token::Type::kWord, start);
    } else {
      ++i;
      push(Token::Type::kPunct, start);
    }
  }
  return out;
}

std::vector<std::string> splitBatch(std::string_view sql) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  auto flush = [&] {
    bool blank = true;
    // Tokenizes the collected text again so that a statement made of nothing but blanks and
    // comments is dropped.
    for (const auto& t : tokenize(cur))
      if (!isSpace(t)) blank = false;
    if (!blank) out.push_back(cur);
    cur.clear();
  };
  auto toks = tokenize(sql);
  for (size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (isPunct(t, '(')) ++depth;
    // Never goes below zero, or one stray ')' would stop later semicolons from splitting.
    if (isPunct(t, ')') && depth > 0) --depth;
    if (depth == 0 && isPunct(t, ';')) {
      flush();
      continue;
    }
    // GO alone on its line separates batches in scripts.
    if (isWord(t, "GO")) {
      // The newline has to be in the token right next to GO. "GO 5" is followed by a plain blank,
      // so it stays in the statement text.
      bool lineStart = k == 0 || (isSpace(toks[k - 1]) && toks[k - 1].text.find('\n') != std::string::npos);
      bool lineEnd = k + 1 == toks.size() || (isSpace(toks[k + 1]) && toks[k + 1].text.find('\n') != std::string::npos);
      if (lineStart && lineEnd) {
        flush();
        continue;
      }
    }
    cur += t.text;
  }
  flush();
  return out;
}

std::vector<std::string> leadingWords(std::string_view sql, size_t n) {
  std::vector<std::string> out;
  for (const auto& t : tokenize(sql)) {
    if (out.size() >= n) break;
    if (isSpace(t)) continue;
    // Numbers, punctuation and quoted names count towards n too, but keep their spelling.
    out.push_back(t.type == Token::Type::kWord ? upper(t.text) : t.text);
  }
  return out;
}

bool stringLiteralValue(const Token& tok, std::string& out) {
  if (tok.type != Token::Type::kString) return false;
  std::string_view t = tok.text;
  if (!t.empty() && (t[0] == 'N' || t[0] == 'n')) t.remove_prefix(1);
  // Refuses a lone quote and text that does not end in a quote; out is left unchanged in that
  // case.
  if (t.size() < 2 || t.back() != '\'') return false;
  t = t.substr(1, t.size() - 2);
  out.clear();
  for (size_t k = 0; k < t.size(); ++k) {
    out += t[k];
    if (t[k] == '\'' && k + 1 < t.size() && t[k + 1] == '\'') ++k;
  }
  return true;
}

// True when toks[k] is MAX written as a type length: "(" MAX ")".
static bool isMaxLength(const std::vector<Token>& toks, size_t k) {
  if (!isWord(toks[k], "MAX")) return false;
  // a and b walk outwards over blanks to the tokens around MAX. Both parentheses and a word before
  // them are required, so nvarchar( MAX ) matches while the function call MAX(x) does not.
  size_t a = k, b = k + 1;
  while (a > 0 && isSpace(toks[a - 1])) --a;
  while (b < toks.size() && isSpace(toks[b])) ++b;
  return a >= 2 && isPunct(toks[a - 1], '(') && b < toks.size() && isPunct(toks[b], ')') &&
         [&] {
           size_t w = a - 1;
           while (w > 0 && isSpace(toks[w - 1])) --w;
           return w > 0 && toks[w - 1].type == Token::Type::kWord;
         }();
}

std::string replaceMaxLengths(std::string_view sql) {
  auto toks = tokenize(sql);
  std::string out;
  for (size_t k = 0; k < toks.size(); ++k) out += isMaxLength(toks, k) ? std::string("-1") : toks[k].text;
  return out;
}

// Makes one pass over the tokens, appending to r.sql; a branch that consumes several tokens moves
// k to the last one it used. Expects a single statement without its closing semicolon, as
// splitBatch delivers it, because LIMIT is added at the very end.
Rewritten rewriteStatement(std::string_view tsql, const std::function<std::string(const std::string&)>& global) {
  Rewritten r;
  auto toks = tokenize(tsql);
  std::string limit;
  int depth = 0;
  // These point into toks, which must therefore not change during the loop.
  const Token* prevSig = nullptr;     // previous non-space token
  const Token* prevPrevSig = nullptr;
  auto nextSig = [&](size_t k) {
    while (k < toks.size() && isSpace(toks[k])) ++k;
    return k;
  };
  for (size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (isPunct(t, '(')) ++depth;
    if (isPunct(t, ')') && depth > 0) --depth;

    if (isMaxLength(toks, k)) {
      r.sql += "-1";
    } else if (t.type == Token::Type::kString && (t.text[0] == 'N' || t.text[0] == 'n')) {
      r.sql += t.text.substr(1);
    } else if (t.type == Token::Type::kGlobal) {
      // The callback's result goes into the SQL as it is, so a text value must arrive already
      // quoted.
      std::string v = global(upper(t.text.substr(2)));
      r.sql += v.empty() ? "NULL" : v;
    } else if (t.type == Token::Type::kWord && upper(t.text) == "TOP" && depth == 0 && limit.empty() && prevSig &&
               (isWord(*prevSig, "SELECT") ||
                ((isWord(*prevSig, "DISTINCT") || isWord(*prevSig, "ALL")) && prevPrevSig && isWord(*prevPrevSig, "SELECT")))) {
      // TOP n or TOP (n): dropped here, LIMIT n appended at the end.
      size_t a = nextSig(k + 1);
      // SELECT TOP 5 * FROM t loses "TOP 5" here and gains LIMIT 5 at the end. Only the first TOP
      // outside parentheses is moved; one in a subquery is copied unchanged.
      if (a < toks.size() && toks[a].type == Token::Type::kNumber) {
        limit = toks[a].text;
        k = a;
      } else if (a < toks.size() && isPunct(toks[a], '(')) {
        size_t b = nextSig(a + 1);
        size_t c = b < toks.size() ? nextSig(b + 1) : b;
        // The parentheses may hold one number or one parameter. An expression such as TOP (@n + 1)
        // does not match, and TOP is then copied as written.
        if (b < toks.size() && (toks[b].type == Token::Type::kNumber || toks[b].type == Token::Type::kParam) &&
            c < toks.size() && isPunct(toks[c], ')')) {
          limit = toks[b].text;
          k = c;
        } else {
          r.sql += t.text;
        }
      } else {
        r.sql += t.text;
      }
    } else if (t.type == Token::Type::kWord && upper(t.text) == "WITH" && k + 1 < toks.size()) {
      // Table hints: WITH (NOLOCK), WITH (NOLOCK, READUNCOMMITTED), ...
      size_t a = nextSig(k + 1);
      bool hint = false;
      size_t end = a;
      if (a < toks.size() && isPunct(toks[a], '(')) {
        size_t b = nextSig(a + 1);
        static const char* hints[] = {"NOLOCK", "READUNCOMMITTED", "ROWLOCK", "UPDLOCK", "HOLDLOCK", "READPAST",
                                      "TABLOCK", "NOWAIT", "READCOMMITTED", "PAGLOCK", "XLOCK", "INDEX", "FORCESEEK"};
        // The first word in the parentheses decides. A common table expression, WITH x AS (...),
        // has no parenthesis right after WITH and is kept.
        if (b < toks.size() && toks[b].type == Token::Type::kWord) {
          for (const char* h : hints)
            if (upper(toks[b].text) == h) hint = true;
        }
        if (hint) {
          int d = 0;
          // Counts nested parentheses, so WITH (INDEX(ix), NOLOCK) is dropped up to its outer ')'.
          // Without a closing one, end reaches toks.size() and WITH is kept.
          for (end = a; end < toks.size(); ++end) {
            if (isPunct(toks[end], '(')) ++d;
            if (isPunct(toks[end], ')') && --d == 0) break;
          }
        }
      }
      if (hint && end < toks.size()) {
        k = end;
        continue;  // depth: the hint's parentheses are balanced
      }
      r.sql += t.text;
    } else if (t.type == Token::Type::kWord || t.type == Token::Type::kQuoted) {
      // A dotted name: collect its parts (an empty part for "..").
      std::vector<std::string> parts{bareName(t)};
      // Runs parallel to parts, with null for an empty part. parts holds names without quotes for
      // comparing, while these tokens keep the quotes for output.
      std::vector<const Token*> partToks{&t};
      std::string original = t.text;
      size_t j = k + 1;
      while (j < toks.size() && isPunct(toks[j], '.')) {
        if (j + 1 < toks.size() && (toks[j + 1].type == Token::Type::kWord || toks[j + 1].type == Token::Type::kQuoted)) {
          parts.push_back(bareName(toks[j + 1]));
          partToks.push_back(&toks[j + 1]);
          original += "." + toks[j + 1].text;
          j += 2;
        } else if (j + 1 < toks.size() && isPunct(toks[j + 1], '.')) {
          parts.push_back("");
          partToks.push_back(nullptr);
          original += ".";
          // Leaves j on the second dot, which then introduces the next part: db..T gives db, an
          // empty part and T.
          j += 1;
        } else if (j + 1 < toks.size() && isPunct(toks[j + 1], '*')) {
          break;  // alias.* stays as written
        } else {
          break;
        }
      }
      size_t drop = 0;
      if (parts.size() >= 3) {
        // server.db.schema.object or db.schema.object or db..object
        drop = parts.size() - 1;
        if (parts.size() == 3 && !parts[1].empty() && lower(parts[0]) == "dbo") drop = 1;  // dbo.T.column
      } else if (parts.size() == 2 && lower(parts[0]) == "dbo") {
        drop = 1;
      }
      // Keywords and other single words have drop 0 and are copied here, as is a name whose kept
      // part is empty and has no token.
      if (drop == 0 || partToks[drop] == nullptr) {
        r.sql += original;
      } else {
        std::string out;
        for (size_t p = drop; p < parts.size(); ++p) {
          if (p > drop) out += ".";
          out += partToks[p] ? partToks[p]->text : "";
        }
        // When a table occurs more than once, the last spelling replaces the earlier ones.
        r.names[lower(parts[drop])] = original;
        r.sql += out;
      }
      // The continue below skips the shared update at the end of the loop, so it is done here. The
      // TOP test depends on it to see SELECT.
      prevPrevSig = prevSig;
      prevSig = &t;
      k = j - 1;
      continue;
    } else {
      r.sql += t.text;
    }
    if (!isSpace(t)) {
      prevPrevSig = prevSig;
      prevSig = &t;
    }
  }
  if (!limit.empty()) r.sql += " LIMIT " + limit;
  return r;
}

}  // namespace devdb
