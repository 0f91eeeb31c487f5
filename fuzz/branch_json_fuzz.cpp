// The branch list JSON on arbitrary field bytes. The output is read back by
// a strict JSON reader written here (RFC 8259, independent of the encoder):
// it must parse, hold exactly the branches and members given, in order, and
// each string must decode to its field with every byte of invalid UTF-8
// replaced by U+FFFD. The raw text must be valid UTF-8 without control
// bytes, "<", ">", "&", U+2028 or U+2029, so it is safe inside a page.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "branches/branch_json.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

// Length of a valid UTF-8 sequence at s[i] (0 when invalid); cp gets its value.
size_t utf8At(std::string_view s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(s[k]); };
  uint32_t c = b(i);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What a field must read back as: invalid bytes become U+FFFD one by one.
std::string expectedText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = utf8At(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The raw text: valid UTF-8 and nothing a page or a script could trip on.
void checkRaw(std::string_view json) {
  for (size_t i = 0; i < json.size();) {
    uint32_t cp;
    size_t n = utf8At(json, i, cp);
    if (n == 0) fail();
    if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) fail();
    i += n;
  }
}

// A strict reader for the shape the encoder promises: an array of objects
// of string members, or null.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool atEnd() const { return i_ == s_.size(); }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool takeWord(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return std::nullopt;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto u = hex4();
          if (!u) return std::nullopt;
          uint32_t cp = *u;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!takeWord("\\u")) return std::nullopt;
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
  }

  std::string_view s_;
  size_t i_ = 0;
};

const char* const kMembers[] = {"PR_CODE", "BR_NAME", "ADDRESS", "MOBILE", "GPS_N", "GPS_E"};

template <class B>
auto& field(B& b, int m) {
  decltype(&b.PR_CODE) f[] = {&b.PR_CODE, &b.BR_NAME, &b.ADDRESS, &b.MOBILE, &b.GPS_N, &b.GPS_E};
  return *f[m];
}

void checkList(const std::vector<branches::Branch>& list, const std::string& json) {
  checkRaw(json);
  Reader r(json);
  if (list.empty()) {
    if (json != "null") fail();
    return;
  }
  if (!r.take('[')) fail();
  for (size_t k = 0; k < list.size(); ++k) {
    if (k && !r.take(',')) fail();
    if (!r.take('{')) fail();
    for (int m = 0; m < 6; ++m) {
      if (m && !r.take(',')) fail();
      auto name = r.string();
      if (!name || *name != kMembers[m] || !r.take(':')) fail();
      auto value = r.string();
      if (!value || *value != expectedText(field(list[k], m))) fail();
    }
    if (!r.take('}')) fail();
  }
  if (!r.take(']') || !r.atEnd()) fail();
}

}  // namespace

// Input: a list of fields, each a length byte and that many bytes, filled
// into branches six at a time (a short last branch keeps empty fields).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // One string alone first, the way every member is written.
  std::string one;
  branches::appendJsonString(one, in);
  checkRaw(one);
  Reader r(one);
  auto back = r.string();
  if (!back || !r.atEnd() || *back != expectedText(in)) fail();

  std::vector<branches::Branch> list;
  int m = 0;
  size_t i = 0;
  while (i < in.size() && list.size() < 64) {
    size_t n = static_cast<unsigned char>(in[i++]);
    std::string_view bytes = in.substr(i, n);
    i += bytes.size();
    if (m == 0) list.emplace_back();
    field(list.back(), m) = std::string(bytes);
    m = (m + 1) % 6;
  }
  checkList(list, branches::encodeBranches(list));
  return 0;
}
