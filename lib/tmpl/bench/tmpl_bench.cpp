// Parse + check + execute of a back-office page (the branches page with its
// province list) and the five shared pieces, all held in memory, as one
// request renders it. Run: build/tmpl_bench (the median of the repetitions
// is the figure to read).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/tmpl/template.h"

namespace {

struct UserInfo {
  std::string UserID, UserName, FullName;
};
TMPL_RECORD(UserInfo, UserID, UserName, FullName)

struct Province {
  std::string PR_CODE, PR_NAME;
};
TMPL_RECORD(Province, PR_CODE, PR_NAME)

std::string slurp(const std::string& name) {
  std::ifstream in(std::string(TMPL_BENCH_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<std::pair<std::string, std::string>>& files() {
  static const std::vector<std::pair<std::string, std::string>> f = [] {
    std::vector<std::pair<std::string, std::string>> v;
    for (const char* n : {"branches.html", "backend_head.html", "backend_header.html", "backend_menu.html",
                          "backend_footer.html", "backend_js.html"}) {
      v.emplace_back(n, slurp(n));
    }
    return v;
  }();
  return f;
}

// What a request builds: the user, the Thai date, the year, the page name and
// the 77 provinces.
tmpl::Value requestData() {
  static const char* const names[] = {"กรุงเทพมหานคร", "เชียงใหม่", "ขอนแก่น", "ภูเก็ต", "สงขลา", "นครราชสีมา", "ชลบุรี"};
  std::vector<Province> provinces;
  for (int i = 0; i < 77; ++i) {
    provinces.push_back({std::to_string(10 + i), names[i % 7]});
  }
  tmpl::Map m;
  m["Provinces"] = tmpl::Value::from(provinces);
  m["User"] = tmpl::Value::from(UserInfo{"E1024", "somchai.j", "สมชาย ใจดี"});
  m["CurrentDate"] = "5 มีนาคม 2568";
  m["CurrentYear"] = 2025;
  m["CurrentPage"] = "branches";
  return tmpl::Value(std::move(m));
}

void BM_ParseCheckExecute(benchmark::State& state) {
  const auto& f = files();
  tmpl::Value data = requestData();
  std::string out;
  out.reserve(1 << 16);
  for (auto _ : state) {
    out.clear();
    auto set = tmpl::parseStrings(f);
    if (!set) {
      state.SkipWithError(set.error().text.c_str());
      return;
    }
    base::Status st = set->execute(data, [&](std::string_view s) {
      out.append(s);
      return true;
    });
    if (!st) {
      state.SkipWithError(st.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_out"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ParseCheckExecute)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The parts on their own, to see where the time goes.
void BM_ParseOnly(benchmark::State& state) {
  const auto& f = files();
  for (auto _ : state) {
    auto set = tmpl::parseStrings(f);
    benchmark::DoNotOptimize(set.ok());
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_CheckExecuteOnly(benchmark::State& state) {
  auto set = tmpl::parseStrings(files());
  tmpl::Value data = requestData();
  std::string out;
  out.reserve(1 << 16);
  for (auto _ : state) {
    out.clear();
    base::Status st = set->execute(data, [&](std::string_view s) {
      out.append(s);
      return true;
    });
    benchmark::DoNotOptimize(st.ok());
  }
}
BENCHMARK(BM_CheckExecuteOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
