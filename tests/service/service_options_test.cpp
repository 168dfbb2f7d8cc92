/*
 * Drives the EWS service's init with option words through test_support::init_service. For each
 * case it checks the return code, all eight stored parameters, the error line logged and the debug
 * summary. A table covers the accepted forms, bad numbers, unknown or incomplete options and
 * repeats. Separate tests cover a second init, fini, the factory and the deleter's assertion. Each
 * table case starts from a closed set, so values begin at the defaults.
 */
#include <climits>
#include <string>
#include <vector>

#include <ace/Log_Msg.h>
#include <gtest/gtest.h>

#include "exchange/ews/ews_params.h"
#include "exchange/ews/ews_service.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/service_options.h"

namespace
{
// The eight parameters, in the order of the readers and of the debug summary.
struct Values
{
  int send, recv, conn, conn_retry, retry, retry_timeout, batch, paging;
};

// The values a freshly created set answers.
const Values defaults = { 60, 60, 30, 3, 3, 30, 50, 1000 };

Values current()
{
  return { EWS_Params::send_timeout(),     EWS_Params::recv_timeout(), EWS_Params::conn_timeout(),
           EWS_Params::conn_retry_times(), EWS_Params::retry_times(),  EWS_Params::retry_timeout(),
           EWS_Params::batch_size(),       EWS_Params::paging_size() };
}

bool operator==(const Values& a, const Values& b)
{
  return a.send == b.send && a.recv == b.recv && a.conn == b.conn && a.conn_retry == b.conn_retry &&
         a.retry == b.retry && a.retry_timeout == b.retry_timeout && a.batch == b.batch && a.paging == b.paging;
}

// Lets gtest print both sides when a Values comparison fails.
std::ostream& operator<<(std::ostream& os, const Values& v)
{
  return os << "{" << v.send << "," << v.recv << "," << v.conn << "," << v.conn_retry << "," << v.retry << ","
            << v.retry_timeout << "," << v.batch << "," << v.paging << "}";
}

// Rebuilds the exact debug line that init logs on success, so whole lines are compared rather than
// fragments. The 512-byte buffer holds the fixed text plus eight ints of at most 11 characters
// each.
std::string summary(const Values& v)
{
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "Exchange EWS params: --send-timeout = %d, --recv-timeout = %d, --connect-timeout = %d, "
                "--connect-retry-times = %d, --retry-times = %d, --retry-timeout = %d, --batch-size = %d, "
                "--paging-size = %d\n",
                v.send, v.recv, v.conn, v.conn_retry, v.retry, v.retry_timeout, v.batch, v.paging);
  return buf;
}

struct Init_Case
{
  const char* name;
  std::vector<std::string> words;
  int result;
  Values after;
  // Exact error line expected, or empty for none.
  std::string error;
};

// Returns a copy of v with only the member m points at changed; for example, with(defaults,
// &Values::batch, 30) gives the defaults with batch 30.
Values with(Values v, int Values::*m, int value)
{
  v.*m = value;
  return v;
}

class Service_Init : public ::testing::TestWithParam<Init_Case>
{
protected:
  void SetUp() override { EWS_Params::close_instance(); }
  void TearDown() override { EWS_Params::close_instance(); }
};

TEST_P(Service_Init, StoresValuesLogsAndReturns)
{
  const Init_Case& c = GetParam();
  test_support::Log_Capture log;
  // On failure, log.dump() prints every captured line.
  EXPECT_EQ(test_support::init_service(c.words), c.result) << log.dump();
  EXPECT_EQ(current(), c.after);
  if (c.error.empty())
    EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
  else
    EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ c.error }) << log.dump();
  // The summary is logged only when init succeeds and shows the values after init; a failed init
  // logs no debug line.
  if (c.result == 0)
    EXPECT_EQ(log.texts(LM_DEBUG), std::vector<std::string>{ summary(c.after) }) << log.dump();
  else
    EXPECT_EQ(log.count(LM_DEBUG), 0u) << log.dump();
}

// Worked cases: "30x" stores 30 because reading stops at x. In "--batch-size --paging-size 5", the
// second option is taken as the value and fails. After "--recv-timeout 10 --batch-size x", recv
// stays 10 even though init returns -1. Unknown, short and value-less options are skipped with the
// line "Unknown EWS option -?.", and init still returns 0.
const Init_Case init_cases[] = {
  { "NoWordsLogsTheDefaults", {}, 0, defaults, "" },
  { "EveryOptionStored",
    { "--send-timeout", "1", "--recv-timeout", "2", "--connect-timeout", "3", "--connect-retry-times", "4",
      "--retry-times", "5", "--retry-timeout", "6", "--batch-size", "7", "--paging-size", "8" },
    0,
    { 1, 2, 3, 4, 5, 6, 7, 8 },
    "" },
  { "EqualsFormIsAccepted", { "--paging-size=250" }, 0, with(defaults, &Values::paging, 250), "" },
  { "TextAfterDigitsIgnored", { "--batch-size", "30x" }, 0, with(defaults, &Values::batch, 30), "" },
  { "LettersAreInvalid", { "--batch-size", "x" }, -1, defaults, "Invalid number: x.\n" },
  { "LonePlusIsInvalid", { "--batch-size", "+" }, -1, defaults, "Invalid number: +.\n" },
  { "EmptyValueIsInvalid", { "--batch-size", "" }, -1, defaults, "Invalid number: .\n" },
  { "LeadingBlankIsInvalid", { "--batch-size", " 5" }, -1, defaults, "Invalid number:  5.\n" },
  { "HugeValueOverflows", { "--batch-size", "99999999999" }, -1, defaults, "Integer overflow number: 99999999999.\n" },
  { "IntMaxPlusOneOverflows",
    { "--batch-size", "2147483648" },
    -1,
    defaults,
    "Integer overflow number: 2147483648.\n" },
  { "IntMinMinusOneOverflows",
    { "--batch-size", "-2147483649" },
    -1,
    defaults,
    "Integer overflow number: -2147483649.\n" },
  { "IntMaxStored", { "--retry-timeout", "2147483647" }, 0, with(defaults, &Values::retry_timeout, INT_MAX), "" },
  { "IntMinStored", { "--retry-timeout", "-2147483648" }, 0, with(defaults, &Values::retry_timeout, INT_MIN), "" },
  { "NegativeStoredUnchanged", { "--retry-times", "-5" }, 0, with(defaults, &Values::retry, -5), "" },
  { "PlusSignStored", { "--retry-times", "+7" }, 0, with(defaults, &Values::retry, 7), "" },
  { "ZeroStored", { "--batch-size", "0" }, 0, with(defaults, &Values::batch, 0), "" },
  { "MinusZeroStored", { "--batch-size", "-0" }, 0, with(defaults, &Values::batch, 0), "" },
  { "LeadingZerosNeverOverflow", { "--paging-size", "000000000000042" }, 0, with(defaults, &Values::paging, 42), "" },
  { "UnknownOptionSkipped",
    { "--no-such-option", "--batch-size", "9" },
    0,
    with(defaults, &Values::batch, 9),
    "Unknown EWS option -?.\n" },
  { "ShortOptionSkipped", { "-x" }, 0, defaults, "Unknown EWS option -?.\n" },
  { "MissingValueSkipped",
    { "--batch-size", "9", "--retry-times" },
    0,
    with(defaults, &Values::batch, 9),
    "Unknown EWS option -?.\n" },
  { "NextOptionSwallowedAsValue",
    { "--batch-size", "--paging-size", "5" },
    -1,
    defaults,
    "Invalid number: --paging-size.\n" },
  { "EarlierValuesStayOnFailure",
    { "--recv-timeout", "10", "--batch-size", "x" },
    -1,
    with(defaults, &Values::recv, 10),
    "Invalid number: x.\n" },
  { "LastRepeatWins", { "--batch-size", "10", "--batch-size", "20" }, 0, with(defaults, &Values::batch, 20), "" },
  { "PlainWordsIgnored", { "EWS", "--batch-size", "11", "trailing" }, 0, with(defaults, &Values::batch, 11), "" },
};

INSTANTIATE_TEST_SUITE_P(Table, Service_Init, ::testing::ValuesIn(init_cases),
                         [](const ::testing::TestParamInfo<Init_Case>& i) { return std::string(i.param.name); });

// The second init leaves batch at 10: init changes only the options it is given, and the set is
// not recreated between calls.
TEST(ServiceReconfiguration, LaterInitKeepsValuesItIsNotGiven)
{
  EWS_Params::close_instance();
  ASSERT_EQ(test_support::init_service({ "--batch-size", "10", "--paging-size", "20" }), 0);
  ASSERT_EQ(test_support::init_service({ "--paging-size", "30" }), 0);
  EXPECT_EQ(EWS_Params::batch_size(), 10);
  EXPECT_EQ(EWS_Params::paging_size(), 30);
  EWS_Params::close_instance();
}

TEST(ServiceFini, ReleasesTheParameterSet)
{
  EWS_Params::close_instance();
  // fini releases the set, so the next read recreates it with defaults; a second fini, now with
  // that new set, also returns 0.
  EWS_Service service;
  ASSERT_EQ(test_support::init_service({ "--batch-size", "10" }), 0);
  EXPECT_EQ(service.fini(), 0);
  EXPECT_EQ(EWS_Params::batch_size(), 50);
  EXPECT_EQ(service.fini(), 0);
  EWS_Params::close_instance();
}

TEST(ServiceFactory, StoresTheDeleterAndMakesAService)
{
  ACE_Service_Object_Exterminator gobbler = nullptr;
  ACE_Service_Object* so = _make_EWS_Service(&gobbler);
  ASSERT_NE(so, nullptr);
  ASSERT_NE(gobbler, nullptr);
  EXPECT_NE(dynamic_cast<EWS_Service*>(so), nullptr);
  gobbler(so);

  // A null exterminator pointer is accepted, and a service is still returned.
  ACE_Service_Object* bare = _make_EWS_Service(nullptr);
  ASSERT_NE(bare, nullptr);
  delete bare;
}

// EXPECT_DEATH runs the block in a child process and matches its stderr against "_p != 0", so the
// child points ACE's log at stderr first.
TEST(ServiceFactoryDeathTest, DeleterReportsANullPointerThroughAceAssert)
{
  // ACE's assertion report names the failed expression; what happens next is ACE's (it aborts).
  EXPECT_DEATH(
    {
      ACE_LOG_MSG->open(ACE_TEXT("deleter"), ACE_Log_Msg::STDERR);
      _gobble_EWS_Service(nullptr);
    },
    "_p != 0");
}
}
