#include <gtest/gtest.h>
#include "lib/tmpl/template.h"
struct UserInfo { std::string UserID, UserName, FullName; };
TMPL_RECORD(UserInfo, UserID, UserName, FullName)
TEST(Smoke, Basic) {
  auto set = tmpl::parseStrings({{"main.html", "<p title='{{.T}}'>{{.T}}</p><a href=\"{{.U}}?q={{.T}}\">x</a><script>var u = {{.User}}; var s = '{{.T}}';</script>{{range $i, $e := .L}}{{$i}}={{$e}};{{end}}"}});
  ASSERT_TRUE(set) << set.error().text;
  tmpl::Map m;
  m["T"] = "a<b>'\"&+";
  m["U"] = "javascript:x";
  m["User"] = tmpl::Value::from(UserInfo{"1", "u", "F N"});
  m["L"] = tmpl::Value::from(std::vector<int>{5, 6});
  auto r = set->render("main.html", tmpl::Value(std::move(m)));
  ASSERT_TRUE(r) << r.error().text;
  std::cout << *r << "\n";
}
