// The signed-in employee as the session carries it. Sign-in writes the
// user; the access gate and the pages read it; nothing else knows the
// session keys. The pages of the sign-in path are in back_office.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/back_office.h"
#include "auth/session.h"

namespace auth {

struct SignedInUser {
  std::string userId;    // "user_id": the employee's EMP_ID
  std::string userName;  // "user_name": US_NAME, even after a sign-in by barcode
  std::string fullName;  // "full_name": FNAME, a space, LNAME
};

// Stores the user in the session (other values stay).
void writeSignedInUser(Session& session, const SignedInUser& user);

// The user the session names: present whenever it holds "user_id", even as
// empty text (the names are then read as they are, empty when missing).
std::optional<SignedInUser> readSignedInUser(const Session& session);

// The back office is open to a session whose "user_id" has at least one
// character.
bool isSignedIn(const Session& session);

}  // namespace auth
