/*
 * Carries the signed-in employee through the session as three text values under keys that the
 * writer and the readers share. An empty "user_id" still yields a user from readSignedInUser but
 * fails isSignedIn, so having a user is not proof of being signed in.
 */
#include "auth/signed_in_user.h"

namespace auth {
namespace {
constexpr const char* kUserId = "user_id";
constexpr const char* kUserName = "user_name";
constexpr const char* kFullName = "full_name";
}  // namespace

void writeSignedInUser(Session& session, const SignedInUser& user) {
  session.values[kUserId] = user.userId;
  session.values[kUserName] = user.userName;
  session.values[kFullName] = user.fullName;
}

std::optional<SignedInUser> readSignedInUser(const Session& session) {
  auto id = session.values.find(kUserId);
  if (id == session.values.end()) return std::nullopt;
  return SignedInUser{id->second, session.get(kUserName), session.get(kFullName)};
}

bool isSignedIn(const Session& session) { return !session.get(kUserId).empty(); }

}  // namespace auth
