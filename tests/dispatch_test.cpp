#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

TEST(Dispatch, NamesMatchExactly) {
  test::Bridge b;
  for (const char* name : {"Quit_app", "quit_app ", "", "quit"}) {
    auto r = b.call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  EXPECT_FALSE(b.app->exit_code());
}

TEST(Dispatch, QuitAppEndsWithStatusZero) {
  test::Bridge b;
  EXPECT_EQ(b.call("quit_app"), "null");
  EXPECT_EQ(b.app->exit_code(), 0);
}

}  // namespace
