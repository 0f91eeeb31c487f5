/*
 * Builds client messages byte by byte and checks that the parsers read them back and refuse
 * damaged ones. The helpers lay out a LOGIN7 message, the ALL_HEADERS block and an NVARCHAR
 * parameter using the library's own little-endian appenders; the tests pass the results to the
 * parsers. Packet framing and the date conversions are checked directly, without a message.
 */
#include "tools/devdb/tds.h"

#include <gtest/gtest.h>

#include "tools/devdb/text.h"

namespace devdb {
namespace {

// A LOGIN7 message as a client builds it.
std::string login7(const std::string& user, const std::string& password, const std::string& db,
                   uint32_t version = 0x74000004) {
  std::string fixed, table, data;
  // Offsets count from the start of the message, so the full header size is needed up front: 36
  // fixed bytes, nine entries of 4, 6 for the client id and 16 for the rest make 94.
  const size_t headerSize = 94;
  auto field = [&](const std::string& utf8, bool scramble) {
    std::string u = utf8ToUtf16le(utf8);
    if (scramble)
      for (char& c : u) {
        // Swaps the two halves of each byte, then XORs with 0xA5: 's' (0x73) becomes 0x37, then
        // 0x92. The parser must undo the steps in reverse order.
        uint8_t b = static_cast<uint8_t>(c);
        c = static_cast<char>((((b << 4) & 0xF0) | (b >> 4)) ^ 0xA5);
      }
    // The offset is taken before the text is appended, and the length counts UTF-16 units, not
    // bytes.
    put16(table, static_cast<uint16_t>(headerSize + data.size()));
    put16(table, static_cast<uint16_t>(u.size() / 2));
    data += u;
  };
  // The entries have no tags, so their order alone tells the parser which is which. The sixth is a
  // slot Login7 has no field for.
  field("host", false);
  field(user, false);
  field(password, true);
  field("app", false);
  field("server", false);
  field("", false);
  field("lib", false);
  field("", false);
  field(db, false);
  table += std::string(6, '\0');       // client id
  table += std::string(4 * 4, '\0');   // SSPI, attach file, change password, long SSPI
  put32(fixed, static_cast<uint32_t>(headerSize + data.size()));
  put32(fixed, version);
  put32(fixed, 8192);
  // Three fields of 4 bytes are written; zeros fill the fixed part up to 36.
  fixed += std::string(36 - 12, '\0');
  return fixed + table + data;
}

std::string allHeaders() {
  std::string h;
  // The total of 22 includes its own 4 bytes. The single header takes 18: length 4, type 2,
  // transaction descriptor 8 and request count 4.
  put32(h, 22);
  put32(h, 18);
  put16(h, 2);
  put64(h, 0);
  put32(h, 1);
  return h;
}

void nvarcharParam(std::string& b, const std::string& name, const std::string& utf8, bool plp = false) {
  std::string n = utf8ToUtf16le(name), v = utf8ToUtf16le(utf8);
  put8(b, static_cast<uint8_t>(n.size() / 2));
  b += n;
  put8(b, 0);
  put8(b, 0xE7);
  // 0xFFFF announces a (MAX) value, sent as a total length, a chunk with its own length, and a
  // zero chunk length as the end. Otherwise the limit is 8000 bytes and a two-byte length precedes
  // the text.
  put16(b, plp ? 0xFFFF : 8000);
  b.append(reinterpret_cast<const char*>(kThaiCollation), 5);
  if (plp) {
    put64(b, v.size());
    put32(b, static_cast<uint32_t>(v.size()));
    b += v;
    put32(b, 0);
  } else {
    put16(b, static_cast<uint16_t>(v.size()));
    b += v;
  }
}

}  // namespace

TEST(Login7, ReadsNamesAndUnscramblesThePassword) {
  auto l = parseLogin7(login7("sa", "pässwörd ก", "CONFIG"));
  ASSERT_TRUE(l) << l.error().text;
  EXPECT_EQ(l->userName, "sa");
  EXPECT_EQ(l->password, "pässwörd ก");
  EXPECT_EQ(l->database, "CONFIG");
  EXPECT_EQ(l->appName, "app");
  EXPECT_EQ(l->tdsVersion, 0x74000004u);
  EXPECT_EQ(l->packetSize, 8192u);
}

TEST(Login7, RefusesTruncatedOrOutOfRangeMessages) {
  std::string good = login7("sa", "pw", "db");
  for (size_t n : {0ul, 10ul, 40ul, 93ul}) EXPECT_FALSE(parseLogin7(good.substr(0, n))) << n;
  std::string bad = good;
  // Entry two starts at byte 40, with its length at 42. Offset 127 plus 127 units would end at
  // byte 381 of a 138-byte message.
  bad[36 + 4] = '\x7F';  // user name offset far beyond the end
  bad[36 + 6] = '\x7F';
  EXPECT_FALSE(parseLogin7(bad));
}

TEST(Prelogin, ReadsTheClientsEncryptionChoice) {
  std::string p;
  // Each option is a token, a big-endian offset and a length. The table takes 11 bytes with its
  // 0xFF end mark, so version data starts at 11 and the encryption byte sits at 17.
  p += std::string("\x00\x00\x0B\x00\x06", 5);
  p += std::string("\x01\x00\x11\x00\x01", 5);
  p += '\xFF';
  p += std::string("\x09\x00\x00\x00\x00\x00", 6);
  p += '\x03';
  auto r = parsePrelogin(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->encryption, 3);
  EXPECT_FALSE(parsePrelogin(p.substr(0, 7)));              // option table cut
  EXPECT_FALSE(parsePrelogin(std::string("\x01\x00\x40\x00\x01\xFF", 6)));  // data outside
  auto reply = parsePrelogin(preloginReply());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->encryption, 2);  // ENCRYPT_NOT_SUP
}

TEST(Rpc, SpExecuteSqlByNumberWithNamedAndMaxParameters) {
  std::string b = allHeaders();
  // 0xFFFF stands where a name length would be and says that a procedure number follows; the last
  // zero is the option flags.
  put16(b, 0xFFFF);
  put16(b, 10);
  put16(b, 0);
  nvarcharParam(b, "", "SELECT @p1, @p2", true);
  nvarcharParam(b, "", "@p1 int, @p2 nvarchar(4000)");
  put8(b, 3);
  b += utf8ToUtf16le("@p1");
  put8(b, 0);
  // The type byte, then the declared size and the actual size, both 4.
  b += std::string("\x26\x04\x04", 3);
  put32(b, static_cast<uint32_t>(-7));
  nvarcharParam(b, "@p2", "ขอนแก่น");
  auto calls = parseRpc(b);
  ASSERT_TRUE(calls) << calls.error().text;
  ASSERT_EQ(calls->size(), 1u);
  const auto& c = (*calls)[0];
  EXPECT_EQ(c.procId, 10);
  ASSERT_EQ(c.params.size(), 4u);
  EXPECT_EQ(c.params[0].value.s, "SELECT @p1, @p2");
  EXPECT_EQ(c.params[2].name, "@p1");
  EXPECT_EQ(c.params[2].value.type, Value::Type::kInt);
  EXPECT_EQ(c.params[2].value.i, -7);
  EXPECT_EQ(c.params[3].value.s, "ขอนแก่น");

  // Every truncation of the message is refused, never read past.
  for (size_t n = allHeaders().size(); n < b.size(); ++n) {
    auto t = parseRpc(b.substr(0, n));
    // A cut between two parameters can leave a shorter but well-formed call, so success is allowed
    // as long as the fourth parameter is absent.
    if (t) EXPECT_LT(t->at(0).params.size(), 4u) << n;
  }
}

TEST(Frame, SplitsIntoPacketsWithEomOnTheLast) {
  std::string payload(10000, 'x');
  std::string f = framePackets(kReply, payload, 4096, 51);
  // Each packet carries 4096 - 8 = 4088 payload bytes, so 10000 splits into 4088, 4088 and 1824,
  // with three headers. The last packet is 1832 bytes long.
  ASSERT_EQ(f.size(), payload.size() + 3 * kHeaderSize);
  EXPECT_EQ(static_cast<uint8_t>(f[1]), 0);
  EXPECT_EQ((static_cast<uint8_t>(f[2]) << 8) | static_cast<uint8_t>(f[3]), 4096);
  EXPECT_EQ(static_cast<uint8_t>(f[5]), 51);
  size_t last = 2 * 4096;
  EXPECT_EQ(static_cast<uint8_t>(f[last + 1]), kStatusEom);
  EXPECT_EQ((static_cast<uint8_t>(f[last + 2]) << 8) | static_cast<uint8_t>(f[last + 3]), 10000 - 2 * 4088 + 8);
}

TEST(Dates, DaysRoundTrip) {
  EXPECT_EQ(daysFromCivil(1, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(1900, 1, 1), 693595);
  // The range runs from day 0 to 3652058, which is 9999-12-31.
  for (int64_t d : {0L, 693595L, 738000L, 3652058L}) {
    int64_t y;
    unsigned m, dd;
    civilFromDays(d, y, m, dd);
    EXPECT_EQ(daysFromCivil(y, m, dd), d);
  }
}

}  // namespace devdb
