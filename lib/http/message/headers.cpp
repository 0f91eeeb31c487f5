/*
 * Keeps the fields in one flat list and answers each lookup with a linear scan that ignores case.
 * Adding appends and removal closes the gap, so the remaining fields stay in order of arrival.
 */
#include "lib/http/message/headers.h"

#include <algorithm>

namespace http {

// An absent field and one with an empty value look the same here; find tells them apart. The view
// points into the stored field, so it must not outlive a change to the list.
std::string_view Headers::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? std::string_view(*v) : std::string_view();
}

const std::string* Headers::find(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalsIgnoreCase(f.first, name)) return &f.second;
  return nullptr;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_)
    if (equalsIgnoreCase(f.first, name)) out.emplace_back(f.second);
  return out;
}

size_t Headers::count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(fields_.begin(), fields_.end(), [&](const Field& f) {
    return equalsIgnoreCase(f.first, name);
  }));
}

void Headers::set(std::string_view name, std::string value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (equalsIgnoreCase(it->first, name)) {
      it->second = std::move(value);
      // The first match keeps its place with the new value; only later duplicates go.
      fields_.erase(std::remove_if(it + 1, fields_.end(),
                                   [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                    fields_.end());
      return;
    }
  }
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::erase(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                fields_.end());
}

}  // namespace http
