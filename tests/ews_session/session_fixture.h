#ifndef TESTS_EWS_SESSION_SESSION_FIXTURE_H
#define TESTS_EWS_SESSION_SESSION_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/ews_clock.h"
#include "exchange/ews/ews_params.h"
#include "tests/support/common/service_options.h"

namespace session_test
{
// Sets tuning values as the host does, through the service's option words.
inline void configure(std::vector<std::string> words)
{
  ASSERT_EQ(test_support::init_service(std::move(words)), 0);
}

// Records the waits of the retry rule instead of sleeping through them.
class Sleep_Recorder
{
public:
  Sleep_Recorder()
  {
    ews_clock::set_sleeper([this](unsigned int seconds) { waits.push_back(seconds); });
  }
  ~Sleep_Recorder() { ews_clock::set_sleeper(nullptr); }
  Sleep_Recorder(const Sleep_Recorder&) = delete;
  Sleep_Recorder& operator=(const Sleep_Recorder&) = delete;

  std::vector<unsigned int> waits;
};

// Every test starts from the default tuning values and records the waits instead of sleeping.
class Session_Test : public ::testing::Test
{
protected:
  void SetUp() override { EWS_Params::close_instance(); }
  void TearDown() override { EWS_Params::close_instance(); }

  Sleep_Recorder sleeper;
};

// The start tag of the first element whose qualified name is `name` ("ewstype:FolderId"), or ""
// when there is none.
inline std::string start_tag(const std::string& xml, const std::string& name, size_t from = 0)
{
  for (size_t at = xml.find("<" + name, from); at != std::string::npos; at = xml.find("<" + name, at + 1))
    {
      const char next = at + 1 + name.size() < xml.size() ? xml[at + 1 + name.size()] : '\0';
      if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n')
        return xml.substr(at, xml.find('>', at) - at + 1);
    }
  return "";
}

// The whole element `name`, start tag to end tag (or the empty-element tag), or "".
inline std::string element(const std::string& xml, const std::string& name)
{
  const std::string tag = start_tag(xml, name);
  if (tag.empty())
    return "";
  const size_t at = xml.find(tag);
  if (tag.size() >= 2 && tag[tag.size() - 2] == '/')
    return tag;
  const std::string close = "</" + name + ">";
  const size_t end = xml.find(close, at);
  return end == std::string::npos ? "" : xml.substr(at, end + close.size() - at);
}

inline bool contains(const std::string& text, const std::string& fragment)
{
  return text.find(fragment) != std::string::npos;
}

// The mailbox that the SOAP header of a request body impersonates by PrimarySmtpAddress, or ""
// when the header has no ExchangeImpersonation.
inline std::string impersonated(const std::string& body)
{
  const std::string impersonation = element(element(body, "SOAP-ENV:Header"), "ewstype:ExchangeImpersonation");
  const std::string open = "<ewstype:ConnectingSID><ewstype:PrimarySmtpAddress>";
  const std::string close = "</ewstype:PrimarySmtpAddress></ewstype:ConnectingSID>";
  const size_t at = impersonation.find(open);
  if (at == std::string::npos)
    return "";
  const size_t end = impersonation.find(close, at);
  return end == std::string::npos ? "" : impersonation.substr(at + open.size(), end - at - open.size());
}

// The Version that the SOAP header's RequestServerVersion asks for, or "".
inline std::string requested_version(const std::string& body)
{
  const std::string tag = start_tag(element(body, "SOAP-ENV:Header"), "ewstype:RequestServerVersion");
  const size_t at = tag.find(" Version=\"");
  if (at == std::string::npos)
    return "";
  return tag.substr(at + 10, tag.find('"', at + 10) - at - 10);
}
}

#endif
