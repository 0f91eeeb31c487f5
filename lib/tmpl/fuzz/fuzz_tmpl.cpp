// Parses, checks and executes arbitrary template text against a fixed data
// tree. Nothing may crash, hang or read out of bounds, whatever the input.
// The input's first line, when it starts with "#", is a second file of the set.
// One oracle for escaping: the hostile value's raw text "alert('x')" can only
// reach the output escaped, so it never appears unless the template has it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/tmpl/template.h"

namespace {

struct Row {
  std::string PR_CODE, PR_NAME;
};
TMPL_RECORD(Row, PR_CODE, PR_NAME)

const tmpl::Value& data() {
  static const tmpl::Value v = [] {
    tmpl::Map m;
    m["Name"] = "<script>alert('x')</script>";
    m["N"] = 3;
    m["F"] = 1.5;
    m["B"] = true;
    m["U"] = "javascript:alert(1)";
    m["L"] = tmpl::Value::from(std::vector<Row>{{"10", "a&b"}, {"20", "\"q\""}});
    tmpl::Map inner;
    inner["k"] = "v";
    m["M"] = tmpl::Value(std::move(inner));
    return tmpl::Value(std::move(m));
  }();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::pair<std::string, std::string>> files;
  size_t nl = in.find('\n');
  if (!in.empty() && in[0] == '#' && nl != std::string_view::npos) {
    files.emplace_back("main.html", std::string(in.substr(nl + 1)));
    files.emplace_back("part.html", std::string(in.substr(1, nl - 1)));
  } else {
    files.emplace_back("main.html", std::string(in));
  }
  auto set = tmpl::parseStrings(files);
  if (!set) return 0;
  std::string out;
  base::Status st = set->execute(data(), [&](std::string_view chunk) {
    out.append(chunk);
    return out.size() < (1u << 22);
  });
  (void)st;
  if (out.find("alert('x')") != std::string::npos && in.find("alert(") == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
