// One page tried as the server renders it: parsed with the shared pieces,
// checked and run with each trial's data, output thrown away. What a
// visitor would meet goes into the report.
#pragma once

#include <string>

#include "sitecheck/problem.h"

namespace sitecheck {

// How far the page's parse got.
enum class Parsed { kWhole, kInPage, kInPieces };

// Tries the page file `page` (inside root).
Parsed checkPage(const std::string& root, const std::string& page, Report& report);

// Parses the shared pieces alone: their parse errors, for when no page got
// as far as the pieces.
void checkPiecesAlone(const std::string& root, Report& report);

}  // namespace sitecheck
