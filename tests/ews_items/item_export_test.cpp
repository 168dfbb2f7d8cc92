#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "tests/ews_items/items_fixture.h"
#include "tests/support/common/service_options.h"
#include "tests/ews_items/wire.h"

using items_test::Items_Test;
using items_test::bytes;
using items_test::export_message;
using test_support::Ews_Reply;

namespace
{
// Every byte value, NULs included, and a few kilobytes of a pattern that base64 must carry.
std::string binary_bytes(std::size_t size, unsigned seed)
{
  std::string b(size, '\0');
  for (std::size_t n = 0; n < size; ++n)
    b[n] = static_cast<char>((n * 131 + seed * 17 + (n >> 8)) & 0xFF);
  return b;
}

EWS_Export_Requests requests_for(const std::vector<std::string>& ids)
{
  EWS_Export_Requests requests(ids.size());
  for (std::size_t n = 0; n < ids.size(); ++n)
    requests[n].id = ids[n];
  return requests;
}

// The ItemId Ids of every ExportItems request the server saw, one vector per request.
std::vector<std::vector<std::string> > exported_batches(const test_support::Ews_Test_Server& server)
{
  std::vector<std::vector<std::string> > batches;
  for (const test_support::Ews_Recorded_Request& r : server.requests_of("ExportItems"))
    {
      std::vector<std::string> ids;
      for (const wire::Element& e : wire::elements(r.body, "ItemId"))
        {
          EXPECT_EQ(wire::attr(e, "ChangeKey"), std::nullopt) << e.tag;
          ids.push_back(wire::attr(e, "Id").value_or("<no Id>"));
        }
      batches.push_back(ids);
    }
  return batches;
}

class Item_Export : public Items_Test
{
protected:
  // `count` items in a folder of their own, each with distinct binary bytes; ids oldest first.
  std::vector<std::string> add_binary_items(int count, std::size_t size = 300)
  {
    const std::string folder = server->add_folder(server->root_id(), "export " + std::to_string(++folders_));
    std::vector<std::string> ids;
    for (int n = 0; n < count; ++n)
      ids.push_back(server->add_item(folder, test_support::Ews_Test_Item::message("item " + std::to_string(n),
                                                                                  binary_bytes(size + n, n))));
    return ids;
  }

  void expect_filled(const EWS_Export_Request& r)
  {
    SCOPED_TRACE(r.id);
    const std::optional<test_support::Ews_Test_Item> item = server->item(r.id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(bytes(r.data), item->data);
    EXPECT_EQ(r.data.size, static_cast<int>(item->data.size()));
    EXPECT_EQ(r.change_key, item->change_key);
  }

  int folders_ = 0;
};

TEST_F(Item_Export, SendsTheIdsInBatchesAndFillsEveryRequestWithItsBytes)
{
  const std::vector<std::string> ids = add_binary_items(120);
  const struct
  {
    const char* batch_size;
    std::vector<std::size_t> batches;
  } cases[] = { { "50", { 50, 50, 20 } }, { "500", { 120 } }, { "120", { 120 } }, { "119", { 119, 1 } } };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(std::string("batch size ") + c.batch_size);
      ASSERT_EQ(test_support::init_service({ "--batch-size", c.batch_size }), 0);
      server->clear_requests();
      log.clear();

      EWS_Export_Requests requests = requests_for(ids);
      ASSERT_TRUE(client->export_items(requests)) << log.dump();

      const std::vector<std::vector<std::string> > batches = exported_batches(*server);
      ASSERT_EQ(batches.size(), c.batches.size());
      std::size_t at = 0;
      for (std::size_t b = 0; b < batches.size(); ++b)
        {
          EXPECT_EQ(batches[b], std::vector<std::string>(ids.begin() + at, ids.begin() + at + c.batches[b]));
          EXPECT_TRUE(log.contains(LM_TRACE, "Exporting items of mailbox '" + std::string(items_test::USER) +
                                               "', count = " + std::to_string(c.batches[b]) + ".\n"))
            << log.dump();
          at += c.batches[b];
        }
      for (const EWS_Export_Request& r : requests)
        expect_filled(r);
    }
}

TEST_F(Item_Export, EmptyRequestsSendNothingAndLogNothing)
{
  EWS_Export_Requests none;
  EXPECT_TRUE(client->export_items(none));
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(Item_Export, RefusesABatchSizeBelowOne)
{
  const std::vector<std::string> ids = add_binary_items(3);
  for (const char* size : { "0", "-1" })
    {
      SCOPED_TRACE(size);
      ASSERT_EQ(test_support::init_service({ "--batch-size", size }), 0);
      log.clear();
      EWS_Export_Requests requests = requests_for(ids);
      EXPECT_FALSE(client->export_items(requests));
      EXPECT_TRUE(log.contains(LM_ERROR,
                               "EWS 'ExportItems' failed, --batch-size " + std::string(size) + " is below 1.\n"))
        << log.dump();
      for (const EWS_Export_Request& r : requests)
        EXPECT_FALSE(r.data.ptr);
    }
  EXPECT_EQ(server->request_count(), 0u);
}

TEST_F(Item_Export, BytesAreDetachedFromTheClientAndSharedByCopies)
{
  const std::vector<std::string> ids = add_binary_items(2, 200000);
  EWS_Export_Requests requests = requests_for(ids);
  ASSERT_TRUE(client->export_items(requests)) << log.dump();

  EWS_Export_Request copy = requests[0];
  EXPECT_EQ(copy.data.ptr.get(), requests[0].data.ptr.get());
  EXPECT_EQ(requests[0].data.ptr.use_count(), 2);

  // Destroying the client frees its SOAP context and every reply in it; the bytes stay.
  client.reset();
  expect_filled(requests[0]);
  expect_filled(requests[1]);
  requests.clear();
  EXPECT_EQ(copy.data.ptr.use_count(), 1);
  EXPECT_EQ(bytes(copy.data), server->item_data(ids[0]));

  // Exporting into a request again replaces its bytes; the old block goes with its last owner.
  client.reset(new EWS_Client());
  ASSERT_TRUE(client->init(server->endpoint(), items_test::USER, secure_string(items_test::PASSWORD), nullptr,
                           nullptr));
  EWS_Export_Requests again{ copy };
  const boost::shared_ptr<unsigned char> old = again[0].data.ptr;
  copy = EWS_Export_Request();
  ASSERT_TRUE(client->export_items(again)) << log.dump();
  EXPECT_NE(again[0].data.ptr.get(), old.get());
  EXPECT_EQ(old.use_count(), 1);
  expect_filled(again[0]);
}

// Five requests in batches of 2: the second batch gets the reply of each row.  What the requests
// hold afterwards shows how far the export went: the first batch is filled, the second as the
// row says, and the third batch is never sent.  A row without a line is the contrast case: that
// reply is no failure, and the export goes on to the end.
TEST_F(Item_Export, AFailingBatchStopsTheExportAndLeavesItsRequestsAsDocumented)
{
  const std::vector<std::string> ids = add_binary_items(5);
  auto item = [this](const std::string& id) { return server->item(id).value(); };
  auto reply = [](const std::string& messages) {
    return Ews_Reply::raw(200, test_support::ews_response("ExportItems", messages));
  };
  const test_support::Ews_Test_Item c = item(ids[2]);
  const test_support::Ews_Test_Item d = item(ids[3]);
  const std::string c_message = export_message(c.id, c.change_key, c.data);
  const std::string d_message = export_message(d.id, d.change_key, d.data);
  // A message whose Data element is written as given.
  auto data_message = [](const test_support::Ews_Test_Item& i, const std::string& data_xml) {
    return test_support::ews_response_message("ExportItemsResponseMessage", "Success", "NoError", "",
                                              "<m:ItemId Id=\"" + test_support::xml_escape(i.id) + "\" ChangeKey=\"" +
                                                test_support::xml_escape(i.change_key) + "\"/>" + data_xml);
  };
  const std::string shared_c = "<m:Data id=\"shared\">" + wire::base64_encode(c.data) + "</m:Data>";
  const std::string shared_d = "<m:Data id=\"shared\">" + wire::base64_encode(d.data) + "</m:Data>";
  const std::string refer = "<m:Data href=\"#shared\"/>";
  // What dump_proxy_fault logs for a block that the context does not hold (any more).
  const std::string unlink_failed = "EWS 'soap_unlink' failed:\nusername = " + std::string(items_test::USER) +
                                    ", impersonation = , endpoint = " + server->endpoint() + ", error=";

  const struct
  {
    const char* name;
    Ews_Reply reply;
    int filled;  // of the requests from the second batch on
    ACE_Log_Priority level;
    std::string line;  // exact line, or a fragment when it ends without a newline; empty: no failure
    std::optional<std::string> first_bytes = std::nullopt;  // the bytes that the first request of the
                                                            // second batch gets, if not its item's
  } cases[] = {
    { "request refused", Ews_Reply::http_401(), 0, LM_ERROR,
      "Failed to request EWS to 'ExportItems' after retrying 3 times.\n" },
    { "no ResponseMessages", Ews_Reply::raw(200, test_support::ews_response("ExportItems", "", false)), 0, LM_ERROR,
      "EWS 'ExportItems' returns empty ResponseMessages.\n" },
    { "no ExportItemsResponse element", Ews_Reply::raw(200, test_support::ews_soap_envelope("")), 0, LM_ERROR,
      "EWS 'ExportItems' returns empty ResponseMessages.\n" },
    { "one item refused",
      reply(c_message +
            test_support::ews_response_message("ExportItemsResponseMessage", "Error", "ErrorItemNotFound", "gone")),
      0, LM_ERROR, "EWS 'ExportItems' failed: ResponseClass = 2, ResponseCode = " },
    { "fewer messages than ids", reply(c_message), 0, LM_ERROR,
      "EWS 'ExportItems' response with invalid items count, expect 2, got 1.\n" },
    { "more messages than ids", reply(c_message + d_message + d_message), 0, LM_ERROR,
      "EWS 'ExportItems' response with invalid items count, expect 2, got 3.\n" },
    { "messages of another operation", reply(items_test::upload_message(c.id) + items_test::upload_message(d.id)), 0,
      LM_ERROR, "EWS 'ExportItems' returns unexpected ResponseMessage kind 17, expect 18.\n" },
    { "messages in another order", reply(d_message + c_message), 0, LM_EMERGENCY,
      "i->id == data->ItemId->Id is false:\n" },
    { "second answers another item", reply(c_message + export_message(ids[4], "x", "other")), 1, LM_EMERGENCY,
      "i->id == data->ItemId->Id is false:\n" },
    { "second without Data", reply(c_message + export_message(d.id, d.change_key, d.data, true, false)), 1, LM_ERROR,
      "EWS 'ExportItems' response ItemId/Data missed.\n" },
    { "second without ItemId", reply(c_message + export_message(d.id, d.change_key, d.data, false, true)), 1, LM_ERROR,
      "EWS 'ExportItems' response ItemId/Data missed.\n" },
    // An empty Data element has no block at all: the bytes went missing, which must not pass for
    // an item of no bytes.
    { "second with an empty Data element", reply(c_message + data_message(d, "<m:Data/>")), 1, LM_ERROR,
      unlink_failed },
    { "first with an empty Data element", reply(data_message(c, "<m:Data/>") + d_message), 0, LM_ERROR, unlink_failed },
    // A multi-reference makes both messages hold one Data, whichever of them carries the element:
    // those bytes cannot answer both items, and no request of the batch is filled.
    { "second refers to the first's Data", reply(data_message(c, shared_c) + data_message(d, refer)), 0, LM_ERROR,
      "EWS 'ExportItems' response shares one Data between items.\n" },
    { "first refers to the second's Data", reply(data_message(c, refer) + data_message(d, shared_d)), 0, LM_ERROR,
      "EWS 'ExportItems' response shares one Data between items.\n" },
    { "first with Data of no bytes", reply(data_message(c, "<m:Data></m:Data>") + d_message), 3, LM_ERROR, "",
      std::string() },
  };

  ASSERT_EQ(test_support::init_service({ "--batch-size", "2" }), 0);
  for (const auto& row : cases)
    {
      SCOPED_TRACE(row.name);
      log.clear();
      server->clear_requests();
      server->script({ Ews_Reply::normal(), row.reply });

      EWS_Export_Requests requests = requests_for(ids);
      for (EWS_Export_Request& r : requests)
        r.change_key = "as before";
      const bool exported = row.line.empty();
      EXPECT_EQ(client->export_items(requests), exported);
      EXPECT_EQ(server->requests_of("ExportItems").size(), exported ? 3u : 2u);

      expect_filled(requests[0]);
      expect_filled(requests[1]);
      for (int n = 2; n < 5; ++n)
        {
          SCOPED_TRACE(n);
          if (n == 2 && row.filled > 0 && row.first_bytes)
            {
              // A buffer, even an empty one: the bytes that the reply gave for this item.
              EXPECT_TRUE(requests[n].data.ptr);
              EXPECT_EQ(bytes(requests[n].data), *row.first_bytes);
              EXPECT_EQ(requests[n].data.size, static_cast<int>(row.first_bytes->size()));
              EXPECT_EQ(requests[n].change_key, c.change_key);
              continue;
            }
          if (n < 2 + row.filled)
            {
              expect_filled(requests[n]);
              continue;
            }
          EXPECT_FALSE(requests[n].data.ptr);
          EXPECT_EQ(requests[n].data.size, 0);
          EXPECT_EQ(requests[n].change_key, "as before");
        }

      if (exported)
        {
          EXPECT_EQ(log.count(LM_ERROR) + log.count(LM_EMERGENCY), 0u) << log.dump();
          continue;
        }
      EXPECT_TRUE(items_test::logged(log, row.level, row.line)) << log.dump();
      if (row.level == LM_EMERGENCY)
        {
          EXPECT_TRUE(log.contains_fragment(LM_EMERGENCY, "Unexpected error in exchange/ews/ews_client_items.cpp:"))
            << log.dump();
        }
    }
}

TEST_F(Item_Export, AReplyItemIdWithoutChangeKeyKeepsTheRequestsChangeKey)
{
  const std::vector<std::string> ids = add_binary_items(1);
  const std::string data = server->item_data(ids[0]);
  server->script(Ews_Reply::raw(200, test_support::ews_response("ExportItems", export_message(ids[0], "", data))));

  EWS_Export_Requests requests = requests_for(ids);
  requests[0].change_key = "as before";
  ASSERT_TRUE(client->export_items(requests)) << log.dump();
  EXPECT_EQ(requests[0].change_key, "as before");
  EXPECT_EQ(bytes(requests[0].data), data);
}
}

namespace
{
TEST_F(Item_Export, AnItemWithoutBytesExportsAsAnEmptyBuffer)
{
  const std::string folder = server->add_folder(server->root_id(), "empty items");
  const std::vector<std::string> ids = { server->add_item(folder, test_support::Ews_Test_Item::message("empty", "")),
                                         server->add_item(folder, test_support::Ews_Test_Item::message("one", "x")) };
  EWS_Export_Requests requests = requests_for(ids);
  ASSERT_TRUE(client->export_items(requests)) << log.dump();
  EXPECT_EQ(requests[0].data.size, 0);
  EXPECT_EQ(bytes(requests[1].data), "x");
}
}
