// The EWS session: init, impersonation, the authentication and SOAP header on the wire, the fault
// report and TLS, against the EWS test server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_endpoint.h"
#include "tests/ews_session/session_fixture.h"
#include "tests/ews_session/test_access.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"

using session_test::contains;
using test_support::Ews_Server_Cert;
using test_support::Ews_Server_Options;
using test_support::Ews_Test_Server;
using test_support::Log_Capture;
typedef EWS_Client_Test_Access Access;

namespace
{
const char USER[] = "Owner@Example.com";
const char PASSWORD[] = "correct horse battery staple";

class Session : public session_test::Session_Test
{
protected:
  // Lists the root folder once and returns what the server saw of that request.
  test_support::Ews_Recorded_Request one_request(EWS_Client& client)
  {
    server.clear_requests();
    EWS_Folders folders;
    EXPECT_TRUE(client.list_folders("", folders, false));
    const std::vector<test_support::Ews_Recorded_Request> seen = server.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? test_support::Ews_Recorded_Request() : seen.back();
  }

  Ews_Test_Server server;
};

}

TEST_F(Session, PasswordAuthenticatesAndSameMailboxApartFromCaseIsNotImpersonated)
{
  server.require_basic(USER, PASSWORD);
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string(PASSWORD), nullptr, "owner@example.COM"));
  EXPECT_EQ(Access::impersonated_mailbox(client), "");
  EXPECT_EQ(Access::mailbox(client), USER);

  const test_support::Ews_Recorded_Request r = one_request(client);
  EXPECT_EQ(r.operation, "FindFolder");
  EXPECT_EQ(r.soap_action, std::string(test_support::EWS_MESSAGES_NS) + "/FindFolder");
  EXPECT_TRUE(r.has_basic);
  EXPECT_EQ(r.basic_user, USER);
  EXPECT_EQ(r.basic_password, PASSWORD);
  EXPECT_FALSE(r.has_bearer);
  EXPECT_EQ(session_test::requested_version(r.body), "Exchange2010_SP1") << r.body;
  EXPECT_FALSE(contains(r.body, "ExchangeImpersonation")) << r.body;
}

TEST_F(Session, AnotherMailboxIsImpersonatedByPrimarySmtpAddress)
{
  server.require_basic(USER, PASSWORD);
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string(PASSWORD), nullptr, "shared@example.com"));
  EXPECT_EQ(Access::mailbox(client), "shared@example.com");

  for (int round = 0; round < 2; ++round)
    {
      // The reply's own header replaces the context's header block: the next request still
      // carries both parts.
      const test_support::Ews_Recorded_Request r = one_request(client);
      EXPECT_TRUE(r.has_basic);
      EXPECT_EQ(r.basic_user, USER);
      EXPECT_EQ(session_test::requested_version(r.body), "Exchange2010_SP1") << r.body;
      EXPECT_EQ(session_test::impersonated(r.body), "shared@example.com") << r.body;
    }
}

TEST_F(Session, ImpersonationChosenBeforeInitAndChangedAfterwards)
{
  EWS_Client client;
  // Before init the user name is still empty, so even the owner's own address is kept.
  client.impersonate("owner@example.com");
  EXPECT_EQ(Access::impersonated_mailbox(client), "owner@example.com");
  // A null or empty mailbox given to init leaves that choice alone.
  ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string(PASSWORD), nullptr, ""));
  EXPECT_EQ(Access::impersonated_mailbox(client), "owner@example.com");
  EXPECT_EQ(session_test::impersonated(one_request(client).body), "owner@example.com");

  client.impersonate("boss@example.com");
  EXPECT_EQ(session_test::impersonated(one_request(client).body), "boss@example.com");

  client.impersonate("");
  EXPECT_EQ(Access::mailbox(client), USER);
  const test_support::Ews_Recorded_Request r = one_request(client);
  EXPECT_FALSE(contains(r.body, "ExchangeImpersonation")) << r.body;
  EXPECT_EQ(session_test::requested_version(r.body), "Exchange2010_SP1") << r.body;

  client.impersonate("OWNER@EXAMPLE.COM");
  EXPECT_EQ(Access::impersonated_mailbox(client), "");

  EWS_Client other;
  other.impersonate("x@example.com");
  ASSERT_TRUE(other.init(server.endpoint(), USER, secure_string(PASSWORD), nullptr, nullptr));
  EXPECT_EQ(Access::impersonated_mailbox(other), "x@example.com");
}

TEST_F(Session, SecondInitIsRefusedAndChangesNothing)
{
  session_test::configure({ "--send-timeout", "11", "--recv-timeout", "12", "--connect-timeout", "13",
                            "--connect-retry-times", "4" });
  EWS_Client client;
  EXPECT_EQ(client.proxy(), nullptr);
  ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string(PASSWORD), nullptr, nullptr));
  ExchangeServiceBindingProxy* proxy = client.proxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->soap->send_timeout, 11);
  EXPECT_EQ(proxy->soap->recv_timeout, 12);
  EXPECT_EQ(proxy->soap->connect_timeout, 13);
  EXPECT_EQ(proxy->soap->connect_retry, 4);
  EXPECT_TRUE(proxy->soap->imode & SOAP_C_UTFSTRING);
  EXPECT_TRUE(proxy->soap->omode & SOAP_C_UTFSTRING);

  Log_Capture log;
  EXPECT_FALSE(client.init("http://other.invalid/EWS", "someone", secure_string("other"), nullptr, "else@example.com"));
  EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "EWS_Client has already been initialized.\n" });
  EXPECT_EQ(client.proxy(), proxy);
  EXPECT_EQ(Access::endpoint(client), server.endpoint());
  EXPECT_EQ(Access::username(client), USER);
  EXPECT_EQ(Access::impersonated_mailbox(client), "");
  const test_support::Ews_Recorded_Request r = one_request(client);
  EXPECT_EQ(r.basic_password, PASSWORD);
}

TEST_F(Session, FaultReportNamesUserAndEndpointButNoSecret)
{
  server.require_basic(USER, "another password");
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), USER, secure_string(PASSWORD), nullptr, "shared@example.com"));

  Log_Capture log;
  EWS_Folders folders;
  EXPECT_FALSE(client.list_folders("", folders, false));
  const std::vector<std::string> errors = log.texts(LM_ERROR);
  ASSERT_EQ(errors.size(), 2u) << log.dump();
  const std::string head =
    "EWS 'FindFolder' failed:\nusername = Owner@Example.com, impersonation = shared@example.com, "
    "endpoint = " +
    server.endpoint() + ", error=401, status=401, errnum=0:\n";
  EXPECT_EQ(errors[0].substr(0, head.size()), head) << errors[0];
  EXPECT_EQ(errors[1], "Failed to request EWS to 'FindFolder' after retrying 3 times.\n");
  EXPECT_FALSE(log.any_contains(PASSWORD)) << log.dump();

  // The report on its own: the same line, and the fault text only where asked for.
  log.clear();
  std::string fault;
  EXPECT_FALSE(Access::dump_proxy_fault(client, "FindFolder", &fault));
  EXPECT_FALSE(fault.empty());
  EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ head + fault + "\n" });
  log.clear();
  EXPECT_FALSE(Access::dump_proxy_fault(client, "FindFolder", nullptr));
  EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ head + fault + "\n" });
  EXPECT_EQ(errors[0], head + fault + "\n");
}

TEST_F(Session, OnlyAnHttpOrHttpsUrlWithAHostAndNoAtSignIsAnEndpoint)
{
  // The SOAP runtime would take the empty endpoint for standard input and output, and "file:"
  // for files.  With an "@" anywhere it reads user information its own way: it finds no host
  // (and talks to standard input and output), reads past the text, or connects elsewhere.
  const std::string host_port = server.endpoint().substr(std::string("http://").size());
  const std::string secret = "S3cret";
  const struct
  {
    std::string endpoint;
    std::string logged;
  } refused[] = {
    { "", "" },
    { "file:///tmp/ews-reply.xml", "file:///tmp/ews-reply.xml" },
    { "ftp://127.0.0.1/EWS/Exchange.asmx", "ftp://127.0.0.1/EWS/Exchange.asmx" },
    { "https:///EWS/Exchange.asmx", "https:///EWS/Exchange.asmx" },
    { "https:/mail.example/EWS/Exchange.asmx", "https:/mail.example/EWS/Exchange.asmx" },
    { "HTTPS:mail.example/EWS/Exchange.asmx", "HTTPS:mail.example/EWS/Exchange.asmx" },
    { "https://", "https://" },
    { "http://:8080/EWS/Exchange.asmx", "http://:8080/EWS/Exchange.asmx" },
    { "127.0.0.1:443/EWS/Exchange.asmx", "127.0.0.1:443/EWS/Exchange.asmx" },
    { "/EWS/Exchange.asmx", "/EWS/Exchange.asmx" },
    { "mailto:owner@example.com", "***@example.com" },
    { "https://owner:" + secret + "@/EWS", "https://***@/EWS" },
    { "http://:@" + host_port, "http://***@" + host_port },
    { "https://:@" + host_port, "https://***@" + host_port },
    { "http://u:%@" + host_port, "http://***@" + host_port },
    { "http://%@" + host_port, "http://***@" + host_port },
    { "http://carol:" + secret + "@" + host_port, "http://***@" + host_port },
    { "http://carol:" + secret + "/x@" + host_port, "http://***@" + host_port },
    { "http://carol:" + secret + "?x@" + host_port, "http://***@" + host_port },
    { "http://carol:" + secret + "#x@" + host_port, "http://***@" + host_port },
    { "carol:" + secret + "@" + host_port + "?back=https://portal", "***@" + host_port + "?back=https://portal" },
    { "https://mail.example/EWS/x@evil.example/", "https://***@evil.example/" },
    { "https://mail.example/EWS/Exchange.asmx?mailbox=a@evil.example", "https://***@evil.example" },
    { "https://owner:pw@mail.example/EWS/x@evil.example/", "https://***@evil.example/" },
  };
  EWS_Client client;
  client.impersonate("chosen@example.com");
  for (const auto& c : refused)
    {
      SCOPED_TRACE(c.endpoint);
      Log_Capture log;
      EXPECT_FALSE(client.init(c.endpoint, USER, secure_string(PASSWORD), nullptr, "other@example.com"));
      EXPECT_EQ(log.texts(LM_ERROR), std::vector<std::string>{ "Invalid EWS endpoint '" + c.logged + "'.\n" })
        << log.dump();
      EXPECT_EQ(log.lines().size(), 1u) << log.dump();
      EXPECT_EQ(client.proxy(), nullptr);
      EXPECT_EQ(Access::endpoint(client), "");
      EXPECT_EQ(Access::username(client), "");
      EXPECT_EQ(Access::impersonated_mailbox(client), "chosen@example.com");

      // Nothing is read or written anywhere: the operations find no proxy.
      log.clear();
      EWS_Folders folders;
      EXPECT_FALSE(client.list_folders("", folders, false));
      EXPECT_TRUE(folders.empty());
      EXPECT_EQ(log.count(LM_EMERGENCY), 1u) << log.dump();
      EXPECT_FALSE(log.any_contains(secret)) << log.dump();
    }
  EXPECT_EQ(server.request_count(), 0u);

  // The scheme in any case; a later init with a good endpoint works.
  std::string upper = server.endpoint();
  ASSERT_EQ(upper.rfind("http://", 0), 0u);
  upper.replace(0, 4, "HTTP");
  ASSERT_TRUE(client.init(upper, USER, secure_string(PASSWORD), nullptr, nullptr));
  EXPECT_EQ(Access::endpoint(client), upper);
  EXPECT_EQ(one_request(client).basic_password, PASSWORD);
}

TEST(Endpoint_Text, MaskingHidesEverythingUpToTheLastAtSign)
{
  const struct
  {
    const char* text;
    const char* masked;
  } cases[] = {
    { "https://user:secret@host/EWS/Exchange.asmx", "https://***@host/EWS/Exchange.asmx" },
    { "HTTPS://user@mail.example:8443/EWS?x=1#f", "HTTPS://***@mail.example:8443/EWS?x=1#f" },
    { "https://:secret@host/", "https://***@host/" },
    { "https://@host/", "https://***@host/" },
    // Passwords holding characters that end the user information for a URL parser.
    { "https://user:12/w@host/EWS", "https://***@host/EWS" },
    { "https://alice:1234?x@host/EWS", "https://***@host/EWS" },
    { "https://alice:12#34@host/EWS", "https://***@host/EWS" },
    { "https://user:s@cret@host/", "https://***@host/" },
    // A "://" after the last "@", or no scheme before it: from the start of the text.
    { "admin:SECRETPASS@host/EWS?back=https://portal", "***@host/EWS?back=https://portal" },
    { "user:secret@host", "***@host" },
    { "us/er:pw@x://h@host", "***@host" },
    { "@", "***@" },
    // An "@" after the host hides the host too.
    { "https://host/mail/someone@example.com", "https://***@example.com" },
    // Nothing to hide: the text as it is.
    { "https://host/EWS/Exchange.asmx", "https://host/EWS/Exchange.asmx" },
    { "not a url", "not a url" },
    { "", "" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(c.masked, ews_endpoint::masked(c.text));
    }
}

TEST(Endpoint_Text, SchemeAndHostAsWritten)
{
  const struct
  {
    const char* text;
    bool ok;
  } cases[] = {
    { "https://outlook.office365.com/EWS/Exchange.asmx", true },
    { "HtTp://127.0.0.1:8080", true },
    { "https://[::1]:9443/EWS", true },
    { "https://host?x", true },
    { "https:/host/EWS", false },
    { "https:host/EWS", false },
    { "https:///host/EWS", false },
    { "https://:443/EWS", false },
    { "https://[]/EWS", false },
    { "https://[::1/EWS", false },
    { "https:\\\\host/EWS", false },
    { "https://ho\\st/EWS", false },
    { "ftp://host/", false },
    { "httpx://host/", false },
    { " https://host/", false },
    { "", false },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(c.ok, ews_endpoint::has_http_scheme_and_host(c.text));
    }
}

TEST_F(Session, ClientWithoutProxyFailsEveryFolderOperationWithAnEmergencyLine)
{
  EWS_Client client;
  {
    Log_Capture log;
    EWS_Folders folders(2);
    EXPECT_FALSE(client.list_folders("", folders, true));
    EXPECT_FALSE(client.list_folders("some-id", folders, true));
    EXPECT_EQ(folders.size(), 2u);
    const std::vector<std::string> lines = log.texts(LM_EMERGENCY);
    ASSERT_EQ(lines.size(), 2u) << log.dump();
    for (const std::string& l : lines)
      {
        EXPECT_EQ(l.rfind("Unexpected error in exchange/ews/ews_client.cpp:", 0), 0u) << l;
        EXPECT_TRUE(contains(l, ", proxy_.get() is NULL:\n")) << l;
      }
    EXPECT_EQ(log.count(LM_TRACE), 0u) << log.dump();
  }
  {
    Log_Capture log;
    EWS_Folder_Creation_Request request;
    request.display_name = "New";
    request.id = "kept";
    EXPECT_FALSE(client.create_folder(ewstype__DistinguishedFolderIdNameType__inbox, request));
    EXPECT_EQ(request.id, "kept");
    EXPECT_EQ(log.texts(LM_TRACE), std::vector<std::string>{ "Creating folder for mailbox ''.\n" });
    EXPECT_EQ(log.count(LM_EMERGENCY), 1u) << log.dump();
  }
}

namespace
{
struct Tls_Case
{
  const char* name;
  Ews_Server_Cert cert;
  bool localhost;
  bool works;
};
}

TEST_F(Session, HttpsVerifiesTheServerCertificate)
{
  const Tls_Case cases[] = {
    { "trusted CA, right host", Ews_Server_Cert::GOOD, true, true },
    { "trusted CA, IP address", Ews_Server_Cert::GOOD, false, true },
    { "untrusted CA", Ews_Server_Cert::UNTRUSTED, true, false },
    { "trusted CA, wrong host", Ews_Server_Cert::WRONG_HOST, true, false },
  };
  for (const Tls_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      Ews_Server_Options options;
      options.https = true;
      options.cert = c.cert;
      Ews_Test_Server tls(options);
      const std::string endpoint = c.localhost ? tls.endpoint_localhost() : tls.endpoint();
      EWS_Client client;
      ASSERT_TRUE(client.init(endpoint, USER, secure_string(PASSWORD), nullptr, nullptr));

      Log_Capture log;
      EWS_Folders folders;
      EXPECT_EQ(client.list_folders("", folders, false), c.works) << log.dump();
      if (c.works)
        {
          EXPECT_FALSE(folders.empty());
          ASSERT_EQ(tls.request_count(), 1u);
          EXPECT_EQ(tls.requests()[0].basic_password, PASSWORD);
          EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
        }
      else
        {
          EXPECT_TRUE(folders.empty());
          EXPECT_EQ(tls.request_count(), 0u);
          const std::vector<std::string> errors = log.texts(LM_ERROR);
          ASSERT_EQ(errors.size(), 2u) << log.dump();
          EXPECT_EQ(errors[0].rfind("EWS 'FindFolder' failed:\nusername = Owner@Example.com, impersonation = , "
                                    "endpoint = " +
                                      endpoint + ", error=",
                                    0),
                    0u)
            << errors[0];
          EXPECT_EQ(errors[1], "Failed to request EWS to 'FindFolder' after retrying 3 times.\n");
          EXPECT_EQ(log.count(LM_WARNING), 0u) << log.dump();
        }
    }
}
