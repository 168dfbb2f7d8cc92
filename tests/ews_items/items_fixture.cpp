/*
 * Gives each Items_Test a sleep seam that records waits, short network time-outs, a fresh test
 * server and a client initialised against it, then tears them down in reverse. The free functions
 * build the canned EWS response messages that tests script into the server, and help read results
 * and log lines back.
 */
#include "tests/ews_items/items_fixture.h"

#include "exchange/ews/ews_clock.h"
#include "exchange/ews/ews_params.h"
#include "tests/ews_items/wire.h"
#include "tests/support/common/service_options.h"
#include "tests/support/common/test_certs.h"

namespace items_test
{
const char* const USER = "backup@example.com";
const char* const PASSWORD = "pa55-w0rd";

void Items_Test::SetUp()
{
  // Before any TLS context exists, so that HTTPS servers of the test CA are trusted.
  test_support::trust_test_ca_for_openssl();
  // Retry waits are appended to sleeps instead of slept, so tests run quickly and can check the
  // exact sequence of waits.
  ews_clock::set_sleeper([this](unsigned int seconds) { sleeps.push_back(seconds); });
  ASSERT_EQ(test_support::init_service({ "--send-timeout", "10", "--recv-timeout", "10", "--connect-timeout", "5" }),
            0);
  server.reset(new test_support::Ews_Test_Server());
  client.reset(new EWS_Client());
  ASSERT_TRUE(client->init(server->endpoint(), USER, secure_string(PASSWORD), nullptr, nullptr));
  // Drops what setup and init logged, so each test sees only its own lines.
  log.clear();
}

void Items_Test::TearDown()
{
  // The client goes before the server it talks to.
  client.reset();
  server.reset();
  EWS_Params::close_instance();
  // Unset last, since the seam's lambda captures this fixture.
  ews_clock::set_sleeper(nullptr);
}

std::vector<std::pair<int, int> > Items_Test::find_item_windows() const
{
  std::vector<std::pair<int, int> > windows;
  for (const test_support::Ews_Recorded_Request& r : server->requests_of("FindItem"))
    {
      const std::vector<wire::Element> view = wire::elements(r.body, "IndexedPageItemView");
      if (view.size() != 1)
        {
          // The request is reported and left out of the result, so window indices can differ from
          // request indices afterwards.
          ADD_FAILURE() << "FindItem without one IndexedPageItemView:\n" << r.body;
          continue;
        }
      const std::optional<std::string> offset = wire::attr(view[0], "Offset");
      const std::optional<std::string> max = wire::attr(view[0], "MaxEntriesReturned");
      // A missing attribute becomes -1; for example, Offset="20" with no MaxEntriesReturned yields
      // (20, -1).
      windows.emplace_back(offset ? std::stoi(*offset) : -1, max ? std::stoi(*max) : -1);
    }
  return windows;
}

std::string item_xml(const std::string& element, const std::string& id, const std::string& change_key,
                     const std::string& subject)
{
  std::string xml = "<t:" + element + ">";
  if (!id.empty())
    {
      // Id and ChangeKey are escaped, so ids holding quotes or ampersands still make valid XML.
      xml += "<t:ItemId Id=\"" + test_support::xml_escape(id) + "\"";
      if (!change_key.empty())
        xml += " ChangeKey=\"" + test_support::xml_escape(change_key) + "\"";
      xml += "/>";
    }
  xml += "<t:Subject>" + test_support::xml_escape(subject) + "</t:Subject></t:" + element + ">";
  return xml;
}

std::string find_item_message(const std::string& items_xml)
{
  // IncludesLastItemInRange is always true, marking this page as the last one.
  return test_support::ews_response_message("FindItemResponseMessage", "Success", "NoError", "",
                                            "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items>" + items_xml +
                                              "</t:Items></m:RootFolder>");
}

std::string export_message(const std::string& id, const std::string& change_key, const std::string& data,
                           bool with_item_id, bool with_data)
{
  std::string inner;
  if (with_item_id)
    {
      inner += "<m:ItemId Id=\"" + test_support::xml_escape(id) + "\"";
      if (!change_key.empty())
        inner += " ChangeKey=\"" + test_support::xml_escape(change_key) + "\"";
      inner += "/>";
    }
  if (with_data)
    inner += "<m:Data>" + wire::base64_encode(data) + "</m:Data>";
  return test_support::ews_response_message("ExportItemsResponseMessage", "Success", "NoError", "", inner);
}

std::string upload_message(const std::string& id)
{
  // The ChangeKey is always "ck"; only the Id varies.
  return test_support::ews_response_message("UploadItemsResponseMessage", "Success", "NoError", "",
                                            "<m:ItemId Id=\"" + test_support::xml_escape(id) + "\" ChangeKey=\"ck\"/>");
}

std::string bytes(const EWS_b64_Data& data)
{
  // An absent buffer yields an empty string instead of being read; otherwise exactly size bytes
  // are copied.
  if (!data.ptr)
    return std::string();
  return std::string(reinterpret_cast<const char*>(data.ptr.get()), static_cast<std::size_t>(data.size));
}

bool logged(const test_support::Log_Capture& log, ACE_Log_Priority level, const std::string& line)
{
  // An empty line also falls to fragment matching.
  if (level == LM_EMERGENCY || line.empty() || line.back() != '\n')
    return log.contains_fragment(level, line);
  return log.contains(level, line);
}
}
