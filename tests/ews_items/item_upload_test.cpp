/*
 * Runs EWS_Client::upload_items against the test server and checks the UploadItems request it
 * builds, the items the server then holds, its retries and the log lines it leaves. sent_items
 * pulls each Item's CreateAction and IsAssociated attributes, its ParentFolderId attributes and
 * its decoded Data out of a recorded body, so tests can compare them stream by stream. Every test
 * relies on the Items_Test fixture for a fresh server, an initialised client, a cleared log and
 * the recorded sleeps.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "tests/ews_items/items_fixture.h"
#include "tests/ews_items/wire.h"
#include "tests/support/common/service_options.h"

using items_test::Items_Test;
using items_test::upload_message;
using test_support::Ews_Reply;

namespace
{
// Copies the characters of s into the byte string that EWS_Items_Data holds; as_string does the
// reverse, so sent, stored and expected data can all be compared as std::string.
std::basic_string<unsigned char> stream(const std::string& s)
{
  return std::basic_string<unsigned char>(s.begin(), s.end());
}

std::string as_string(const std::basic_string<unsigned char>& s)
{
  return std::string(s.begin(), s.end());
}

// An attribute the element lacks stays std::nullopt, so a test can tell a missing attribute from
// an empty one.
struct Sent_Item
{
  std::optional<std::string> create_action;
  std::optional<std::string> is_associated;
  std::optional<std::string> parent_id;
  std::optional<std::string> parent_change_key;
  bool has_item_id = false;
  std::string data;
};

// The Item elements of one UploadItems body, each with what it carried.
std::vector<Sent_Item> sent_items(const std::string& body)
{
  std::vector<Sent_Item> sent;
  const std::vector<wire::Element> items = wire::elements(body, "Item");
  const std::vector<wire::Element> parents = wire::elements(body, "ParentFolderId");
  const std::vector<wire::Element> data = wire::elements(body, "Data");
  // Items, parents and Data are paired by position, so their counts must agree; the loop below
  // stops at the shortest list, so a mismatch fails here instead of indexing past an end.
  EXPECT_EQ(parents.size(), items.size()) << body;
  EXPECT_EQ(data.size(), items.size()) << body;
  // An upload only creates new items, so no ItemId may appear anywhere in the body.
  EXPECT_TRUE(wire::elements(body, "ItemId").empty()) << body;
  for (std::size_t n = 0; n < items.size() && n < parents.size() && n < data.size(); ++n)
    {
      Sent_Item s;
      s.create_action = wire::attr(items[n], "CreateAction");
      s.is_associated = wire::attr(items[n], "IsAssociated");
      s.parent_id = wire::attr(parents[n], "Id");
      s.parent_change_key = wire::attr(parents[n], "ChangeKey");
      // Data travels as base64 text; decoding it gives back the raw bytes that were uploaded.
      s.data = wire::base64_decode(wire::text(body, data[n]));
      sent.push_back(s);
    }
  return sent;
}

class Item_Upload : public Items_Test
{
};

TEST_F(Item_Upload, SendsEveryStreamInOneRequestAsNewItemsOfTheFolder)
{
  const std::string folder = server->add_folder(server->root_id(), "Restored");
  std::string binary;
  // All 256 byte values, doubled to 512 bytes, so base64 coding of every possible byte is checked,
  // not only text.
  for (int n = 0; n < 256; ++n)
    binary.push_back(static_cast<char>(n));
  const EWS_Items_Data streams{ stream("first stream, eleven bytes"), stream(binary + binary), stream("third") };

  ASSERT_TRUE(client->upload_items(folder, streams)) << log.dump();

  // All three streams must go in a single request rather than one request per stream.
  ASSERT_EQ(server->request_count(), 1u);
  const test_support::Ews_Recorded_Request request = server->requests().at(0);
  EXPECT_EQ(request.operation, "UploadItems");
  const std::vector<Sent_Item> sent = sent_items(request.body);
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t n = 0; n < sent.size(); ++n)
    {
      SCOPED_TRACE(n);
      EXPECT_EQ(sent[n].create_action, "CreateNew");
      EXPECT_EQ(sent[n].is_associated, std::nullopt);
      EXPECT_EQ(sent[n].parent_id, folder);
      EXPECT_EQ(sent[n].parent_change_key, std::nullopt);
      EXPECT_EQ(sent[n].data, as_string(streams[n]));
    }

  // The server made three new items of exactly those bytes.
  std::vector<std::string> stored;
  for (const test_support::Ews_Test_Item& i : server->items(folder))
    stored.push_back(i.data);
  // The server's item order is not relied on, so both lists are sorted before comparing.
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> expected{ as_string(streams[0]), as_string(streams[1]), as_string(streams[2]) };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);

  // The logged size is 26, the length of "first stream, eleven bytes" alone, not the 543 bytes of
  // all three streams (26 + 512 + 5).
  EXPECT_TRUE(log.contains(LM_TRACE,
                           "Uploading items for mailbox '" + std::string(items_test::USER) + "', size = 26.\n"))
    << log.dump();
  EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
}

TEST_F(Item_Upload, AReplyLaterThanTheReceiveTimeOutSendsTheUploadAgain)
{
  // The server stores the item and answers late; the client gives up reading, retries, and the
  // server stores the item a second time.
  ASSERT_EQ(test_support::init_service({ "--recv-timeout", "1" }), 0);
  // A second client, initialised after init_service sets the 1-second receive time-out, unlike the
  // fixture's client, which was set up with 10 seconds.
  EWS_Client impatient;
  ASSERT_TRUE(impatient.init(server->endpoint(), items_test::USER, secure_string(items_test::PASSWORD), nullptr,
                             nullptr));
  const std::string folder = server->add_folder(server->root_id(), "Restored");
  // The first reply is held back 2500 ms, longer than the 1-second receive time-out.
  server->script({ Ews_Reply::delay(2500) });

  ASSERT_TRUE(impatient.upload_items(folder, EWS_Items_Data{ stream("stored twice") })) << log.dump();
  // One wait of 1 second between the timed-out try and the retry, recorded by the fixture's
  // sleeper instead of slept.
  EXPECT_EQ(sleeps, std::vector<unsigned int>{ 1 });
  // The late answer is recorded once the server has sent it.
  for (int waited_ms = 0; server->items(folder).size() < 2 && waited_ms < 5000; waited_ms += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Both the timed-out request and the retry reached the server, so the same stream is stored
  // twice.
  EXPECT_EQ(server->requests_of("UploadItems").size(), 2u) << log.dump();
  EXPECT_EQ(server->items(folder).size(), 2u);
}

TEST_F(Item_Upload, NothingToSendIsTrueWithoutASession)
{
  EWS_Client never_initialised;
  // An empty list returns true before anything looks at the session, so even an uninitialised
  // client succeeds without sending or logging anything.
  EXPECT_TRUE(never_initialised.upload_items("folder", EWS_Items_Data()));
  EXPECT_TRUE(client->upload_items("folder", EWS_Items_Data()));
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(Item_Upload, AnEmptyFolderIdAndAnEmptyStreamGoOutAsTheyAre)
{
  // One success message, to match the single stream sent.
  server->script(Ews_Reply::raw(200, test_support::ews_response("UploadItems", upload_message("new-1"))));
  ASSERT_TRUE(client->upload_items("", EWS_Items_Data{ stream("") })) << log.dump();

  ASSERT_EQ(server->request_count(), 1u);
  const std::string body = server->requests().at(0).body;
  const std::vector<Sent_Item> sent = sent_items(body);
  ASSERT_EQ(sent.size(), 1u);
  // The empty folder id goes out as an empty Id, not replaced by a distinguished folder.
  EXPECT_EQ(sent[0].parent_id, "");
  EXPECT_EQ(sent[0].data, "");
  EXPECT_TRUE(wire::elements(body, "DistinguishedFolderId").empty()) << body;
  EXPECT_TRUE(log.contains(LM_TRACE,
                           "Uploading items for mailbox '" + std::string(items_test::USER) + "', size = 0.\n"))
    << log.dump();
}

// Each row answers an upload of three streams; every one must fail after exactly one request.
TEST_F(Item_Upload, FailsUnlessEveryStreamIsConfirmed)
{
  // Wraps the given response messages in an HTTP 200 UploadItems response.
  auto reply = [](const std::string& messages) {
    return Ews_Reply::raw(200, test_support::ews_response("UploadItems", messages));
  };
  const std::string ok = upload_message("new");
  const struct
  {
    const char* name;
    Ews_Reply reply;
    std::string line;  // exact line, or a fragment when it ends without a newline
  } cases[] = {
    { "request refused", Ews_Reply::internal_error(),
      "Failed to request EWS to 'UploadItems' after retrying 3 times.\n" },
    { "no ResponseMessages", Ews_Reply::raw(200, test_support::ews_response("UploadItems", "", false)),
      "EWS 'UploadItems' returns empty ResponseMessages.\n" },
    { "no UploadItemsResponse element", Ews_Reply::raw(200, test_support::ews_soap_envelope("")),
      "EWS 'UploadItems' returns empty ResponseMessages.\n" },
    { "one stream refused",
      reply(ok +
            test_support::ews_response_message("UploadItemsResponseMessage", "Error", "ErrorInvalidArgument",
                                               "bad stream") +
            ok),
      "EWS 'UploadItems' failed: ResponseClass = 2, ResponseCode = " },
    { "messages of another operation", reply(ok + ok + items_test::export_message("x", "", "y")),
      "EWS 'UploadItems' returns unexpected ResponseMessage kind 18, expect 17.\n" },
    { "empty ResponseMessages", reply(""), "EWS 'UploadItems' response with invalid items count, expect 3, got 0.\n" },
    { "fewer messages than streams", reply(ok + ok),
      "EWS 'UploadItems' response with invalid items count, expect 3, got 2.\n" },
    { "more messages than streams", reply(ok + ok + ok + ok),
      "EWS 'UploadItems' response with invalid items count, expect 3, got 4.\n" },
  };
  // Three streams, so each reply is judged against an expected count of 3.
  const EWS_Items_Data streams{ stream("a"), stream("bb"), stream("ccc") };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      // The log, recorded requests and script are reset per row, so each row's request count and
      // error line are its own.
      log.clear();
      server->clear_requests();
      server->script(c.reply);
      EXPECT_FALSE(client->upload_items("folder", streams));
      EXPECT_EQ(server->request_count(), 1u);
      EXPECT_TRUE(items_test::logged(log, LM_ERROR, c.line)) << log.dump();
    }
}

TEST_F(Item_Upload, ABusyServerGetsTheWholeRequestAgain)
{
  const std::string folder = server->add_folder(server->root_id(), "Restored");
  // An HTTP 503 and then an EWS server-busy reply; only the third attempt is stored.
  server->script({ Ews_Reply::http_503(), Ews_Reply::server_busy() });
  const EWS_Items_Data streams{ stream("one"), stream("two"), stream("three") };

  ASSERT_TRUE(client->upload_items(folder, streams)) << log.dump();
  // The first try plus one retry for each of the two busy replies.
  ASSERT_EQ(server->request_count(), 3u);
  // Every retry repeats all three streams in their order, not only the ones left unconfirmed.
  for (const test_support::Ews_Recorded_Request& r : server->requests())
    {
      const std::vector<Sent_Item> sent = sent_items(r.body);
      ASSERT_EQ(sent.size(), 3u);
      for (std::size_t n = 0; n < 3; ++n)
        EXPECT_EQ(sent[n].data, as_string(streams[n]));
    }
  // Each retry is preceded by one recorded wait and one warning.
  EXPECT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(log.count(LM_WARNING), 2u) << log.dump();
  // Only the accepted request stored items, so the folder holds three, not nine.
  EXPECT_EQ(server->items(folder).size(), 3u);
}

TEST_F(Item_Upload, OperationsOfAClientWithoutSessionFailWithoutSending)
{
  EWS_Client never_initialised;

  EWS_Items items;
  EXPECT_FALSE(never_initialised.list_items(ewstype__DistinguishedFolderIdNameType__inbox, std::back_inserter(items), 0,
                                            10));
  EXPECT_FALSE(never_initialised.list_items("folder", std::back_inserter(items), 0, 10));
  EXPECT_FALSE(never_initialised.list_all_items("folder", items));
  EXPECT_TRUE(items.empty());
  // Each of the three listing calls logs one emergency line, and none of them logs a trace line
  // first.
  EXPECT_EQ(log.count(LM_EMERGENCY), 3u) << log.dump();
  EXPECT_EQ(log.count(LM_TRACE), 0u) << log.dump();

  log.clear();
  EWS_Export_Requests requests(3);
  EXPECT_FALSE(never_initialised.export_items(requests));
  // A failed export leaves the data pointer of the first request empty.
  EXPECT_FALSE(requests[0].data.ptr);
  EXPECT_TRUE(log.contains_fragment(LM_EMERGENCY, "proxy_.get() is NULL:\n")) << log.dump();

  log.clear();
  EXPECT_FALSE(never_initialised.upload_items("folder", EWS_Items_Data{ stream("x") }));
  // Unlike the listing calls, upload_items logs its trace line before it finds the session
  // missing.
  EXPECT_EQ(log.count(LM_TRACE), 1u) << log.dump();
  EXPECT_TRUE(log.contains_fragment(LM_EMERGENCY, "proxy_.get() is NULL:\n")) << log.dump();

  EXPECT_EQ(server->request_count(), 0u);
}
}
