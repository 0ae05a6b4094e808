/*
 * Checks two things. Error::context wraps messages so that message() gives the outermost text
 * while report() joins the whole chain with ": ". with_context adds a layer only to a failed
 * Result and leaves a value untouched.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace quillory {

TEST(Error, ContextKeepsTheChainOutermostFirst) {
    Error inner("No such file or directory (os error 2)");
    Error outer = Error(inner).context("Failed to read file").context("Failed to rename file");
    EXPECT_EQ(outer.message(), "Failed to rename file");
    EXPECT_EQ(outer.report(),
              "Failed to rename file: Failed to read file: No such file or directory (os error 2)");
}

TEST(Error, WithContextLeavesValuesAlone) {
    Result<int> ok = 3;
    EXPECT_EQ(*with_context(ok, "outer"), 3);
    Result<int> bad = fail("inner");
    auto wrapped = with_context(bad, "outer");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().report(), "outer: inner");
}

}  // namespace quillory
