/*
 * Tests of item listing against the fixture's test server: list_items sends one FindItem per call
 * and appends converted records through an output iterator, while list_all_items calls it page by
 * page until a page adds nothing. The server records each request body and replies from a script
 * when one is set; the wire helpers pick elements and attributes out of a body. Each case clears
 * the recorded requests and the log before it calls, because the checks count requests and log
 * lines. Most vectors start with one preset record, so every check also shows that the call only
 * appends.
 */
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "tests/ews_items/items_fixture.h"
#include "tests/support/common/service_options.h"
#include "tests/ews_items/wire.h"

using items_test::Items_Test;
using items_test::find_item_message;
using items_test::item_xml;
using test_support::Ews_Reply;

namespace
{
// Compared with find_item_windows(), one pair per FindItem sent; in the rows the pair is the
// offset and then the page size, e.g. { 100, 100 } for the second page at paging size 100.
typedef std::vector<std::pair<int, int> > Windows;

// The caller's own record: after any call, success or failure, it must still be at index 0 with
// its subject unchanged.
EWS_Item preset_item()
{
  EWS_Item item;
  item.id = "already-there";
  item.subject = "kept";
  return item;
}

// The ids from index from on; from = 1 skips the preset record so the rest can be compared with
// the server's list.
std::vector<std::string> ids_of(const EWS_Items& items, std::size_t from = 0)
{
  std::vector<std::string> ids;
  for (std::size_t n = from; n < items.size(); ++n)
    ids.push_back(items[n].id);
  return ids;
}

// Ids in the order the server gives them, which is newest first, the order the client asks for.
std::vector<std::string> server_ids(const std::vector<test_support::Ews_Test_Item>& items)
{
  std::vector<std::string> ids;
  for (const test_support::Ews_Test_Item& i : items)
    ids.push_back(i.id);
  return ids;
}

class Item_Listing : public Items_Test
{
};

TEST_F(Item_Listing, SendsOneIndexedPageOfTheNewestItemsByCreationTime)
{
  // max_entries is the MaxEntriesReturned attribute expected in the request; nullopt means the
  // attribute is absent, as for limits 0 and -1, so a limit below 1 puts no cap on the page.
  const struct
  {
    int offset, limit;
    std::optional<std::string> max_entries;
  } cases[] = {
    { 0, 25, "25" },
    { 7, 0, std::nullopt },
    { 3, -1, std::nullopt },
    { -2, 10, "10" },
  };
  for (const auto& c : cases)
    {
      // The message names offset and limit, so a failing check shows which row it came from.
      SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", limit " << c.limit);
      server->clear_requests();
      EWS_Items items;
      // A negative offset goes out unchanged; the server then refuses it.
      EXPECT_EQ(client->list_items(ewstype__DistinguishedFolderIdNameType__inbox, std::back_inserter(items), c.offset,
                                   c.limit),
                c.offset >= 0)
        << log.dump();
      // Even the negative offset, for which the call returns false, sends exactly one request: the
      // client does not check the offset itself.
      ASSERT_EQ(server->request_count(), 1u);
      const std::string body = server->requests().at(0).body;

      const std::vector<wire::Element> find = wire::elements(body, "FindItem");
      ASSERT_EQ(find.size(), 1u) << body;
      EXPECT_EQ(wire::attr(find[0], "Traversal"), "Shallow");

      const std::vector<wire::Element> shape = wire::elements(body, "ItemShape");
      const std::vector<wire::Element> base = wire::elements(body, "BaseShape");
      ASSERT_EQ(shape.size(), 1u);
      ASSERT_EQ(base.size(), 1u);
      EXPECT_EQ(wire::text(body, base[0]), "Default");
      // None of these optional parts may appear: the request asks for the default shape only, with
      // no filter, grouping or other view.
      for (const char* absent : { "AdditionalProperties", "IncludeMimeContent", "BodyType", "FilterHtmlContent",
                                  "ConvertHtmlCodePageToUTF8", "Restriction", "GroupBy", "DistinguishedGroupBy",
                                  "QueryString", "FractionalPageItemView", "CalendarView", "ContactsView" })
        EXPECT_TRUE(wire::elements(body, absent).empty()) << absent << " in\n" << body;

      // The offset goes out as given, counted from the beginning of the sorted list.
      const std::vector<wire::Element> view = wire::elements(body, "IndexedPageItemView");
      ASSERT_EQ(view.size(), 1u);
      EXPECT_EQ(wire::attr(view[0], "Offset"), std::to_string(c.offset));
      EXPECT_EQ(wire::attr(view[0], "BasePoint"), "Beginning");
      EXPECT_EQ(wire::attr(view[0], "MaxEntriesReturned"), c.max_entries);

      // Sorting by creation time, descending, makes offset 0 the newest item; the paging tests
      // below rely on that order.
      const std::vector<wire::Element> sort = wire::elements(body, "SortOrder");
      const std::vector<wire::Element> order = wire::elements(body, "FieldOrder");
      const std::vector<wire::Element> field = wire::elements(body, "FieldURI");
      ASSERT_EQ(sort.size(), 1u);
      ASSERT_EQ(order.size(), 1u);
      ASSERT_EQ(field.size(), 1u);
      EXPECT_EQ(wire::attr(order[0], "Order"), "Descending");
      EXPECT_EQ(wire::attr(field[0], "FieldURI"), "item:DateTimeCreated");

      // The distinguished-name overload names the folder by DistinguishedFolderId alone, with no
      // Mailbox and no plain FolderId.
      const std::vector<wire::Element> parents = wire::elements(body, "ParentFolderIds");
      const std::vector<wire::Element> folder = wire::elements(body, "DistinguishedFolderId");
      ASSERT_EQ(parents.size(), 1u);
      ASSERT_EQ(folder.size(), 1u);
      EXPECT_EQ(wire::attr(folder[0], "Id"), "inbox");
      EXPECT_TRUE(wire::elements(body, "Mailbox").empty());
      EXPECT_TRUE(wire::elements(body, "FolderId").empty());

      // The children in schema order.
      EXPECT_LT(shape[0].pos, view[0].pos);
      EXPECT_LT(view[0].pos, sort[0].pos);
      EXPECT_LT(sort[0].pos, parents[0].pos);

      // The trace line shows offset and limit as passed, negative values included.
      EXPECT_TRUE(log.contains(LM_TRACE, "Listing items of mailbox '" + std::string(items_test::USER) + "', offset = " +
                                           std::to_string(c.offset) + ", limit = " + std::to_string(c.limit) + ".\n"))
        << log.dump();
    }
}

// The string overload sends a FolderId carrying the Id exactly as given and no ChangeKey; an empty
// id still goes out and is not refused before sending. The result of the call is not checked here,
// only the request.
TEST_F(Item_Listing, FolderIdFormSendsTheIdAsGivenEvenWhenEmpty)
{
  const std::string inbox = server->distinguished_folder_id("inbox");
  for (const std::string& id : { inbox, std::string() })
    {
      SCOPED_TRACE("folder id '" + id + "'");
      server->clear_requests();
      EWS_Items items;
      client->list_items(id, std::back_inserter(items), 0, 10);
      ASSERT_EQ(server->request_count(), 1u);
      const std::string body = server->requests().at(0).body;
      const std::vector<wire::Element> folder = wire::elements(body, "FolderId");
      ASSERT_EQ(folder.size(), 1u) << body;
      EXPECT_EQ(wire::attr(folder[0], "Id"), id);
      EXPECT_EQ(wire::attr(folder[0], "ChangeKey"), std::nullopt);
      EXPECT_TRUE(wire::elements(body, "DistinguishedFolderId").empty()) << body;
    }
}

// Eleven items, ten messages and one contact; the contact is the newest, so it comes first. Window
// 0..4 and then window 4..7 append 4 + 3 records after the preset one, 8 in all, matching the
// server's first seven in order.
TEST_F(Item_Listing, AppendsTheConvertedItemsOfTheWindowAfterTheCallersOwn)
{
  const std::string inbox = server->distinguished_folder_id("inbox");
  server->add_messages(inbox, 10);
  test_support::Ews_Test_Item contact;
  contact.type = EWS_ITEM_TYPE_CONTACT;
  contact.subject = "Ann";
  contact.display_name = "Ann Example";
  contact.created = 1700000000;
  contact.modified = 1700000500;
  server->add_item(inbox, contact);
  const std::vector<test_support::Ews_Test_Item> expected = server->items(inbox);  // newest first
  ASSERT_EQ(expected.size(), 11u);

  EWS_Items items{ preset_item() };
  ASSERT_TRUE(client->list_items(inbox, std::back_inserter(items), 0, 4)) << log.dump();
  ASSERT_TRUE(client->list_items(inbox, std::back_inserter(items), 4, 3)) << log.dump();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].id, "already-there");
  EXPECT_EQ(items[0].subject, "kept");
  for (std::size_t n = 0; n < 7; ++n)
    {
      SCOPED_TRACE(n);
      const EWS_Item& got = items[n + 1];
      EXPECT_EQ(got.id, expected[n].id);
      EXPECT_EQ(got.change_key, expected[n].change_key);
      EXPECT_EQ(got.subject, expected[n].subject);
      EXPECT_EQ(static_cast<int>(got.type), expected[n].type);
      // A server item without a creation time lists with ctime 0.
      EXPECT_EQ(got.ctime, expected[n].created.value_or(0));
      // Listing fetches no bytes: the data buffer stays unset.
      EXPECT_FALSE(got.data.ptr);
    }
  EXPECT_EQ(items[1].display_name, "Ann Example");
  EXPECT_EQ(items[1].mtime, 1700000500);
  EXPECT_TRUE(items[2].display_name.empty());
}

// Each next offset is the previous offset plus the number of items that page returned, and the
// loop ends on the first page that returns none, so that empty page is always requested too. For
// 250 items at size 100: 0, 100, 200 (50 items), then 250 (none).
TEST_F(Item_Listing, ListAllItemsPagesOnUntilAPageAddsNothing)
{
  const struct
  {
    const char* name;
    int items;
    const char* paging_size;
    int server_page_limit;  // 0: the server fills every page
    Windows windows;
  } cases[] = {
    { "empty folder", 0, "100", 0, { { 0, 100 } } },
    { "full pages", 250, "100", 0, { { 0, 100 }, { 100, 100 }, { 200, 100 }, { 250, 100 } } },
    { "paging size above the cap", 250, "5000", 0, { { 0, 1000 }, { 250, 1000 } } },
    // The server cuts every page to 30 items: the next page starts where the last one ended,
    // so no item is passed over.
    { "short pages", 100, "40", 30, { { 0, 40 }, { 30, 40 }, { 60, 40 }, { 90, 40 }, { 100, 40 } } },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      // A paging size above 1000 is sent as 1000, as the second row shows.
      ASSERT_EQ(test_support::init_service({ "--paging-size", c.paging_size }), 0);
      server->set_find_item_page_limit(c.server_page_limit);
      const std::string folder = server->add_folder(server->root_id(), c.name);
      server->add_messages(folder, c.items);
      server->clear_requests();

      EWS_Items items{ preset_item() };
      ASSERT_TRUE(client->list_all_items(folder, items)) << log.dump();
      EXPECT_EQ(find_item_windows(), c.windows);
      // Every item of the folder is added, plus the preset record.
      ASSERT_EQ(items.size(), static_cast<std::size_t>(c.items) + 1);
      EXPECT_EQ(items[0].id, "already-there");
      EXPECT_EQ(ids_of(items, 1), server_ids(server->items(folder)));
      const std::vector<std::string> listed = ids_of(items, 1);
      // Growing the offset by what each page actually returned leaves no item listed twice.
      EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << "duplicates";
    }
}

// A paging size below 1 is refused before any request is sent, and the caller's vector keeps only
// its preset record.
TEST_F(Item_Listing, ListAllItemsRefusesAPagingSizeBelowOne)
{
  for (const char* size : { "0", "-3" })
    {
      SCOPED_TRACE(size);
      ASSERT_EQ(test_support::init_service({ "--paging-size", size }), 0);
      log.clear();
      EWS_Items items{ preset_item() };
      EXPECT_FALSE(client->list_all_items(server->distinguished_folder_id("inbox"), items));
      EXPECT_TRUE(log.contains(LM_ERROR,
                               "EWS 'FindItem' failed, --paging-size " + std::string(size) + " is below 1.\n"))
        << log.dump();
      EXPECT_EQ(items.size(), 1u);
    }
  EXPECT_EQ(server->request_count(), 0u);
}

// The first reply is normal and the second is refused: the 100 items of the first page stay
// appended, with the preset record 101, and the call returns false.
TEST_F(Item_Listing, ListAllItemsKeepsThePagesBeforeAFailingOne)
{
  ASSERT_EQ(test_support::init_service({ "--paging-size", "100" }), 0);
  const std::string inbox = server->distinguished_folder_id("inbox");
  server->add_messages(inbox, 150);
  server->script({ Ews_Reply::normal(), Ews_Reply::http_401() });

  EWS_Items items{ preset_item() };
  EXPECT_FALSE(client->list_all_items(inbox, items));
  EXPECT_EQ(items.size(), 101u);
  EXPECT_EQ(find_item_windows(), Windows({ { 0, 100 }, { 100, 100 } }));
  EXPECT_TRUE(log.contains(LM_ERROR, "Failed to request EWS to 'FindItem' after retrying 3 times.\n")) << log.dump();
}

// Each row scripts the reply to one FindItem and states what the caller's vector holds after it.
TEST_F(Item_Listing, ReadsEachKindOfReplyAsDocumented)
{
  const std::string two_items =
    item_xml("Message", "m-1", "ck-1", "first") + item_xml("CalendarItem", "c-2", "ck-2", "second");
  const struct
  {
    const char* name;
    Ews_Reply reply;
    bool result;
    std::vector<std::string> appended;
    ACE_Log_Priority level;
    std::string line;  // exact line, or a fragment when it ends without a newline
  } cases[] = {
    { "request refused",
      Ews_Reply::http_401(),
      false,
      {},
      LM_ERROR,
      "Failed to request EWS to 'FindItem' after retrying 3 times.\n" },
    { "no ResponseMessages",
      Ews_Reply::raw(200, test_support::ews_response("FindItem", "", false)),
      false,
      {},
      LM_ERROR,
      "EWS 'FindItem' returns empty ResponseMessages.\n" },
    { "no FindItemResponse element",
      Ews_Reply::raw(200, test_support::ews_soap_envelope("")),
      false,
      {},
      LM_ERROR,
      "EWS 'FindItem' returns empty ResponseMessages.\n" },
    { "message of class Error",
      Ews_Reply::raw(200, test_support::ews_response(
                            "FindItem", test_support::ews_response_message("FindItemResponseMessage", "Error",
                                                                           "ErrorFolderNotFound", "no such folder"))),
      false,
      {},
      LM_ERROR,
      "EWS 'FindItem' failed: ResponseClass = 2, ResponseCode = " },
    { "message of another operation",
      Ews_Reply::raw(200, test_support::ews_response(
                            "FindItem", test_support::ews_response_message("FindFolderResponseMessage", "Success"))),
      false,
      {},
      LM_ERROR,
      "EWS 'FindItem' returns unexpected ResponseMessage kind 10, expect 19.\n" },
    { "empty ResponseMessages",
      Ews_Reply::raw(200, test_support::ews_response("FindItem", "")),
      true,
      {},
      LM_ERROR,
      "" },
    { "no RootFolder",
      Ews_Reply::raw(200, test_support::ews_response(
                            "FindItem", test_support::ews_response_message("FindItemResponseMessage", "Success"))),
      true,
      {},
      LM_INFO,
      "EWS 'FindItem' response RootFolder/Items missed.\n" },
    { "RootFolder without Items",
      Ews_Reply::raw(200, test_support::ews_response(
                            "FindItem", test_support::ews_response_message(
                                          "FindItemResponseMessage", "Success", "NoError", "",
                                          "<m:RootFolder TotalItemsInView=\"0\" IncludesLastItemInRange=\"true\"/>"))),
      true,
      {},
      LM_INFO,
      "EWS 'FindItem' response RootFolder/Items missed.\n" },
    { "RootFolder holding Groups",
      Ews_Reply::raw(200, test_support::ews_response(
                            "FindItem", test_support::ews_response_message(
                                          "FindItemResponseMessage", "Success", "NoError", "",
                                          "<m:RootFolder IncludesLastItemInRange=\"true\"><t:Groups><t:GroupedItems>"
                                          "<t:GroupIndex>a</t:GroupIndex><t:Items>" +
                                            two_items + "</t:Items></t:GroupedItems></t:Groups></m:RootFolder>"))),
      false,
      {},
      LM_ERROR,
      "EWS 'FindItem' response RootFolder holds Groups instead of Items.\n" },
    { "second of three items without ItemId",
      Ews_Reply::raw(200, test_support::ews_response("FindItem",
                                                     find_item_message(item_xml("Message", "m-1", "ck-1", "first") +
                                                                       item_xml("Message", "", "", "no id") +
                                                                       item_xml("Message", "m-3", "ck-3", "third")))),
      false,
      { "m-1" },
      LM_ERROR,
      "EWS 'FindItem' response ItemId missing.\n" },
    { "items of every message",
      Ews_Reply::raw(200, test_support::ews_response(
                            "FindItem", test_support::ews_response_message("FindItemResponseMessage", "Success") +
                                          find_item_message(two_items) +
                                          find_item_message(item_xml("Task", "t-3", "", "third")))),
      true,
      { "m-1", "c-2", "t-3" },
      LM_INFO,
      "EWS 'FindItem' response RootFolder/Items missed.\n" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      log.clear();
      server->clear_requests();
      server->script(c.reply);
      EWS_Items items{ preset_item() };
      // The folder-id overload is used, so any id will do; the scripted reply decides the outcome.
      EXPECT_EQ(client->list_items(std::string("folder"), std::back_inserter(items), 0, 10), c.result) << log.dump();
      // Exactly one request per row, whatever the reply.
      EXPECT_EQ(server->request_count(), 1u);
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(items[0].id, "already-there");
      EXPECT_EQ(ids_of(items, 1), c.appended);
      // An empty line means the row expects no particular log line.
      if (!c.line.empty())
        {
          EXPECT_TRUE(items_test::logged(log, c.level, c.line)) << log.dump();
        }
      // A call that returns true must log nothing at error level; info lines are allowed.
      if (c.result)
        {
          EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
        }
    }

  // The converted records carry what the reply said.
  server->script(Ews_Reply::raw(200, test_support::ews_response("FindItem", find_item_message(two_items))));
  EWS_Items items;
  ASSERT_TRUE(client->list_items(std::string("folder"), std::back_inserter(items), 0, 10));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].change_key, "ck-2");
  EXPECT_EQ(items[1].subject, "second");
  EXPECT_EQ(items[1].type, EWS_ITEM_TYPE_CALENDARITEM);
}

// A first page that holds no Items ends the loop at once with true, after one request, adding
// nothing and logging the single info line about the missing RootFolder/Items.
TEST_F(Item_Listing, ListAllItemsEndsWithTrueOnAPageWithoutItems)
{
  server->script(Ews_Reply::raw(200, test_support::ews_response("FindItem", test_support::ews_response_message(
                                                                              "FindItemResponseMessage", "Success"))));
  EWS_Items items{ preset_item() };
  EXPECT_TRUE(client->list_all_items("folder", items));
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(server->request_count(), 1u);
  EXPECT_EQ(log.count(LM_INFO), 1u) << log.dump();
}
}
