// The fast loop over plain text and tags against the general steps of the
// HTML scan: on tag soups made of the pieces that matter to the scan (tag
// openers, quotes, '=', '>', element names whose bodies are followed,
// comments, control characters, text running out mid-tag), both must end in
// the same context with the same output and error.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/tmpl/context.h"

namespace tmpl::detail {
namespace {

struct Outcome {
  bool ok;
  Ctx ctx;
  bool changed;
  std::string out, err;
};

template <class Scan>
Outcome run(Scan scan, Ctx start, const std::string& text) {
  Outcome o{false, start, false, {}, {}};
  o.ok = scan(o.ctx, text, o.out, o.changed, o.err);
  if (!o.changed) o.out.clear();
  return o;
}

void expectSame(const Outcome& a, const Outcome& b, const std::string& text) {
  ASSERT_EQ(a.ok, b.ok) << text;
  ASSERT_EQ(a.err, b.err) << text;
  if (!a.ok) return;
  ASSERT_TRUE(a.ctx == b.ctx) << text << "\nfast: " << describe(a.ctx) << "\nsteps: " << describe(b.ctx);
  ASSERT_EQ(a.changed, b.changed) << text;
  ASSERT_EQ(a.out, b.out) << text;
}

std::string soup(std::mt19937& rng) {
  static const char* const pieces[] = {
      "<", "</", ">", "/", "/>", "=", " = ", "\"", "'", " ", "  ", "\n", "\t", "\f", "\r", "\x01", "\x0b",
      "a", "div", "span", "svg", "path", "x", "é", "ก", "on", "onclick", "href", "src", "style", "type",
      "srcdoc", "data-url", "class", "script", "SCRIPT", "style", "title", "textarea", "scripts", "<script",
      "<style", "<title>", "<textarea>", "</script>", "</style>", "</title>", "</textarea>", "<!--", "-->",
      "<!-->", "<!", "?", "#", "{", "}", "text/javascript", "json", "\"text/plain\"", "<a href=\"", "<img src=",
      "<b class='", "<p>", "</p>", "<br/>", "<div id=x>", "alert(1)", "url(", ";", "0123456789abcdef",
  };
  constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
  std::string s;
  int n = static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) s += pieces[rng() % kPieces];
  // Now and then a long run, so that searches go past sixteen bytes.
  if (rng() % 4 == 0) s.insert(rng() % (s.size() + 1), std::string(rng() % 40, "x \"='<>"[rng() % 7]));
  return s;
}

TEST(HtmlScan, FastLoopAgreesWithTheGeneralSteps) {
  std::vector<Ctx> starts(6);
  starts[1].st = St::kTag;
  starts[2].st = St::kAttr;
  starts[2].delim = Delim::kDq;
  starts[2].attr = AttrKind::kPlain;
  starts[3].st = St::kJs;
  starts[3].elem = Elem::kScript;
  starts[4].st = St::kRCData;
  starts[4].elem = Elem::kTitle;
  starts[5].st = St::kHtmlCmt;
  std::mt19937 rng(16);
  for (int i = 0; i < 40000; ++i) {
    Ctx start = starts[static_cast<size_t>(i) % starts.size()];
    std::string text = soup(rng);
    Outcome fast = run(scanText, start, text), steps = run(scanTextStepwise, start, text);
    expectSame(fast, steps, text);
    if (!fast.ok || fast.ctx.st == St::kError) continue;
    // The next text carries on from where this one ended, as after an action.
    std::string next = soup(rng);
    expectSame(run(scanText, fast.ctx, next), run(scanTextStepwise, fast.ctx, next), text + "{{.}}" + next);
  }
}

TEST(HtmlScan, PlainPagesEndWhereExpected) {
  struct Case {
    const char* text;
    St st;
  };
  const Case cases[] = {
      {"<p class=\"a\">text</p>", St::kText},
      {"<a href=\"/x\" title='>'>", St::kText},
      {"<a href=\"/x\" title=", St::kBeforeValue},
      {"<a href=\"", St::kUrl},
      {"<div data-x=\"a>b\" ", St::kTag},
      {"<svg viewBox=\"0 0 24 24\"><path d=\"M4 20V10\"/></svg><script>", St::kJs},
      {"<title>", St::kRCData},
      {"<p>a <!-- b", St::kHtmlCmt},
      {"<a\x01b href=\"x\">", St::kText},
      {"<abcdefghijklmnopqrstuvwxyz0123456789 id=\"x\">y", St::kText},
  };
  for (const Case& c : cases) {
    Outcome o = run(scanText, Ctx{}, c.text);
    ASSERT_TRUE(o.ok) << c.text << ": " << o.err;
    EXPECT_EQ(static_cast<int>(o.ctx.st), static_cast<int>(c.st)) << c.text << ": " << describe(o.ctx);
  }
}

}  // namespace
}  // namespace tmpl::detail
