// Reading a template file whole, straight into the set's arena, with as few
// system calls as the platform allows (open, size, one read, close).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/tmpl/arena.h"

namespace tmpl::detail {

// The file's bytes in `arena`; on failure "open PATH: reason" or
// "read PATH: reason", the reason as the system words it, lower-cased.
base::Result<std::string_view> readFileText(const std::string& path, Arena& arena);

}  // namespace tmpl::detail
