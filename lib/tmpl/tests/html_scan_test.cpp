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
  Context ctx;
  bool changed;
  std::string out, err;
};

template <class Scan>
Outcome run(Scan scan, Context start, const std::string& text) {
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
  std::vector<Context> starts(6);
  starts[1].state = HtmlState::kTag;
  starts[2].state = HtmlState::kAttrValue;
  starts[2].delimiter = Delimiter::kDoubleQuoted;
  starts[2].attr = AttrKind::kPlain;
  starts[3].state = HtmlState::kJs;
  starts[3].element = Element::kScript;
  starts[4].state = HtmlState::kRCData;
  starts[4].element = Element::kTitle;
  starts[5].state = HtmlState::kHtmlComment;
  std::mt19937 rng(16);
  for (int i = 0; i < 40000; ++i) {
    Context start = starts[static_cast<size_t>(i) % starts.size()];
    std::string text = soup(rng);
    Outcome fast = run(scanText, start, text), steps = run(scanTextStepwise, start, text);
    expectSame(fast, steps, text);
    if (!fast.ok || fast.ctx.state == HtmlState::kError) continue;
    // The next text carries on from where this one ended, as after an action.
    std::string next = soup(rng);
    expectSame(run(scanText, fast.ctx, next), run(scanTextStepwise, fast.ctx, next), text + "{{.}}" + next);
  }
}

TEST(HtmlScan, PlainPagesEndWhereExpected) {
  struct Case {
    const char* text;
    HtmlState state;
  };
  const Case cases[] = {
      {"<p class=\"a\">text</p>", HtmlState::kText},
      {"<a href=\"/x\" title='>'>", HtmlState::kText},
      {"<a href=\"/x\" title=", HtmlState::kBeforeValue},
      {"<a href=\"", HtmlState::kUrl},
      {"<div data-x=\"a>b\" ", HtmlState::kTag},
      {"<svg viewBox=\"0 0 24 24\"><path d=\"M4 20V10\"/></svg><script>", HtmlState::kJs},
      {"<title>", HtmlState::kRCData},
      {"<p>a <!-- b", HtmlState::kHtmlComment},
      {"<a\x01b href=\"x\">", HtmlState::kText},
      {"<abcdefghijklmnopqrstuvwxyz0123456789 id=\"x\">y", HtmlState::kText},
  };
  for (const Case& c : cases) {
    Outcome o = run(scanText, Context{}, c.text);
    ASSERT_TRUE(o.ok) << c.text << ": " << o.err;
    EXPECT_EQ(static_cast<int>(o.ctx.state), static_cast<int>(c.state)) << c.text << ": " << describe(o.ctx);
  }
}

}  // namespace
}  // namespace tmpl::detail
