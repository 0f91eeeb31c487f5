// The process's environment as text. On Windows the environment is UTF-16
// and the narrow getenv would pass it through the ANSI code page, which
// turns every letter it lacks into "?": a Thai signing key would become a row
// of question marks that anyone could sign with. So it is read as the system
// holds it and converted to UTF-8 strictly. Elsewhere the bytes are taken as
// they are.
#pragma once

#include <optional>
#include <string>

#include "lib/base/result.h"

namespace base {

// The variable's value; nothing when it is not set; an error (naming the
// variable, never its value) when it has no UTF-8 form.
Result<std::optional<std::string>> environmentValue(const char* name);

}  // namespace base
