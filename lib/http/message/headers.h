// Header fields of a request or an answer: names compared without regard to
// case, order of arrival kept, several values per name allowed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/ascii.h"

namespace http {

using base::equalsIgnoreCase;

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // First value of the name, or empty when absent.
  std::string_view get(std::string_view name) const;
  const std::string* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  std::vector<std::string_view> values(std::string_view name) const;
  size_t count(std::string_view name) const;

  // Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  void erase(std::string_view name);
  void clear() { fields_.clear(); }
  void reserve(size_t fields) { fields_.reserve(fields); }

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace http
