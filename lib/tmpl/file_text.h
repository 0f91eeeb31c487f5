// Reading a template file whole, straight into the set's arena, with as few
// system calls as the platform allows (open, size, one read, close).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/tmpl/arena.h"

namespace tmpl::detail {

// The bytes of the file `path` inside the folder `root` (none: path as it
// is) in `arena`; on failure "open PATH: reason" or "read PATH: reason", the
// path as given and the reason as the system words it, lower-cased.
base::Result<std::string_view> readFileText(std::string_view root, const std::string& path, Arena& arena);

}  // namespace tmpl::detail
