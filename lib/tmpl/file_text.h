// Reading template files whole, straight into the set's arena, with as few
// system calls as the platform allows: a set's files together in one call
// where batching is available, else each with open, size, one read, close.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/tmpl/arena.h"

namespace tmpl::detail {

// The bytes of the file `path` inside the folder `root` (none: path as it
// is) in `arena`; on failure "open PATH: reason" or "read PATH: reason", the
// path as given and the reason as the system words it, lower-cased.
base::Result<std::string_view> readFileText(std::string_view root, std::string_view path, Arena& arena);

// What readFileText gives for each of `paths`, in order, with the files
// read together. The texts and the errors are the same as one by one.
std::vector<base::Result<std::string_view>> readFileTexts(std::string_view root, std::span<const std::string_view> paths,
                                                          Arena& arena);

}  // namespace tmpl::detail
