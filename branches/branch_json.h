// The branch list as the branches page's script reads it: an array of
// objects with exactly six string members in a fixed order, no whitespace,
// "null" for an empty list. Text is UTF-8 with only what must be escaped
// escaped, plus <, >, & and U+2028/U+2029 so the JSON is safe inside HTML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "branches/records.h"

namespace branches {

// Appends s as a JSON string (with quotes). Each byte of invalid UTF-8
// becomes \ufffd.
void appendJsonString(std::string& out, std::string_view s);

// The list written one branch at a time, straight from the rows read.
class BranchListJson {
 public:
  void add(const BranchView& b);
  size_t count() const { return count_; }
  // The whole text: the array, or "null" when no branch was added.
  std::string finish() &&;

 private:
  std::string out_;
  size_t count_ = 0;
};

std::string encodeBranches(const std::vector<Branch>& list);

}  // namespace branches
