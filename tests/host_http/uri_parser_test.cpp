// URI_Parser over curl's URL parser: the parts, the scheme's default port, and refusals.

#include <string>

#include <gtest/gtest.h>

#include "vorlin/uri_parser.h"

namespace
{
// host_port is the expected host(true), the host followed by ':' and the port, explicit or
// default.
struct Uri_Case
{
  const char* text;
  const char* scheme;
  const char* host;
  const char* host_port;
  unsigned short port;
  bool ssl;
  const char* path;
  const char* query;
};

// The scheme comes back in lower case while the host keeps its case. Without an explicit port,
// port() gives the scheme's default (443, 80, 21). An empty path reads as "/", fragment and user
// info are dropped, and an IPv6 host keeps its brackets.
TEST(UriParserTest, PartsAndTheDefaultPortOfTheScheme)
{
  const Uri_Case cases[] = {
    { "https://login.microsoftonline.com", "https", "login.microsoftonline.com", "login.microsoftonline.com:443", 443,
      true, "/", "" },
    { "http://127.0.0.1:8080/x/y?a=1&b=2#frag", "http", "127.0.0.1", "127.0.0.1:8080", 8080, false, "/x/y", "a=1&b=2" },
    { "HTTPS://Mail.Example.COM:8443/EWS/Exchange.asmx", "https", "Mail.Example.COM", "Mail.Example.COM:8443", 8443,
      true, "/EWS/Exchange.asmx", "" },
    { "https://[::1]:9443/", "https", "[::1]", "[::1]:9443", 9443, true, "/", "" },
    { "http://user:pw@host.example/", "http", "host.example", "host.example:80", 80, false, "/", "" },
    { "ftp://files.example", "ftp", "files.example", "files.example:21", 21, false, "/", "" },
  };
  for (const Uri_Case& c : cases)
    {
      SCOPED_TRACE(c.text);
      URI u;
      ASSERT_TRUE(URI_Parser().parse(c.text, u));
      EXPECT_EQ(c.scheme, u.scheme());
      EXPECT_EQ(c.host, u.host(false));
      EXPECT_EQ(c.host_port, u.host(true));
      EXPECT_EQ(c.port, u.port());
      EXPECT_EQ(c.ssl, u.is_ssl());
      EXPECT_EQ(c.path, u.path());
      EXPECT_EQ(c.query, u.query());
    }
}

// Each bad text is parsed into a URI that already holds a good result, so a refusal must leave
// every part of the target as it was.
TEST(UriParserTest, RefusesWhatIsNotAnAbsoluteUrlAndLeavesTheTargetAlone)
{
  const char* const bad[] = {
    "",
    "not a url",
    "login.microsoftonline.com/tenant",  // no scheme: none is guessed
    "https://",
    "https://host:99999/",
    "https://host:0/",
    "http://exa mple.com/",
    "nosuchscheme://host/",
    "https:///host/EWS",  // no host between the slashes, whatever curl makes of it
    "https:/host/EWS",
    "https:host/EWS",
    "https:\\\\host/EWS",
    " https://host/EWS",
  };
  for (const char* text : bad)
    {
      SCOPED_TRACE(text);
      URI u;
      // ASSERT stops the row if the good text itself fails, since the later checks depend on it.
      ASSERT_TRUE(URI_Parser().parse("https://kept.example:444/", u));
      EXPECT_FALSE(URI_Parser().parse(text, u));
      EXPECT_EQ("kept.example", u.host(false));
      EXPECT_EQ(444, u.port());
    }
  URI u;
  // Null text is refused like empty text.
  EXPECT_FALSE(URI_Parser().parse(nullptr, u));
}
}
