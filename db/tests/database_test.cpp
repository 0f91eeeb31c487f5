#include "db/database.h"

#include <gtest/gtest.h>

namespace {

TEST(Database, OpenDoesNotConnect) {
  // Nothing listens on port 1: opening still succeeds, as it only checks the string.
  auto opened = db::open("server=127.0.0.1;port=1;user id=a;password=b;database=CONFIG;encrypt=disable");
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  EXPECT_EQ((*opened)->openCount(), 0u);
}

TEST(Database, MalformedStringIsAnError) {
  auto opened = db::open("server=db1;password=hunter22;port=http");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().text.find("\"port\""), std::string::npos);
  EXPECT_EQ(opened.error().text.find("hunter22"), std::string::npos);
}

}  // namespace
