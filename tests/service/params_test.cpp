/*
 * Checks the lifecycle of EWS_Params. The first reader call creates the set with its defaults, and
 * instance() returns that same object until close_instance(). Closing with no set, or closing
 * twice, does no harm. After a close, the next read recreates the set with the defaults. Each test
 * closes the set before and after it runs, so no test sees values that another stored.
 */
#include <gtest/gtest.h>

#include "exchange/ews/ews_params.h"
#include "tests/support/common/service_options.h"

namespace
{
class Params_Lifecycle : public ::testing::Test
{
protected:
  void SetUp() override { EWS_Params::close_instance(); }
  void TearDown() override { EWS_Params::close_instance(); }
};

TEST_F(Params_Lifecycle, FirstReadCreatesTheDefaults)
{
  // A reader is called before instance(), showing that a read alone creates the set.
  EXPECT_EQ(EWS_Params::paging_size(), 1000);
  EWS_Params* p = EWS_Params::instance();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(EWS_Params::instance(), p);
  EXPECT_EQ(EWS_Params::send_timeout(), 60);
  EXPECT_EQ(EWS_Params::recv_timeout(), 60);
  EXPECT_EQ(EWS_Params::conn_timeout(), 30);
  EXPECT_EQ(EWS_Params::conn_retry_times(), 3);
  EXPECT_EQ(EWS_Params::retry_times(), 3);
  EXPECT_EQ(EWS_Params::retry_timeout(), 30);
  EXPECT_EQ(EWS_Params::batch_size(), 50);
}

TEST_F(Params_Lifecycle, CloseWithoutInstanceAndTwiceIsHarmless)
{
  EWS_Params::close_instance();
  EWS_Params::close_instance();
  EXPECT_EQ(EWS_Params::batch_size(), 50);
  EWS_Params::close_instance();
  EWS_Params::close_instance();
}

TEST_F(Params_Lifecycle, RecreatedWithDefaultsAfterClose)
{
  // 0 and -1 are stored as given; the set applies no range checks to these options.
  ASSERT_EQ(test_support::init_service({ "--batch-size", "7", "--retry-timeout", "0", "--retry-times", "-1" }), 0);
  EXPECT_EQ(EWS_Params::batch_size(), 7);
  EXPECT_EQ(EWS_Params::retry_timeout(), 0);
  EXPECT_EQ(EWS_Params::retry_times(), -1);
  EWS_Params::close_instance();
  EXPECT_EQ(EWS_Params::batch_size(), 50);
  EXPECT_EQ(EWS_Params::retry_timeout(), 30);
  EXPECT_EQ(EWS_Params::retry_times(), 3);
}
}
