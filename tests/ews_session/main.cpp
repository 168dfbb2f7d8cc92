#include <gtest/gtest.h>

#include "tests/support/common/test_certs.h"

// The HTTPS cases verify the server against the test CA through OpenSSL's default verify paths,
// which must point at it before the first TLS context exists.
int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests))
    test_support::trust_test_ca_for_openssl();
  return RUN_ALL_TESTS();
}
