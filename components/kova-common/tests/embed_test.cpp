/*
 * Checks that the embedded text comes back byte for byte as written.
 */
#include <gtest/gtest.h>
#include <kova/embedded/embed_probe.hpp>

TEST(Embed, TextIsCompiledInUnchanged) {
  EXPECT_EQ(kova::embedded::embed_probe(), "line one\nsecond line: \xce\xbc and tabs\there\n");
}
