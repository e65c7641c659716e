// The test support itself: an encrypted value made by the test helper comes back.
#include <gtest/gtest.h>

#include "metadata_commons.h"
#include "support/str_encrypt.h"

TEST(StrEncryptForTest, MakesValuesThatStrDecryptReads) {
  EXPECT_EQ(StrDecrypt(StrEncryptForTest("secret")), "secret");
}
