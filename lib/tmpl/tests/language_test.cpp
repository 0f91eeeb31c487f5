// The template language itself: actions, pipelines, variables, functions,
// truth, ranges, trimming, comments, missing keys and fields, error texts.
// Each row runs one template "t.html" against the same data tree; escaping
// is in plain HTML text here (the contexts have their own table).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/tmpl/template.h"

namespace {

// Runs one-line templates against a fixed data tree and compares the output, or the full error
// text, with a literal. The runTable helper feeds rows to run, which turns parse and execution
// errors into strings beginning with "ERR ", so success and failure share one table format. The
// tree from testData is rebuilt for each row, so rows do not depend on each other. The last three
// tests leave the tables to look at the output kept before an error, the nesting limit and the
// conversion of C++ values.
struct UserInfo {
  std::string UserID, UserName, FullName;
};
// The type name given here appears in error texts such as "can't evaluate field Foo in type
// UserInfo", so it is part of what the rows expect.
TMPL_RECORD(UserInfo, UserID, UserName, FullName)

struct Province {
  std::string PR_CODE, PR_NAME;
};
TMPL_RECORD(Province, PR_CODE, PR_NAME)

tmpl::Value testData() {
  // Keys named Missing, which the rows use often, are left out on purpose: they stand for absent
  // data.
  tmpl::Map m;
  m["User"] = tmpl::Value::from(UserInfo{"7", "som", "Somchai Jaidee"});
  m["Provinces"] = tmpl::Value::from(std::vector<Province>{{"10", "Bangkok"}, {"50", "Chiang Mai"}});
  // An empty list is present but false, which lets the rows tell it from a missing key; both send
  // range to its else branch.
  m["Empty"] = tmpl::Value(tmpl::List{});
  m["N"] = 3;
  m["Zero"] = 0;
  m["F"] = 1.5;
  m["T"] = true;
  m["S"] = "text";
  m["ES"] = "";
  // Three elements, so index 5 and index 9 in the rows are out of range.
  m["Ints"] = tmpl::Value::from(std::vector<int>{1, 2, 3});
  m["Dict"] = tmpl::Value::from(std::map<std::string, int>{{"b", 2}, {"a", 1}, {"c", 3}});
  return tmpl::Value(std::move(m));
}

// The output, or "ERR " and the error text.
std::string run(const std::string& text, const tmpl::Value& data = testData()) {
  // Syntax errors, unknown functions and undefined variables end up in the same "ERR " form as
  // execution errors.
  auto set = tmpl::parseStrings({{"t.html", text}});
  if (!set) return "ERR " + set.error().text;
  std::string partial;
  auto out = set->render("t.html", data, &partial);
  // Text written before the failure is added after AFTER. The row reading a field of a string
  // expects "AFTER a", since the a was already out when the action failed.
  if (!out) return "ERR " + out.error().text + (partial.empty() ? "" : " AFTER " + partial);
  return *out;
}

struct Case {
  const char* name;
  const char* text;
  const char* want;
};

void runTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Does not stop at a mismatch, so one run reports each failing row by name.
    EXPECT_EQ(run(c.text), c.want) << c.name << ": " << c.text;
  }
}

// Absent data is treated in two ways. A missing map key gives empty output, even through a chain
// of further fields, while an unknown field of a record is an error that names its type. A minus
// sign after the braces trims only when a space follows; directly before a digit it belongs to the
// number.
TEST(Language, ActionsAndFields) {
  runTable({
      {"plain text", "hello <b>world</b>", "hello <b>world</b>"},
      {"dot field", "{{.S}}", "text"},
      {"record chain", "{{.User.FullName}}", "Somchai Jaidee"},
      {"int", "{{.N}}", "3"},
      {"float", "{{.F}}", "1.5"},
      {"bool", "{{.T}}", "true"},
      {"literal int", "{{42}} {{-3}} {{0x1F}}", "42 -3 31"},
      {"literal float", "{{1.5}} {{1e3}}", "1.5 1000"},
      {"literal string", "{{\"a\\tb\\x41\\u0e01\"}}", "a\tbAก"},
      {"raw string", "{{`a\\n\nb`}}", "a\\n\nb"},
      {"record text form", "{{print .User}}", "{7 som Somchai Jaidee}"},
      {"list text form", "{{print .Ints}}", "[1 2 3]"},
      {"map text form", "{{print .Dict}}", "map[a:1 b:2 c:3]"},
      {"paren field", "{{(index .Provinces 1).PR_NAME}}", "Chiang Mai"},
      {"missing key is empty", "[{{.Missing}}]", "[]"},
      {"missing key chain", "[{{.Missing.Sub.Deeper}}]", "[]"},
      {"missing key prints <no value> via print", "{{print .Missing}}", "&lt;no value&gt;"},
      {"missing field", "{{.User.Foo}}",
       "ERR template: t.html:1:3: executing \"t.html\" at <.User.Foo>: can't evaluate field Foo in type UserInfo"},
      {"field of text", "a{{.S.X}}",
       "ERR template: t.html:1:4: executing \"t.html\" at <.S.X>: can't evaluate field X in type string AFTER a"},
      {"html comment dropped", "a<!-- secret -->b", "ab"},
      {"template comment", "a{{/* note */}}b", "ab"},
      {"trim both sides", "a  {{- /* c */ -}}  b", "ab"},
      {"trim markers", "x \n {{- .N -}} \n y", "x3y"},
      {"negative number is not trim", "{{-3}}", "-3"},
  });
}

// A piped value becomes the last argument, so 3 piped into printf with 5 fills the second verb.
// The and and or functions return the argument that decided the result, not a boolean: and of 1,
// 0, 2 gives 0. They also skip later arguments, which is why the out-of-range index beside them
// raises no error. The len of a string counts bytes, so one Thai letter gives 3, and eq with
// several arguments is true if the first equals one of the others.
TEST(Language, PipelinesAndFunctions) {
  runTable({
      {"pipe last arg", "{{.N | printf \"%d-%s\" 5}}", "5-%!s(int=3)"},
      {"pipe chain", "{{\"a\" | printf \"%s%s\" \"b\" | len}}", "2"},
      {"printf verbs", "{{printf \"%5d|%-4s|%05.2f|%x|%X|%q|%t|%c|%%|%v\" 42 \"ab\" 3.14159 255 \"hi\" \"q\" true 3585 .Ints}}",
       "   42|ab  |03.14|ff|6869|&#34;q&#34;|true|ก|%|[1 2 3]"},
      {"printf missing and extra", "{{printf \"%d %d\" 1}}|{{printf \"x\" 2}}", "1 %!d(MISSING)|x%!(EXTRA int=2)"},
      {"print spacing", "{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
      {"println", "{{println 1 \"a\"}}", "1 a\n"},
      {"len", "{{len .S}} {{len .Ints}} {{len .Dict}} {{len \"ก\"}}", "4 3 3 3"},
      {"len of int", "{{len 3}}",
       "ERR template: t.html:1:3: executing \"t.html\" at <len 3>: error calling len: len of type int"},
      {"index", "{{index .Ints 1}} {{index .Dict \"c\"}} [{{index .Dict \"zz\"}}]", "2 3 []"},
      {"index out of range", "{{index .Ints 5}}",
       "ERR template: t.html:1:3: executing \"t.html\" at <index .Ints 5>: error calling index: index out of range: 5"},
      {"slice", "{{slice .S 1 3}} {{slice .Ints 1}} {{slice .Ints 0 2}}", "ex [2 3] [1 2]"},
      {"and or", "{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 5}} {{or 0 \"\"}}", "0 2 5 "},
      {"and short-circuits", "{{and false (index .Ints 9)}}", "false"},
      {"or short-circuits", "{{or true (index .Ints 9)}}", "true"},
      {"not", "{{not 0}} {{not .S}}", "true false"},
      {"eq", "{{eq 1 2 3 1}} {{eq .S \"text\"}} {{eq 1 1.0}} {{eq .Missing \"x\"}}", "true true true false"},
      {"ne lt le gt ge", "{{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 2}}", "true true true true false"},
      {"compare mixed kinds", "{{lt 1 \"a\"}}",
       "ERR template: t.html:1:3: executing \"t.html\" at <lt 1 \"a\">: error calling lt: incompatible types for comparison"},
      {"eq non-comparable", "{{eq .Ints 1}}",
       "ERR template: t.html:1:3: executing \"t.html\" at <eq .Ints 1>: error calling eq: non-comparable type list"},
      {"html func then contextual escaping applies once", "{{\"<a>\" | html}}", "&lt;a&gt;"},
      {"html func mid-pipeline never weakens", "{{html \"<a>\" | printf \"%s\"}}", "&amp;lt;a&amp;gt;"},
      {"js func in text", "{{js \"a'b\"}}", "a\\u0027b"},
      {"urlquery func in text", "{{urlquery \"a b&c\"}}", "a%20b%26c"},
      {"unknown function", "{{nosuch 1}}", "ERR template: t.html:1:3: function \"nosuch\" not defined"},
      {"argument to non-function", "{{.S 1}}", "ERR template: t.html:1:6: can't give argument to non-function .S"},
  });
}

// Zero numbers, the empty string, false, an empty list and missing data are false; a record is
// true, and so is -1. In the truth table the false cases would print digits, so only the letters
// RLMN may remain. A range with one variable gives it the element and not the index, and a range
// over 3 counts from 0 to 2.
TEST(Language, ControlAndTruth) {
  runTable({
      {"if else", "{{if .T}}y{{else}}n{{end}}", "y"},
      {"else if chain", "{{if .Zero}}a{{else if .ES}}b{{else if .N}}c{{else}}d{{end}}", "c"},
      {"truth table",
       "{{if 0}}1{{end}}{{if 0.0}}2{{end}}{{if \"\"}}3{{end}}{{if .Empty}}4{{end}}{{if .Missing}}5{{end}}"
       "{{if false}}6{{end}}{{if .User}}R{{end}}{{if .Ints}}L{{end}}{{if .Dict}}M{{end}}{{if -1}}N{{end}}",
       "RLMN"},
      {"with sets dot", "{{with .User}}{{.UserName}}{{end}}", "som"},
      {"with else", "{{with .Missing}}x{{else}}none{{end}}", "none"},
      {"else with", "{{with .ES}}a{{else with .S}}{{.}}{{else}}c{{end}}", "text"},
      {"range list", "{{range .Provinces}}{{.PR_CODE}}:{{.PR_NAME}};{{end}}", "10:Bangkok;50:Chiang Mai;"},
      {"range index and element", "{{range $i, $p := .Provinces}}{{$i}}={{$p.PR_CODE}} {{end}}", "0=10 1=50 "},
      {"range one variable", "{{range $p := .Ints}}{{$p}}{{end}}", "123"},
      {"range map sorted", "{{range $k, $v := .Dict}}{{$k}}{{$v}}{{end}}", "a1b2c3"},
      {"range else on empty", "{{range .Empty}}x{{else}}empty{{end}}", "empty"},
      {"range else on missing", "{{range .Missing}}x{{else}}none{{end}}", "none"},
      {"range integer", "{{range 3}}{{.}}{{end}}", "012"},
      {"range break continue",
       "{{range .Ints}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}}|{{range .Ints}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}}",
       "13|1"},
      {"range over text", "{{range .S}}x{{end}}",
       "ERR template: t.html:1:9: executing \"t.html\" at <.S>: range can't iterate over text"},
      {"break outside range", "{{break}}", "ERR template: t.html:1:3: {{break}} outside {{range}}"},
      {"dollar is the root", "{{with .User}}{{$.S}}{{end}}", "text"},
      {"unexpected end", "a\n  {{end}}", "ERR template: t.html:2:5: unexpected {{end}}"},
      {"missing end", "{{if .T}}x", "ERR template: t.html:1:11: unexpected EOF"},
      {"unclosed action", "{{.S\n}}", "ERR template: t.html:1:5: unclosed action"},
      {"newline in raw string is fine", "{{`a\nb`}}", "a\nb"},
      {"newline in comment is fine", "{{/* a\nb */}}x", "x"},
  });
}

// The two operators differ in scope: := makes a new variable that lasts until the enclosing end,
// while = changes the existing one. So the assignment inside range is still seen after the loop
// and gives 3, but the declaration inside with leaves the outer variable at 1 and the row prints
// 21.
TEST(Language, Variables) {
  runTable({
      {"declare and use", "{{$x := .N}}{{$x}}", "3"},
      {"declaration writes nothing", "[{{$x := 5}}]", "[]"},
      {"assign", "{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"assign in range persists", "{{$n := 0}}{{range .Ints}}{{$n = .}}{{end}}{{$n}}", "3"},
      {"scope ends at end", "{{if .T}}{{$y := 1}}{{end}}{{$y}}", "ERR template: t.html:1:30: undefined variable \"$y\""},
      {"if declaration visible in else", "{{if $v := .ES}}a{{else}}[{{$v}}]{{end}}", "[]"},
      {"shadowing", "{{$x := 1}}{{with .T}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"undeclared", "{{$nope}}", "ERR template: t.html:1:3: undefined variable \"$nope\""},
      {"variable field", "{{$u := .User}}{{$u.UserID}}", "7"},
  });
}

// Inside a called template both dot and dollar are the data passed to it, and empty if none was
// passed. Defining a name twice in a file is an error, and the file's own name counts as taken; a
// second body holding only blanks and comments is accepted and leaves the first in place.
TEST(Language, DefineTemplateBlock) {
  runTable({
      {"define and call", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .N}}", "[3]"},
      {"call without data", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[]"},
      {"dollar in called template", "{{define \"x\"}}{{$}}{{end}}{{template \"x\" .S}}", "text"},
      {"block defines and runs", "a{{block \"b\" .N}}({{.}}){{end}}z", "a(3)z"},
      {"called template missing", "{{template \"nope\"}}", "ERR template: t.html:1:3: no such template \"nope\""},
      {"define nested in if", "{{if .T}}{{define \"x\"}}{{end}}{{end}}",
       "ERR template: t.html:1:12: {{define}} is only allowed at the top level of a file"},
      {"two definitions in one file", "{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}",
       "ERR template: t.html:1:25: multiple definition of template \"x\""},
      {"file and a definition of its own name", "x{{define \"t.html\"}}y{{end}}",
       "ERR template: t.html:1:4: multiple definition of template \"t.html\""},
      {"empty redefinition keeps the first", "{{define \"x\"}}a{{end}}{{define \"x\"}} {{/* c */}} {{end}}{{template \"x\"}}", "a"},
  });
}

// A field missing from a record is found only when the action runs, so by then the text before it
// has already been written.
TEST(Language, ExecutionErrorKeepsOutputBefore) {
  auto set = tmpl::parseStrings({{"page.html", "<p>before</p>\n{{.User.Nope}}<p>after</p>"}});
  ASSERT_TRUE(set);
  std::vector<std::string> chunks;
  // The output may arrive in several pieces, so they are collected and joined before comparing;
  // where the pieces are split is not tested.
  base::Status st = set->execute(testData(), [&](std::string_view s) {
    chunks.emplace_back(s);
    return true;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text,
            "template: page.html:2:3: executing \"page.html\" at <.User.Nope>: can't evaluate field Nope in type UserInfo");
  std::string all;
  for (auto& c : chunks) all += c;
  EXPECT_EQ(all, "<p>before</p>\n");
}

// Without a limit, deeply nested input could use up the stack of a recursive parser. Both
// parentheses and control blocks are tried.
TEST(Language, NestingIsBounded) {
  std::string deep = "{{" + std::string(300, '(') + "1" + std::string(300, ')') + "}}";
  // The two braces take columns 1 and 2, so column 103 is the 101st parenthesis: 100 levels pass
  // and the next is refused. The text is cut to 50 characters to compare only its start.
  EXPECT_EQ(run(deep).substr(0, 50), "ERR template: t.html:1:103: template nests too dee");
  std::string ifs;
  // None of these blocks is closed, so the depth error has to be raised before the parser reaches
  // the end and complains about the missing ends.
  for (int i = 0; i < 300; ++i) ifs += "{{if 1}}";
  EXPECT_NE(run(ifs).find("template nests too deeply"), std::string::npos);
}

// Conversion works through nested containers: a map of vectors of records can be ranged over,
// indexed and read by field.
TEST(Language, ValueConversions) {
  std::map<std::string, std::vector<Province>> byRegion{{"north", {{"50", "Chiang Mai"}}}};
  // An empty optional prints nothing, just like a missing key.
  std::optional<int> none;
  tmpl::Map m;
  m["R"] = tmpl::Value::from(byRegion);
  m["O"] = tmpl::Value::from(none);
  m["C"] = tmpl::Value::from("lit");
  EXPECT_EQ(run("{{range $k, $v := .R}}{{$k}}:{{(index $v 0).PR_NAME}}{{end}}[{{.O}}]{{.C}}", tmpl::Value(m)),
            "north:Chiang Mai[]lit");
  // The type name carries over from the record declaration; the error texts above rely on it.
  EXPECT_EQ(tmpl::Value::from(UserInfo{"1", "u", "n"}).typeName(), "UserInfo");
}

}  // namespace
