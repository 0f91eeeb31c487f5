// The back office: the one folder of the site that is behind the sign-in,
// and the pages of the sign-in path inside it. Every other name of the
// folder (the access gate, the shared pieces, the site checker's rules) is
// made from kBackOfficeFolder.
#pragma once

#include <string_view>

#include "lib/base/const_text.h"

namespace auth {

inline constexpr std::string_view kBackOfficeFolder = "quorval";

namespace detail {
inline constexpr base::ConstText kSignInPage = base::joinText({"/", kBackOfficeFolder, "/index.html"});
inline constexpr base::ConstText kSignInFailedPage =
    base::joinText({"/", kBackOfficeFolder, "/index.html?error=invalid"});
inline constexpr base::ConstText kStartPage = base::joinText({"/", kBackOfficeFolder, "/main.html"});
}  // namespace detail

// Where visitors without a session are sent, and where sign-out leads.
inline constexpr std::string_view kSignInPage = detail::kSignInPage;
// Where a failed sign-in goes back to.
inline constexpr std::string_view kSignInFailedPage = detail::kSignInFailedPage;
// Where a successful sign-in lands.
inline constexpr std::string_view kStartPage = detail::kStartPage;

}  // namespace auth
