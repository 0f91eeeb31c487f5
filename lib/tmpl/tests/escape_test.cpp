// Contextual escaping: hostile values in every place a value can land, each
// with the exact bytes expected; typed values in script; the places that must
// be refused before any output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/tmpl/template.h"

namespace {

// Renders small templates through the public template interface and compares the result byte for
// byte with literal expectations. The run helper folds parsing and rendering into one string, so a
// refusal or failure becomes text beginning with "ERR " and table rows can compare strings alone.
// One test crosses a list of hostile strings with a table of contexts, pairing them by index, and
// the next ones cover typed values, escaper functions and context tracking through a document. The
// last two call the set directly: one counts the writes a refused template makes, the other calls
// one definition from three contexts.
struct UserInfo {
  std::string UserID, UserName, FullName;
};
// These names reach the expected text: a record placed in script is written as an object keyed by
// field name, so renaming a field changes the first row of the typed values test.
TMPL_RECORD(UserInfo, UserID, UserName, FullName)

std::string run(const std::string& text, const tmpl::Value& data) {
  // The text is parsed under the name t.html, the name that appears in error positions and that
  // render is asked for below.
  auto set = tmpl::parseStrings({{"t.html", text}});
  if (!set) return "ERR " + set.error().text;
  // Receives what was written before a failure, so that an error in the middle of a page can be
  // told from one raised before output began.
  std::string partial;
  auto out = set->render("t.html", data, &partial);
  // The AFTER part appears only when something was written first, so an error string without it
  // also shows that the output was still empty.
  if (!out) return "ERR " + out.error().text + (partial.empty() ? "" : " AFTER " + partial);
  return *out;
}

// The hostile values, in the order of every row's expectations below.
const std::vector<std::string>& hostile() {
  // The order is fixed by the expectation rows, so a value added or moved here needs the same
  // change in each row. The U+2028 literal is split in two because a hex escape takes in following
  // hex digits and would swallow the b. The value with a zero byte is built with its length, since
  // a plain C string would end after the a.
  static const std::vector<std::string> v = {
      "<script>alert(1)</script>",
      "\"'",
      "javascript:alert(1)",
      "JaVaScRiPt:alert(1)",
      "x onerror=alert(1)",
      "a\xE2\x80\xA8" "b",  // U+2028
      std::string("a\0b", 3),
      "</script>",
      "expression(alert(1))",
      "a+b&c=d",
  };
  return v;
}

struct Row {
  const char* tmpl;
  std::vector<const char*> want;  // one per hostile value
};

// Runs each hostile value through each context, so the same text can be followed from one place to
// the next and the differences between the escapers show up side by side.
TEST(Escape, HostileValuesInEveryContext) {
  // The javascript: value shows why place matters. At the start of a URL it is replaced by
  // #ZgotmplZ, whatever its letter case; after /x/ its colon is kept, because a scheme can no
  // longer begin there; after ?q= or # the colon becomes %3A. Unquoted attributes also encode
  // space and =, which would otherwise end the value or look like a new attribute. In script a
  // bare value brings its own quotes while one inside quotes does not, and in an event handler the
  // script escaping is followed by HTML escaping.
  const std::vector<Row> rows = {
      {"<p>{{.}}</p>",
       {"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>",
        "<p>&#34;&#39;</p>",
        "<p>javascript:alert(1)</p>",
        "<p>JaVaScRiPt:alert(1)</p>",
        "<p>x onerror=alert(1)</p>",
        "<p>a\xE2\x80\xA8" "b</p>",
        "<p>a\xEF\xBF\xBD" "b</p>",
        "<p>&lt;/script&gt;</p>",
        "<p>expression(alert(1))</p>",
        "<p>a&#43;b&amp;c=d</p>"}},
      {"<p title=\"{{.}}\">",
       {"<p title=\"&lt;script&gt;alert(1)&lt;/script&gt;\">",
        "<p title=\"&#34;&#39;\">",
        "<p title=\"javascript:alert(1)\">",
        "<p title=\"JaVaScRiPt:alert(1)\">",
        "<p title=\"x onerror=alert(1)\">",
        "<p title=\"a\xE2\x80\xA8" "b\">",
        "<p title=\"a\xEF\xBF\xBD" "b\">",
        "<p title=\"&lt;/script&gt;\">",
        "<p title=\"expression(alert(1))\">",
        "<p title=\"a&#43;b&amp;c=d\">"}},
      {"<p title='{{.}}'>",
       {"<p title='&lt;script&gt;alert(1)&lt;/script&gt;'>",
        "<p title='&#34;&#39;'>",
        "<p title='javascript:alert(1)'>",
        "<p title='JaVaScRiPt:alert(1)'>",
        "<p title='x onerror=alert(1)'>",
        "<p title='a\xE2\x80\xA8" "b'>",
        "<p title='a\xEF\xBF\xBD" "b'>",
        "<p title='&lt;/script&gt;'>",
        "<p title='expression(alert(1))'>",
        "<p title='a&#43;b&amp;c=d'>"}},
      {"<p title={{.}}>",
       {"<p title=&lt;script&gt;alert(1)&lt;/script&gt;>",
        "<p title=&#34;&#39;>",
        "<p title=javascript:alert(1)>",
        "<p title=JaVaScRiPt:alert(1)>",
        "<p title=x&#32;onerror&#61;alert(1)>",
        "<p title=a\xE2\x80\xA8" "b>",
        "<p title=a\xEF\xBF\xBD" "b>",
        "<p title=&lt;/script&gt;>",
        "<p title=expression(alert(1))>",
        "<p title=a&#43;b&amp;c&#61;d>"}},
      {"<a href=\"{{.}}\">",
       {"<a href=\"%3Cscript%3Ealert%281%29%3C/script%3E\">",
        "<a href=\"%22%27\">",
        "<a href=\"#ZgotmplZ\">",
        "<a href=\"#ZgotmplZ\">",
        "<a href=\"x%20onerror=alert%281%29\">",
        "<a href=\"a%E2%80%A8b\">",
        "<a href=\"a%00b\">",
        "<a href=\"%3C/script%3E\">",
        "<a href=\"expression%28alert%281%29%29\">",
        "<a href=\"a&#43;b&amp;c=d\">"}},
      {"<a href=\"/x?q={{.}}\">",
       {"<a href=\"/x?q=%3Cscript%3Ealert%281%29%3C%2Fscript%3E\">",
        "<a href=\"/x?q=%22%27\">",
        "<a href=\"/x?q=javascript%3Aalert%281%29\">",
        "<a href=\"/x?q=JaVaScRiPt%3Aalert%281%29\">",
        "<a href=\"/x?q=x%20onerror%3Dalert%281%29\">",
        "<a href=\"/x?q=a%E2%80%A8b\">",
        "<a href=\"/x?q=a%00b\">",
        "<a href=\"/x?q=%3C%2Fscript%3E\">",
        "<a href=\"/x?q=expression%28alert%281%29%29\">",
        "<a href=\"/x?q=a%2Bb%26c%3Dd\">"}},
      {"<a href='/x/{{.}}#{{.}}'>",
       {"<a href='/x/%3Cscript%3Ealert%281%29%3C/script%3E#%3Cscript%3Ealert%281%29%3C%2Fscript%3E'>",
        "<a href='/x/%22%27#%22%27'>",
        "<a href='/x/javascript:alert%281%29#javascript%3Aalert%281%29'>",
        "<a href='/x/JaVaScRiPt:alert%281%29#JaVaScRiPt%3Aalert%281%29'>",
        "<a href='/x/x%20onerror=alert%281%29#x%20onerror%3Dalert%281%29'>",
        "<a href='/x/a%E2%80%A8b#a%E2%80%A8b'>",
        "<a href='/x/a%00b#a%00b'>",
        "<a href='/x/%3C/script%3E#%3C%2Fscript%3E'>",
        "<a href='/x/expression%28alert%281%29%29#expression%28alert%281%29%29'>",
        "<a href='/x/a&#43;b&amp;c=d#a%2Bb%26c%3Dd'>"}},
      {"<img src={{.}}>",
       {"<img src=%3Cscript%3Ealert%281%29%3C/script%3E>",
        "<img src=%22%27>",
        "<img src=#ZgotmplZ>",
        "<img src=#ZgotmplZ>",
        "<img src=x%20onerror&#61;alert%281%29>",
        "<img src=a%E2%80%A8b>",
        "<img src=a%00b>",
        "<img src=%3C/script%3E>",
        "<img src=expression%28alert%281%29%29>",
        "<img src=a&#43;b&amp;c&#61;d>"}},
      {"<b onclick=\"f({{.}})\">",
       {"<b onclick=\"f( &#34;\\u003cscript\\u003ealert(1)\\u003c/script\\u003e&#34; )\">",
        "<b onclick=\"f( &#34;\\u0022\\u0027&#34; )\">",
        "<b onclick=\"f( &#34;javascript:alert(1)&#34; )\">",
        "<b onclick=\"f( &#34;JaVaScRiPt:alert(1)&#34; )\">",
        "<b onclick=\"f( &#34;x onerror=alert(1)&#34; )\">",
        "<b onclick=\"f( &#34;a\\u2028b&#34; )\">",
        "<b onclick=\"f( &#34;a\\u0000b&#34; )\">",
        "<b onclick=\"f( &#34;\\u003c/script\\u003e&#34; )\">",
        "<b onclick=\"f( &#34;expression(alert(1))&#34; )\">",
        "<b onclick=\"f( &#34;a&#43;b\\u0026c=d&#34; )\">"}},
      {"<script>var x = {{.}};</script>",
       {"<script>var x =  \"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\" ;</script>",
        "<script>var x =  \"\\u0022\\u0027\" ;</script>",
        "<script>var x =  \"javascript:alert(1)\" ;</script>",
        "<script>var x =  \"JaVaScRiPt:alert(1)\" ;</script>",
        "<script>var x =  \"x onerror=alert(1)\" ;</script>",
        "<script>var x =  \"a\\u2028b\" ;</script>",
        "<script>var x =  \"a\\u0000b\" ;</script>",
        "<script>var x =  \"\\u003c/script\\u003e\" ;</script>",
        "<script>var x =  \"expression(alert(1))\" ;</script>",
        "<script>var x =  \"a+b\\u0026c=d\" ;</script>"}},
      {"<script>var x = \"{{.}}\";</script>",
       {"<script>var x = \"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";</script>",
        "<script>var x = \"\\u0022\\u0027\";</script>",
        "<script>var x = \"javascript:alert(1)\";</script>",
        "<script>var x = \"JaVaScRiPt:alert(1)\";</script>",
        "<script>var x = \"x onerror=alert(1)\";</script>",
        "<script>var x = \"a\\u2028b\";</script>",
        "<script>var x = \"a\\u0000b\";</script>",
        "<script>var x = \"\\u003c/script\\u003e\";</script>",
        "<script>var x = \"expression(alert(1))\";</script>",
        "<script>var x = \"a+b\\u0026c=d\";</script>"}},
      {"<b onclick='f(\"{{.}}\")'>",
       {"<b onclick='f(\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\")'>",
        "<b onclick='f(\"\\u0022\\u0027\")'>",
        "<b onclick='f(\"javascript:alert(1)\")'>",
        "<b onclick='f(\"JaVaScRiPt:alert(1)\")'>",
        "<b onclick='f(\"x onerror=alert(1)\")'>",
        "<b onclick='f(\"a\\u2028b\")'>",
        "<b onclick='f(\"a\\u0000b\")'>",
        "<b onclick='f(\"\\u003c/script\\u003e\")'>",
        "<b onclick='f(\"expression(alert(1))\")'>",
        "<b onclick='f(\"a&#43;b\\u0026c=d\")'>"}},
      {"<p style=\"color: {{.}}\">",
       {"<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">",
        "<p style=\"color: ZgotmplZ\">"}},
      {"<style>p { color: {{.}} }</style>",
       {"<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>",
        "<style>p { color: ZgotmplZ }</style>"}},
      {"<style>p { font-family: \"{{.}}\" }</style>",
       {"<style>p { font-family: \"\\3c script\\3e alert\\28 1\\29 \\3c \\2f script\\3e \" }</style>",
        "<style>p { font-family: \"\\22 \\27 \" }</style>",
        "<style>p { font-family: \"javascript\\3a alert\\28 1\\29 \" }</style>",
        "<style>p { font-family: \"JaVaScRiPt\\3a alert\\28 1\\29 \" }</style>",
        "<style>p { font-family: \"x onerror\\3d alert\\28 1\\29 \" }</style>",
        "<style>p { font-family: \"a\xE2\x80\xA8" "b\" }</style>",
        "<style>p { font-family: \"a\\0 b\" }</style>",
        "<style>p { font-family: \"\\3c \\2f script\\3e \" }</style>",
        "<style>p { font-family: \"expression\\28 alert\\28 1\\29 \\29 \" }</style>",
        "<style>p { font-family: \"a\\2b b\\26 c\\3d d\" }</style>"}},
      {"<title>{{.}}</title>",
       {"<title>&lt;script&gt;alert(1)&lt;/script&gt;</title>",
        "<title>&#34;&#39;</title>",
        "<title>javascript:alert(1)</title>",
        "<title>JaVaScRiPt:alert(1)</title>",
        "<title>x onerror=alert(1)</title>",
        "<title>a\xE2\x80\xA8" "b</title>",
        "<title>a\xEF\xBF\xBD" "b</title>",
        "<title>&lt;/script&gt;</title>",
        "<title>expression(alert(1))</title>",
        "<title>a&#43;b&amp;c=d</title>"}},
      {"<p {{.}}>",
       {"<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>",
        "<p ZgotmplZ>"}},
  };
  for (const Row& r : rows) {
    // Must be an assertion that stops the test: the loop below indexes want by the position of the
    // hostile value, and a short row would be read past its end.
    ASSERT_EQ(r.want.size(), hostile().size()) << r.tmpl;
    for (size_t i = 0; i < hostile().size(); ++i) {
      // A mismatch is recorded and the loop goes on, so one run shows each failing pair. The index
      // is printed because the value itself may hold unprintable bytes.
      EXPECT_EQ(run(r.tmpl, tmpl::Value(hostile()[i])), r.want[i]) << r.tmpl << " with value #" << i;
    }
  }
}

// Values keep their type in script: numbers and booleans are written bare, strings quoted, lists
// as arrays, records and maps as objects, and a missing key as null. The rows also settle which
// script elements count as JavaScript: no type, text/javascript, module and an upper-case tag do,
// while text/template is escaped as HTML.
TEST(Escape, TypedValuesInScript) {
  tmpl::Map m;
  // The name needs its angle brackets escaped and the full name its double quotes, so the object
  // row shows that strings inside a record are escaped as well as quoted.
  m["User"] = tmpl::Value::from(UserInfo{"7", "<b>", "A \"B\""});
  // Bare values are written with a space on either side, which keeps them apart from the template
  // text around them. Without it, a negative number placed after a minus sign would read as a
  // decrement operator.
  m["Year"] = 2025;
  m["F"] = 0.5;
  m["B"] = false;
  // A closing script tag inside a list element would end the element in the browser, so escaping
  // has to reach nested strings and not just a value that is itself a string.
  m["L"] = tmpl::Value::from(std::vector<std::string>{"a", "</script>"});
  m["M"] = tmpl::Value::from(std::map<std::string, int>{{"k'", 1}});
  tmpl::Value data(std::move(m));
  // An empty want means the template must be refused. Two rows use it: a value in a line comment,
  // and a value after "return /", where the slash opens a regular expression. The row with b /
  // Year / 2 is the counterpart, since a slash after an operand is a division and the value is
  // allowed. In the button row the quotes around the name are written as entities, yet the value
  // is still treated as lying inside a script string and gets no quotes of its own.
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"<script>u = {{.User}};</script>",
       "<script>u =  {\"UserID\":\"7\",\"UserName\":\"\\u003cb\\u003e\",\"FullName\":\"A \\u0022B\\u0022\"} ;</script>"},
      {"<script>y={{.Year}}-{{.F}};b={{.B}};n={{.Missing}}</script>", "<script>y= 2025 - 0.5 ;b= false ;n= null </script>"},
      {"<script>l={{.L}};m={{.M}}</script>",
       "<script>l= [\"a\",\"\\u003c/script\\u003e\"] ;m= {\"k\\u0027\":1} </script>"},
      {"<script type=\"text/javascript\">y={{.Year}}</script>", "<script type=\"text/javascript\">y= 2025 </script>"},
      {"<script type=module>y={{.Year}}</script>", "<script type=module>y= 2025 </script>"},
      {"<SCRIPT>y={{.Year}}</SCRIPT>", "<SCRIPT>y= 2025 </SCRIPT>"},
      {"<script>s='{{.User.UserName}}'</script>", "<script>s='\\u003cb\\u003e'</script>"},
      {"<script>// {{\"x\"}}\n</script>", ""},
      {"<script type=\"text/template\"><p>{{.User.UserName}}</p></script>",
       "<script type=\"text/template\"><p>&lt;b&gt;</p></script>"},
      {"<script>a = b / {{.Year}} / 2; r = /x/.test(s); c = {{.Year}}</script>",
       "<script>a = b /  2025  / 2; r = /x/.test(s); c =  2025 </script>"},
      {"<script>if (x) return /{{.Year}}/</script>", ""},
      {"<button onclick=\"go({{.User.UserID}}, &#39;{{.User.UserName}}&#39;)\">",
       "<button onclick=\"go( &#34;7&#34; , &#39;\\u003cb\\u003e&#39;)\">"},
  };
  for (const auto& c : cases) {
    std::string got = run(c.tmpl, data);
    if (std::string(c.want).empty()) {
      // Searching backwards from position 0 can match only at the very start, so this tests for
      // the prefix. The message itself is left open here.
      EXPECT_EQ(got.rfind("ERR ", 0), 0u) << c.tmpl << " gave " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.tmpl;
    }
  }
}

// A template may name an escaper itself. Where that function suits the context its result is not
// escaped a second time; elsewhere the contextual escaping still runs on top.
TEST(Escape, EscaperFunctionsAppliedOnce) {
  // Holds a space, an ampersand and an angle bracket, characters that the HTML, URL and script
  // escapers treat differently, so a missing or doubled pass shows in the output.
  tmpl::Value v("a b&<");
  EXPECT_EQ(run("<p title=\"{{. | html}}\">{{. | html}}</p>", v),
            "<p title=\"a b&amp;&lt;\">a b&amp;&lt;</p>");
  // Escaping twice would turn the %20 into %2520, because the percent sign would be encoded again.
  EXPECT_EQ(run("<a href=\"/s?q={{. | urlquery}}\">", v), "<a href=\"/s?q=a%20b%26%3C\">");
  EXPECT_EQ(run("<script>s=\"{{. | js}}\"</script>", v), "<script>s=\"a b\\u0026\\u003c\"</script>");
  // In another context the function's output is escaped again: never weaker.
  EXPECT_EQ(run("<script>s={{. | html}}</script>", v), "<script>s= \"a b\\u0026amp;\\u0026lt;\" </script>");
}

// The context at a value depends on the template text and branches before it. These rows check
// that it is carried correctly through comments, closed elements, split URLs and optional
// attributes.
TEST(Escape, ContextsTrackedAcrossTheDocument) {
  tmpl::Map m;
  // The quote reveals which escaper ran: it comes out as &#34; in HTML text and attributes, and as
  // %22 inside a URL.
  m["V"] = "x\"y";
  m["C"] = true;
  // Brings its own question mark and equals sign. At the start of a URL these are kept, so the
  // value can supply both path and query, while V later in the same URL is encoded as a query
  // value.
  m["U"] = "/p?a=1";
  // An acceptable attribute name. Compare the row that supplies onclick, which is replaced by
  // ZgotmplZ because the name of an event handler would turn its value into script.
  m["N"] = "data-id";
  tmpl::Value data(std::move(m));
  // In the first row the comment holds an opening tag with an unfinished quote; if it were scanned
  // as markup, the value after it would be taken for part of an attribute. Control actions inside
  // a comment are accepted and vanish with it, whereas a value there is refused, as the next test
  // shows.
  struct Case {
    const char* name;
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"comment dropped, text after escaped", "<!-- <a href=\"x -->{{.V}}", "x&#34;y"},
      {"comments, empty ones too", "a<!-- x -->b<!---->c<!-->d", "abcd"},
      {"comment across a branch", "a<!-- {{if .C}} secret {{else}} other {{end}} -->b", "ab"},
      {"attribute after a closed script", "<script>x=1</script><a title={{.V}}>", "<script>x=1</script><a title=x&#34;y>"},
      {"title body then text", "<title>{{.V}}</title><p>{{.V}}", "<title>x&#34;y</title><p>x&#34;y"},
      {"url start then query after value", "<a href=\"{{.U}}&b={{.V}}\">", "<a href=\"/p?a=1&b=x%22y\">"},
      {"url with if in the middle",
       "<a href=\"/a{{if .C}}/b{{end}}?q={{.V}}\">", "<a href=\"/a/b?q=x%22y\">"},
      {"optional attribute", "<input {{if .C}}checked{{end}} value=\"{{.V}}\">", "<input checked value=\"x&#34;y\">"},
      {"attribute name from data", "<p {{.N}}=\"{{.V}}\">", "<p data-id=\"x&#34;y\">"},
      {"attribute name may not be an event handler", "<p {{\"onclick\"}}=\"{{.V}}\">", "<p ZgotmplZ=\"x&#34;y\">"},
      {"no value in attribute is empty", "<p title=\"{{.Missing}}\">", "<p title=\"\">"},
      {"style with safe value", "<p style=\"width: {{\"50%\"}}\">", "<p style=\"width: 50%\">"},
      {"template text untouched", "<p class='a' onclick=\"x()\">&amp;</p>", "<p class='a' onclick=\"x()\">&amp;</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tmpl, data), c.want) << c.name;
}

// Templates whose contexts cannot be settled must fail before the first byte goes out, so a caller
// never sends half a page because of a faulty template.
TEST(Escape, CheckFailuresWriteNothing) {
  struct Case {
    const char* name;
    const char* tmpl;
    // Columns count from 1. An action is placed just after its opening braces, so a value
    // following five characters of text is at column 8. Text that ends too early is placed one
    // past its last character: ten characters give 1:11. In the slash row the two branches leave x
    // or + before the slash, which would make it a division in one case and a regular expression
    // in the other.
    const char* want;  // the error text
  } cases[] = {
      {"value in html comment", "<!-- {{.}} -->",
       "template: t.html:1:8: cannot escape {{.}}: a value in an HTML comment is not supported (HTML comment)"},
      {"value in template literal", "<script>`{{.}}`</script>",
       "template: t.html:1:12: cannot escape {{.}}: a value in a JavaScript template literal is not supported "
       "(JavaScript template literal in <script>)"},
      {"value in js comment", "<script>/* {{.}} */</script>",
       "template: t.html:1:14: cannot escape {{.}}: a value in a JavaScript comment is not supported "
       "(JavaScript comment in <script>)"},
      {"value in regexp", "<script>x = /{{.}}/</script>",
       "template: t.html:1:16: cannot escape {{.}}: a value in a JavaScript regular expression is not supported "
       "(JavaScript regular expression in <script>)"},
      {"value in css comment", "<style>/* {{.}} */</style>",
       "template: t.html:1:13: cannot escape {{.}}: a value in a CSS comment is not supported (CSS comment in <style>)"},
      {"value in srcdoc", "<iframe srcdoc=\"{{.}}\">",
       "template: t.html:1:19: cannot escape {{.}}: a value in a srcdoc attribute cannot be escaped "
       "(attribute value (double-quoted attribute))"},
      {"value in script type", "<script type=\"{{.}}\">",
       "template: t.html:1:1: a script's type attribute is split by an action"},
      {"branches differ", "{{if .}}<a href=\"{{end}}x",
       "template: t.html:1:3: {{if}} branches end in different contexts: URL (double-quoted attribute), HTML text"},
      {"range body changes context", "{{range .}}<p {{end}}",
       "template: t.html:1:3: {{range}} branches end in different contexts: HTML text, tag"},
      {"ends inside a tag", "<a href=\"x", "template: t.html:1:11: ends inside a tag"},
      {"ends inside a comment", "a<!-- b", "template: t.html:1:8: ends inside an HTML comment"},
      {"attribute name split", "<a on{{if .}}click{{end}}=\"{{.}}\">",
       "template: t.html:1:14: attribute name continues across an action"},
      {"ambiguous slash", "<script>{{if .}}x{{else}}+{{end}}/ 2 /{{.}}</script>",
       "template: t.html:1:34: '/' could start a division or a regular expression"},
      {"missing sub-template", "<p>{{template \"menu.html\" .}}</p>",
       "template: t.html:1:6: no such template \"menu.html\""},
  };
  for (const auto& c : cases) {
    auto set = tmpl::parseStrings({{"t.html", c.tmpl}});
    // Parsing has to succeed in each row, which shows that the refusal comes from execute and not
    // from the parser.
    ASSERT_TRUE(set) << c.name << ": " << set.error().text;
    int calls = 0;
    // The data is a plain string, which range cannot iterate over. The range row still expects the
    // message about contexts, so the check must come before execution reaches the data.
    base::Status st = set->execute(tmpl::Value("v"), [&](std::string_view) {
      ++calls;
      return true;
    });
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text, c.want) << c.name;
    // Holds even for rows that begin with harmless text, such as the paragraph tag before the
    // missing sub-template: the text ahead of the fault is not passed on either.
    EXPECT_EQ(calls, 0) << c.name;
  }
}

// A definition has no escaping of its own; it takes the context of the place that calls it. Here
// the same body runs in text, in a URL query and in script.
TEST(Escape, TemplateCheckedPerCallingContext) {
  auto set = tmpl::parseStrings({{"t.html",
                                  "{{define \"v\"}}{{.}}{{end}}"
                                  "<p>{{template \"v\" .}}</p><a href=\"/s?q={{template \"v\" .}}\">"
                                  "<script>x={{template \"v\" .}}</script>"}});
  ASSERT_TRUE(set);
  auto out = set->render("t.html", tmpl::Value("a&b"));
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, "<p>a&amp;b</p><a href=\"/s?q=a%26b\"><script>x= \"a\\u0026b\" </script>");
}

}  // namespace
