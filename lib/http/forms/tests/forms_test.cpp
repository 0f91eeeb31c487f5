/*
 * Checks form reading at two levels: whole requests through parseForm and parseFormFields, and the
 * multipart and media type parsers on raw text. TestRequest and part build the inputs, and pairsOf
 * turns the result into a list so that order and duplicates are compared too. Multipart inputs use
 * the boundary XyZ throughout, which must stay the same in kMultipart, in part and in the literal
 * bodies.
 */
#include "lib/http/forms/forms.h"

#include <gtest/gtest.h>

#include <memory>

namespace http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A plain list of pairs, so a comparison also covers the order and repeated names.
Pairs pairsOf(const Values& v) { return Pairs(v.begin(), v.end()); }

// A request as the server would hand it over, with its body in memory.
struct TestRequest {
  // request.body points at this member, so a TestRequest must stay where it was built; a copy's
  // request would still point into the original.
  StringBody body;
  Request request;
  TestRequest(std::string method, std::string query, std::string contentType, std::string data)
      : body(data) {
    request.method = std::move(method);
    request.rawQuery = std::move(query);
    // An empty contentType means no header at all, not a header with an empty value.
    if (!contentType.empty()) request.header.add("Content-Type", std::move(contentType));
    // The honest length; a test that wants another one overwrites it afterwards.
    request.contentLength = static_cast<int64_t>(data.size());
    request.body = &body;
  }
};

constexpr const char* kUrlencoded = "application/x-www-form-urlencoded";
constexpr const char* kMultipart = "multipart/form-data; boundary=XyZ";

// One part from its delimiter to the CRLF after its content. That CRLF belongs to the next
// delimiter and not to the content, so parts can be joined directly, but the result still needs a
// closing "--XyZ--".
std::string part(std::string_view disposition, std::string_view content) {
  return "--XyZ\r\nContent-Disposition: " + std::string(disposition) + "\r\n\r\n" + std::string(content) + "\r\n";
}

TEST(ParseForm, Table) {
  struct Case {
    const char* what;
    std::string method, query, type, body;
    Pairs want;
  };
  // The second content holds a CRLF of its own, which must survive because no delimiter follows
  // it.
  const std::string multi = part("form-data; name=\"USER\"", "m") + part("form-data; name=\"PASS\"", "p\r\nq") + "--XyZ--\r\n";
  // Rows that give body and query the same name pin the order: the body comes first when
  // URL-encoded, the query first when multipart. Rows with an unread body show which methods and
  // types leave it alone. In "bad pairs skipped", %zz is no valid escape and a pair with ";" is
  // refused, so just a and e remain.
  const Case cases[] = {
      {"urlencoded body", "POST", "", kUrlencoded, "USER=a+b&PASS=%40x", {{"USER", "a b"}, {"PASS", "@x"}}},
      {"body before query", "POST", "USER=q&z=1", kUrlencoded, "USER=b", {{"USER", "b"}, {"USER", "q"}, {"z", "1"}}},
      {"query only, empty body", "POST", "USER=u&PASS=p", kUrlencoded, "", {{"USER", "u"}, {"PASS", "p"}}},
      {"query only, no type", "POST", "USER=u", "", "USER=b", {{"USER", "u"}}},
      {"other type", "POST", "", "text/plain", "USER=b", {}},
      {"type with parameters and case", "POST", "", "Application/X-WWW-Form-URLEncoded ; charset=UTF-8", "a=1", {{"a", "1"}}},
      {"GET body not read", "GET", "a=q", kUrlencoded, "a=b", {{"a", "q"}}},
      {"DELETE body not read", "DELETE", "", kUrlencoded, "a=b", {}},
      {"PUT", "PUT", "", kUrlencoded, "a=b", {{"a", "b"}}},
      {"PATCH", "PATCH", "", kUrlencoded, "a=b", {{"a", "b"}}},
      {"method is case-sensitive", "post", "", kUrlencoded, "a=b", {}},
      {"bad pairs skipped", "POST", "", kUrlencoded, "a=1&b=%zz&c=3;d&e=5", {{"a", "1"}, {"e", "5"}}},
      {"bad query pair skipped", "POST", "x=%&y=2", kUrlencoded, "a=1", {{"a", "1"}, {"y", "2"}}},
      {"multipart: query first", "POST", "USER=q", kMultipart, multi, {{"USER", "q"}, {"USER", "m"}, {"PASS", "p\r\nq"}}},
      {"multipart without boundary", "POST", "a=1", "multipart/form-data", multi, {{"a", "1"}}},
      {"multipart on GET", "GET", "", kMultipart, multi, {}},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh request, since the body can be read just once and parseForm keeps its
    // result.
    TestRequest t(c.method, c.query, c.type, c.body);
    EXPECT_EQ(pairsOf(parseForm(t.request)), c.want) << c.what;
  }
}

TEST(ParseForm, UrlencodedBodyOverTheLimitGivesNothing) {
  // "a=" takes 2 bytes, so the body is exactly at the limit and must still be read.
  std::string fits = "a=" + std::string(kMaxFormBodyBytes - 2, 'x');
  TestRequest ok("POST", "q=1", kUrlencoded, fits);
  Values v = parseForm(ok.request);
  EXPECT_EQ(v.get("a").size(), kMaxFormBodyBytes - 2);
  EXPECT_EQ(v.get("q"), "1");

  // One byte more: the body adds nothing, with the length announced or not.
  for (int64_t announced : {int64_t(fits.size() + 1), int64_t(-1)}) {
    // The two lengths reach different checks: the announced one is refused before reading, while
    // -1 passes that test and is caught by the size of the data read.
    TestRequest big("POST", "q=1", kUrlencoded, fits + "y");
    big.request.contentLength = announced;
    EXPECT_EQ(pairsOf(parseForm(big.request)), (Pairs{{"q", "1"}})) << announced;
  }
}

TEST(ParseForm, MultipartOverTheLimitKeepsThePartsBeforeIt) {
  // The content of "big" alone fills the limit, so its closing delimiter lies past the cut and the
  // part is dropped, while "a" ended long before.
  std::string body = part("form-data; name=\"a\"", "1") + part("form-data; name=\"big\"", std::string(kMaxFormBodyBytes, 'x')) +
                     "--XyZ--\r\n";
  TestRequest t("POST", "", kMultipart, body);
  EXPECT_EQ(pairsOf(parseForm(t.request)), (Pairs{{"a", "1"}}));
}

// Only the fields asked for are kept, with the same precedence as every
// field: a form of a million tiny pairs costs no more than those.
TEST(ParseForm, FieldsAskedFor) {
  std::string many;
  // 200000 pairs of 3 bytes make 600000 bytes, well under the body limit, so the names decide what
  // is kept here and not the size.
  for (int i = 0; i < 200000; ++i) many += "a=&";
  TestRequest url("POST", "USER=q&PASS=q&x=1", kUrlencoded, many + "USER=b%C3%A9&x=2&PASS=p&USER=second");
  // Both USER values of the body are kept in their order, then the query's; a and x are left out.
  EXPECT_EQ(pairsOf(parseFormFields(url.request, {"USER", "PASS"})),
            (Pairs{{"USER", "bé"}, {"PASS", "p"}, {"USER", "second"}, {"USER", "q"}, {"PASS", "q"}}));
  TestRequest multi("POST", "USER=q", kMultipart,
                    part("form-data; name=\"a\"", "1") + part("form-data; name=\"PASS\"", "p") + "--XyZ--\r\n");
  EXPECT_EQ(pairsOf(parseFormFields(multi.request, {"USER", "PASS"})), (Pairs{{"USER", "q"}, {"PASS", "p"}}));
  TestRequest get("GET", "USER=g&z=1", "", "");
  EXPECT_EQ(pairsOf(parseFormFields(get.request, {"USER", "PASS"})), (Pairs{{"USER", "g"}}));
}

TEST(ParseForm, SecondCallSeesTheSameValues) {
  TestRequest t("POST", "", kUrlencoded, "a=1");
  // This call reads the body and stores the result that the next one gets.
  EXPECT_EQ(parseForm(t.request).get("a"), "1");
  EXPECT_EQ(parseForm(t.request).get("a"), "1");  // the body is already consumed
}

TEST(Multipart, Table) {
  struct Case {
    const char* what;
    std::string body;
    Pairs want;
    bool ok;
  };
  const std::string end = "--XyZ--\r\n";
  // Rows with ok false may still want pairs: in "missing close" and "unterminated header block"
  // the finished part a stays and the broken one adds nothing. In the look-alike row, "--XyZy"
  // fails on the y, and "--XyZ ok" fails because after the blank comes no CRLF, so both stay
  // content. In the bare LF row the body does start with "--XyZ", but a lone LF does not end a
  // delimiter.
  const Case cases[] = {
      {"two parts", part("form-data; name=a", "1") + part("form-data; name=\"b\"", "") + end, {{"a", "1"}, {"b", ""}}, true},
      {"preamble and epilogue", "ignored\r\n" + part("form-data; name=a", "1") + "--XyZ--\r\nepilogue", {{"a", "1"}}, true},
      {"file part ignored", part("form-data; name=f; filename=\"x.txt\"", "data") + part("form-data; name=a", "1") + end, {{"a", "1"}}, true},
      {"empty file name is a file too", part("form-data; name=f; filename=\"\"", "") + end, {}, true},
      {"part without name ignored", part("form-data", "x") + part("form-data; name=a", "1") + end, {{"a", "1"}}, true},
      {"other disposition ignored", part("attachment; name=a", "x") + end, {}, true},
      {"quoted name with escapes", part("form-data; name=\"a\\\"b\"", "1") + end, {{"a\"b", "1"}}, true},
      {"header names any case, extra headers",
       "--XyZ\r\ncontent-type: text/plain\r\nCONTENT-DISPOSITION: form-data; name=a\r\n\r\n1\r\n" + end, {{"a", "1"}}, true},
      {"no headers at all", "--XyZ\r\n\r\nx\r\n" + part("form-data; name=a", "1") + end, {{"a", "1"}}, true},
      {"boundary look-alike inside content", part("form-data; name=a", "x\r\n--XyZy\r\n--XyZ ok") + end, {{"a", "x\r\n--XyZy\r\n--XyZ ok"}}, true},
      {"blanks after delimiter", "--XyZ  \r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--", {{"a", "1"}}, true},
      {"missing close: last part dropped", part("form-data; name=a", "1") + "--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\n2", {{"a", "1"}}, false},
      {"unterminated header block", part("form-data; name=a", "1") + "--XyZ\r\nContent-Disposition: form-data; name=b", {{"a", "1"}}, false},
      {"no delimiter at all", "just text", {}, false},
      {"bare LF is not a line end", "--XyZ\nContent-Disposition: form-data; name=a\n\n1\n--XyZ--\n", {}, false},
      {"empty", "", {}, false},
  };
  for (const auto& c : cases) {
    Values v;
    bool ok = parseMultipartForm(c.body, "XyZ", v);
    // The pairs are compared whether or not parsing succeeded, since values found before a failure
    // are part of the contract.
    EXPECT_EQ(pairsOf(v), c.want) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

// maxBytes keeps its default, so a failure in these tests comes from the part count or the header
// size.
MultipartLimits limits(size_t parts, size_t headerBytes) {
  MultipartLimits l;
  l.maxParts = parts;
  l.maxHeaderBytes = headerBytes;
  return l;
}

TEST(Multipart, Limits) {
  std::string three = part("form-data; name=a", "1") + part("form-data; name=b", "2") + part("form-data; name=c", "3") + "--XyZ--\r\n";
  Values v;
  // Parts a and b are stored, then the third one meets the limit of 2 before its headers are read.
  EXPECT_FALSE(parseMultipartForm(three, "XyZ", v, limits(2, 16384)));
  EXPECT_EQ(pairsOf(v), (Pairs{{"a", "1"}, {"b", "2"}}));

  // The second header block is 147 bytes long: 107 for X-Pad, 2 for the CRLF and 38 for the
  // disposition. A limit of 64 refuses it and 200 lets it through, while the 38 bytes of the first
  // part fit both.
  std::string bigHeader = part("form-data; name=a", "1") + "--XyZ\r\nX-Pad: " + std::string(100, 'p') +
                          "\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n--XyZ--\r\n";
  Values h;
  EXPECT_FALSE(parseMultipartForm(bigHeader, "XyZ", h, limits(1000, 64)));
  EXPECT_EQ(pairsOf(h), (Pairs{{"a", "1"}}));
  Values h2;
  EXPECT_TRUE(parseMultipartForm(bigHeader, "XyZ", h2, limits(1000, 200)));
  EXPECT_EQ(h2.size(), 2u);

  Values bad;
  EXPECT_FALSE(parseMultipartForm(three, "", bad));
  // 71 is one byte over the longest boundary accepted.
  EXPECT_FALSE(parseMultipartForm(three, std::string(71, 'b'), bad));
}

TEST(MediaType, Parse) {
  // Covers trimming, lower-casing of type and parameter names, and a quoted value with a space and
  // an escaped quote.
  auto mt = parseMediaType(" Multipart/Form-Data; Boundary=\"a b\\\"c\"; charset=utf-8 ");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->type, "multipart/form-data");
  EXPECT_EQ(mt->params["boundary"], "a b\"c");
  EXPECT_EQ(mt->params["charset"], "utf-8");

  auto partial = parseMediaType("text/plain; a=1; =bad; b=2");
  ASSERT_TRUE(partial);
  // Just a is left: "=bad" has no name, so reading stops there and b is not reached.
  EXPECT_EQ(partial->params.size(), 1u);  // a malformed parameter ends the list

  // No slash, an empty half on either side of it, and a byte that no token may hold in either
  // half.
  for (const char* bad : {"", "text", "/plain", "text/", "te xt/plain", "text/pl@in"})
    EXPECT_FALSE(parseMediaType(bad)) << bad;
}

}  // namespace
}  // namespace http
