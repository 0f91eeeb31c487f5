#include "sitecheck/problem.h"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

namespace sitecheck {

namespace {

std::string shownFile(const Problem& p, const std::string& shownDir) {
  if (shownDir.empty()) return p.file;
  const char last = shownDir.back();
  return last == '/' || last == '\\' ? shownDir + p.file : shownDir + "/" + p.file;
}

}  // namespace

bool Report::add(Problem p, const std::string& reason) {
  // Without a place the file is the fault (missing, unreadable, misnamed):
  // whatever words each page used for it, it is one problem.
  std::string key = p.file + '\0' + std::to_string(p.line) + ':' + std::to_string(p.col);
  if (p.line != 0) key += '\0' + (reason.empty() ? p.message : reason);
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
  keys_.push_back(std::move(key));
  problems_.push_back(std::move(p));
  return true;
}

std::vector<Problem> Report::sorted() const {
  std::vector<Problem> out = problems_;
  std::stable_sort(out.begin(), out.end(), [](const Problem& a, const Problem& b) {
    return std::tie(a.file, a.line, a.col) < std::tie(b.file, b.line, b.col);
  });
  return out;
}

std::string formatLine(const Problem& p, const std::string& shownDir) {
  std::string out = shownFile(p, shownDir);
  if (p.line != 0) out += ":" + std::to_string(p.line) + ":" + std::to_string(p.col);
  return out + (p.warning ? ": warning: " : ": ") + p.message;
}

std::string formatJson(const Problem& p, const std::string& shownDir) {
  nlohmann::ordered_json j;
  j["file"] = shownFile(p, shownDir);
  j["line"] = p.line;
  j["column"] = p.col;
  j["message"] = p.message;
  j["page"] = p.page.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(p.page);
  if (p.warning) j["warning"] = true;
  // A file name need not be UTF-8 on Linux: such bytes become U+FFFD
  // rather than an error.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string summaryLine(size_t pages, size_t problems, size_t warnings) {
  std::string out = std::to_string(pages) + (pages == 1 ? " page" : " pages") + " checked, " +
                    std::to_string(problems) + (problems == 1 ? " problem" : " problems");
  if (warnings > 0) out += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  return out;
}

}  // namespace sitecheck
