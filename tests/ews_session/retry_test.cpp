// The retry rule: which failures are retried, the waits and their budget, and the lines logged,
// against the EWS test server scripted to fail.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

#include "exchange/ews/ews_client.h"
#include "tests/ews_session/session_fixture.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"

using session_test::configure;
using session_test::contains;
using session_test::element;
using test_support::Ews_Reply;
using test_support::Ews_Test_Server;
using test_support::Log_Capture;

namespace
{
const char USER[] = "owner@example.com";

// The warning logged before each wait, naming its length in seconds; under the default rule the
// waits are 1, 2, 4 and 8.
std::string warning(unsigned int seconds)
{
  return "Failed to request EWS to 'FindFolder', retry at " + std::to_string(seconds) + " seconds.\n";
}

// The closing error names the configured retry count, not the attempts made: it says 3 even when a
// failure that is not retried stopped after one attempt, and -1 when the count is negative.
std::string final_line(int retry_times)
{
  return "Failed to request EWS to 'FindFolder' after retrying " + std::to_string(retry_times) + " times.\n";
}

// Each test starts with a client initialised against the fixture's server and impersonating a
// second mailbox; the tests compare sleeper.waits, the waits asked for, with the expected ones.
class Retry : public session_test::Session_Test
{
protected:
  void SetUp() override
  {
    session_test::Session_Test::SetUp();
    ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string("pw"), nullptr, "shared@example.com"));
  }

  // Clears the list first, so a failed call can be seen to leave it empty.
  bool list()
  {
    folders.clear();
    return client.list_folders("", folders, false);
  }

  // Failed attempts logged by the fault report, in order.
  static std::vector<std::string> attempt_lines(const Log_Capture& log)
  {
    // Keeps only the per-attempt fault reports, which start with this header, leaving out the
    // closing line.
    std::vector<std::string> out;
    for (const std::string& l : log.texts(LM_ERROR))
      if (l.rfind("EWS 'FindFolder' failed:\n", 0) == 0)
        out.push_back(l);
    return out;
  }

  Ews_Test_Server server;
  EWS_Client client;
  EWS_Folders folders;
};

// One scripted failure: the reply the server sends each time and, when not null, text that each
// attempt's fault report must contain.
struct Failure_Case
{
  const char* name;
  Ews_Reply reply;
  bool retried;
  const char* report_holds;  // a fragment of the fault report of each attempt, or null
};
}

TEST_F(Retry, FirstAttemptSucceedsQuietly)
{
  Log_Capture log;
  EXPECT_TRUE(list());
  EXPECT_FALSE(folders.empty());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
  EXPECT_EQ(log.count(LM_WARNING), 0u) << log.dump();
}

TEST_F(Retry, TransientFailuresEveryTimeUseUpTheDefaultRetries)
{
  // Default: 3 retries (4 attempts) with waits 1, 2, 4, 8 inside a budget of 30 seconds.  The last
  // attempt's failure still gets its warning and wait before the rule gives up.
  const Failure_Case cases[] = {
    { "HTTP 503", Ews_Reply::http_503(), true, nullptr },
    { "busy server's SOAP fault", Ews_Reply::server_busy(), true, "ErrorServerBusy" },
    { "connection dropped", Ews_Reply::drop(), true, "End of file or no input" },
    { "reply cut short inside its body", Ews_Reply::truncated(), true, "End of file or no input" },
  };
  for (const Failure_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      server.clear_requests();
      server.script_every(c.reply);
      sleeper.waits.clear();
      Log_Capture log;

      EXPECT_FALSE(list());
      EXPECT_TRUE(folders.empty());
      EXPECT_EQ(server.request_count(), 4u);
      EXPECT_EQ(sleeper.waits, (std::vector<unsigned int>{ 1, 2, 4, 8 }));
      EXPECT_EQ(log.texts(LM_WARNING), (std::vector<std::string>{ warning(1), warning(2), warning(4), warning(8) }));
      const std::vector<std::string> attempts = attempt_lines(log);
      EXPECT_EQ(attempts.size(), 4u) << log.dump();
      for (const std::string& l : attempts)
        {
          if (c.report_holds != nullptr)
            {
              EXPECT_TRUE(contains(l, c.report_holds)) << l;
            }
        }
      ASSERT_FALSE(log.texts(LM_ERROR).empty());
      EXPECT_EQ(log.texts(LM_ERROR).back(), final_line(3));
      // Four attempt reports plus the closing line.
      EXPECT_EQ(log.count(LM_ERROR), 5u) << log.dump();
      // Every attempt, retries included, carries the whole SOAP header.
      for (const test_support::Ews_Recorded_Request& r : server.requests())
        {
          // Each retry repeats the version, the impersonation and the basic credentials, not only
          // the first request.
          EXPECT_EQ(session_test::requested_version(r.body), "Exchange2010_SP1");
          EXPECT_EQ(session_test::impersonated(r.body), "shared@example.com");
          EXPECT_TRUE(r.has_basic);
        }
    }
}

// A failure that is not retried: one attempt, no wait and no warning, then two errors, its report
// and the closing line.
TEST_F(Retry, OtherFailuresEndTheRuleAtOnce)
{
  const Failure_Case cases[] = {
    { "500 fault without ErrorServerBusy", Ews_Reply::internal_error(), false, "ErrorInternalServerError" },
    { "500 without a SOAP body", Ews_Reply::non_soap_500(), false, "500" },
    { "401", Ews_Reply::http_401(), false, "401" },
    { "404", Ews_Reply::raw(404, "<html>not here</html>", "text/html"), false, "404" },
  };
  for (const Failure_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      server.clear_requests();
      server.script_every(c.reply);
      sleeper.waits.clear();
      Log_Capture log;

      EXPECT_FALSE(list());
      EXPECT_EQ(server.request_count(), 1u);
      EXPECT_TRUE(sleeper.waits.empty());
      EXPECT_EQ(log.count(LM_WARNING), 0u) << log.dump();
      const std::vector<std::string> errors = log.texts(LM_ERROR);
      ASSERT_EQ(errors.size(), 2u) << log.dump();
      EXPECT_TRUE(contains(errors[0], c.report_holds)) << errors[0];
      // The report must not mention ErrorServerBusy, the fault code that makes the busy case
      // retried while these 500 replies are not.
      EXPECT_FALSE(contains(errors[0], "ErrorServerBusy")) << errors[0];
      // The configured count, although no retry was made.
      EXPECT_EQ(errors[1], final_line(3));
    }
}

TEST_F(Retry, BusyServerOnceThenSuccess)
{
  // The failure is scripted once, so the retry after a single one-second wait gets a normal reply
  // and the call succeeds.
  server.script(Ews_Reply::server_busy(5000));
  Log_Capture log;
  EXPECT_TRUE(list());
  EXPECT_FALSE(folders.empty());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(sleeper.waits, std::vector<unsigned int>{ 1 });
  EXPECT_EQ(log.texts(LM_WARNING), std::vector<std::string>{ warning(1) });
  const std::vector<std::string> errors = log.texts(LM_ERROR);
  ASSERT_EQ(errors.size(), 1u) << log.dump();
  // The report begins with the user, the impersonated mailbox, the endpoint and the transport's
  // error and HTTP status, and carries the fault code further on.
  EXPECT_EQ(
    errors[0].rfind("EWS 'FindFolder' failed:\nusername = owner@example.com, impersonation = shared@example.com, "
                    "endpoint = " +
                      server.endpoint() + ", error=12, status=500, errnum=",
                    0),
    0u)
    << errors[0];
  EXPECT_TRUE(contains(errors[0], "ErrorServerBusy"));
}

TEST_F(Retry, HeaderOfAFailedReplyIsNotSentBack)
{
  // The busy reply carries a header part of its own; the retry sends the client's six parts only.
  const std::string header =
    "<t:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2\" MinorBuildNumber=\"3\"/>";
  const std::string fault =
    "<s:Fault><faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/2006/types\">a:ErrorServerBusy</faultcode>"
    "<faultstring xml:lang=\"en-US\">The server cannot service this request right now.</faultstring>"
    "<detail><e:ResponseCode xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">ErrorServerBusy"
    "</e:ResponseCode></detail></s:Fault>";
  server.script(Ews_Reply::raw(500, test_support::ews_soap_envelope(fault, header)));
  // With impersonation turned off, neither attempt's header may hold an impersonation part.
  client.impersonate("");

  Log_Capture log;
  EXPECT_TRUE(list()) << log.dump();
  const std::vector<test_support::Ews_Recorded_Request> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const test_support::Ews_Recorded_Request& r : seen)
    {
      const std::string h = element(r.body, "SOAP-ENV:Header");
      EXPECT_EQ(session_test::requested_version(r.body), "Exchange2010_SP1") << r.body;
      EXPECT_FALSE(contains(h, "ServerVersionInfo")) << r.body;
      EXPECT_FALSE(contains(h, "ExchangeImpersonation")) << r.body;
    }
}

namespace
{
// printed_retry_times is the count the closing line shows.
struct Budget_Case
{
  const char* name;
  std::vector<std::string> options;
  size_t attempts;
  std::vector<unsigned int> waits;
  int printed_retry_times;
};
}

// Each wait doubles from 1, and a retry is dropped when the waits so far plus the next one would
// reach the budget: with budget 4, 0+1 and 1+2 stay below it but 3+4 does not, giving 3 attempts
// and waits 1 and 2, while budget 3 already stops at 1+2. The count is checked after the wait,
// which is why --retry-times 0 still waits 1 second; a negative count leaves the default budget of
// 30 to stop at 15+16.
TEST_F(Retry, RetryCountAndWaitBudget)
{
  const Budget_Case cases[] = {
    { "budget 0 retries nothing", { "--retry-timeout", "0" }, 1, {}, 3 },
    { "budget reached exactly is not retried", { "--retry-timeout", "3" }, 2, { 1 }, 3 },
    { "budget just above", { "--retry-timeout", "4" }, 3, { 1, 2 }, 3 },
    { "negative budget leaves the count to decide", { "--retry-timeout", "-1" }, 4, { 1, 2, 4, 8 }, 3 },
    { "no retries: one attempt, still its wait", { "--retry-times", "0" }, 1, { 1 }, 0 },
    { "negative count: the budget decides", { "--retry-times", "-1" }, 5, { 1, 2, 4, 8 }, -1 },
    { "more retries within a larger budget",
      { "--retry-times", "5", "--retry-timeout", "100" },
      6,
      { 1, 2, 4, 8, 16, 32 },
      5 },
  };
  for (const Budget_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      // Closes the parameter instance before configure, so each case's options apply on their own.
      EWS_Params::close_instance();
      configure(c.options);
      server.clear_requests();
      server.script_every(Ews_Reply::http_503());
      sleeper.waits.clear();
      Log_Capture log;

      EXPECT_FALSE(list());
      EXPECT_EQ(server.request_count(), c.attempts);
      EXPECT_EQ(sleeper.waits, c.waits);
      EXPECT_EQ(log.count(LM_WARNING), c.waits.size()) << log.dump();
      EXPECT_EQ(attempt_lines(log).size(), c.attempts) << log.dump();
      ASSERT_FALSE(log.texts(LM_ERROR).empty());
      EXPECT_EQ(log.texts(LM_ERROR).back(), final_line(c.printed_retry_times));
    }
}
