// The EWS test server, driven through the generated client proxy: its mailbox operations, what it
// records of each request, its scripted failures, and its transport (HTTP, HTTPS, keep-alive,
// stopping).

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/ews_server/ews_client_proxy.h"
#include "tests/support/common/test_certs.h"
#include "tests/support/ews_server/ews_test_server.h"

using namespace test_support;

namespace
{
// The recording test expects each recorded SOAPAction to be this prefix followed by the operation
// name.
const char* const ACTION_PREFIX = "http://schemas.microsoft.com/exchange/services/2006/messages/";

// Goes through at(), so an index past the end throws std::out_of_range instead of reading beyond
// the vector.
ewsmsg__ResponseMessageType* message_at(const std::vector<__ewsmsg__union_ArrayOfResponseMessagesType>& v, size_t i)
{
  // Every response-message kind derives from ewsmsg__ResponseMessageType and the union holds only
  // pointers, so any member reads the element.
  return reinterpret_cast<ewsmsg__ResponseMessageType*>(
    v.at(i).union_ArrayOfResponseMessagesType.FindFolderResponseMessage);
}

// Returns -1 when the optional sequence or its code is absent. A comparison against a real code
// then fails instead of dereferencing null.
int response_code(const ewsmsg__ResponseMessageType* m)
{
  if (!m->__ResponseMessageType_sequence || !m->__ResponseMessageType_sequence->ResponseCode)
    return -1;
  return *m->__ResponseMessageType_sequence->ResponseCode;
}

// Reads the Folder member whatever the choice, relying, as message_at does, on every choice being
// a pointer to a kind of folder.
const ewstype__BaseFolderType* folder_element(const __ewstype__union_ArrayOfFoldersType& c)
{
  return reinterpret_cast<const ewstype__BaseFolderType*>(c.union_ArrayOfFoldersType.Folder);
}

// A missing element or a null pointer gives an empty string. Otherwise the bytes are copied with
// their size, so zero bytes inside survive.
std::string bytes_of(const xsd__base64Binary* b)
{
  if (!b || !b->__ptr)
    return "";
  return std::string(reinterpret_cast<const char*>(b->__ptr), static_cast<size_t>(b->__size));
}

// Folders of a FindFolder reply's first message, by display name.
std::map<std::string, const ewstype__BaseFolderType*> folders_by_name(const __ewsmsg__FindFolderResponse& resp,
                                                                      std::map<std::string, int>* kinds = nullptr)
{
  // Keyed by display name, so of two folders with the same name only the last is kept, and a
  // folder without a name maps to "". Only the first response message is read.
  std::map<std::string, const ewstype__BaseFolderType*> out;
  auto msgs = response_messages(resp.ewsmsg__FindFolderResponse);
  if (msgs.empty())
    return out;
  auto* m = msgs[0].union_ArrayOfResponseMessagesType.FindFolderResponseMessage;
  // A message without RootFolder or Folders, as an error reply has, gives an empty map.
  if (!m->RootFolder || !m->RootFolder->Folders)
    return out;
  for (const auto& c : m->RootFolder->Folders->__union_ArrayOfFoldersType)
    {
      const ewstype__BaseFolderType* f = folder_element(c);
      std::string name = f->DisplayName ? *f->DisplayName : "";
      out[name] = f;
      if (kinds)
        (*kinds)[name] = c.__union_ArrayOfFoldersType;
    }
  return out;
}

std::vector<const ewstype__ItemType*> items_of(const __ewsmsg__FindItemResponse& resp,
                                               std::vector<int>* kinds = nullptr)
{
  std::vector<const ewstype__ItemType*> out;
  auto msgs = response_messages(resp.ewsmsg__FindItemResponse);
  if (msgs.empty())
    return out;
  auto* m = msgs[0].union_ArrayOfResponseMessagesType.FindItemResponseMessage;
  // Only the Items choice of RootFolder is read; any other choice gives an empty list.
  if (!m->RootFolder ||
      m->RootFolder->__union_FindItemParentType != SOAP_UNION__ewstype__union_FindItemParentType_Items)
    return out;
  for (const auto& c : m->RootFolder->union_FindItemParentType.Items->__union_ArrayOfRealItemsType)
    {
      // As with folders, the Item member is read for every item kind, and kinds records the actual
      // choice number.
      out.push_back(reinterpret_cast<const ewstype__ItemType*>(c.union_ArrayOfRealItemsType.Item));
      if (kinds)
        kinds->push_back(c.__union_ArrayOfRealItemsType);
    }
  return out;
}

std::vector<std::string> subjects(const std::vector<const ewstype__ItemType*>& items)
{
  std::vector<std::string> out;
  // An item without Subject is listed as an empty string, so it still holds its position in the
  // vector.
  for (const ewstype__ItemType* i : items)
    out.push_back(i->Subject ? *i->Subject : "");
  return out;
}

bool contains(const std::string& text, const std::string& fragment)
{
  return text.find(fragment) != std::string::npos;
}
}  // namespace

// ---- mailbox operations -------------------------------------------------------------------------

TEST(EwsTestServerFolders, FindFolderListsTheChildrenOfADistinguishedFolderWithKindsIdsAndCounts)
{
  // A new server already holds the seven distinguished folders under its root, as
  // TheInitialTreeAndTheTestApiDescribeTheMailbox checks.
  Ews_Test_Server server;
  std::string inbox = server.distinguished_folder_id("inbox");
  ASSERT_FALSE(inbox.empty());
  server.add_messages(inbox, 3);
  server.add_folder(inbox, "Projects");
  // Type 4 makes Journal a folder of choice 4, which the kinds checks below expect.
  server.add_folder(server.root_id(), "Journal", 4);

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse resp;
  // Ews_Parent() names msgfolderroot, so this lists the root's direct children, and Projects, one
  // level down under Inbox, is not among them.
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, resp)) << client.fault();

  auto msgs = response_messages(resp.ewsmsg__FindFolderResponse);
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindFolderResponseMessage,
            msgs[0].__union_ArrayOfResponseMessagesType);
  EXPECT_EQ(ewstype__ResponseClassType__Success, message_at(msgs, 0)->ResponseClass);
  EXPECT_EQ(ewsmsg__ResponseCodeType__NoError, response_code(message_at(msgs, 0)));

  std::map<std::string, int> kinds;
  auto folders = folders_by_name(resp, &kinds);
  for (const char* name :
       { "Inbox", "Sent Items", "Deleted Items", "Drafts", "Calendar", "Contacts", "Tasks", "Journal" })
    EXPECT_EQ(1u, folders.count(name)) << name;
  // Seven distinguished folders plus Journal.
  EXPECT_EQ(8u, folders.size());
  EXPECT_EQ(1, kinds["Inbox"]);
  EXPECT_EQ(2, kinds["Calendar"]);
  EXPECT_EQ(3, kinds["Contacts"]);
  EXPECT_EQ(4, kinds["Journal"]);
  EXPECT_EQ(5, kinds["Tasks"]);

  const ewstype__BaseFolderType* f = folders["Inbox"];
  ASSERT_TRUE(f->FolderId);
  EXPECT_EQ(inbox, f->FolderId->Id);
  ASSERT_TRUE(f->FolderId->ChangeKey);
  // The reply carries the change key stored with the folder, read back through the server's test
  // API.
  EXPECT_EQ(server.folder(inbox)->change_key, *f->FolderId->ChangeKey);
  ASSERT_TRUE(f->TotalCount && f->ChildFolderCount);
  // TotalCount counts the three messages and ChildFolderCount the single subfolder Projects.
  EXPECT_EQ(3, *f->TotalCount);
  EXPECT_EQ(1, *f->ChildFolderCount);
}

TEST(EwsTestServerFolders, TheHiddenFolderRestrictionLeavesHiddenFoldersOut)
{
  Ews_Test_Server server;
  std::string inbox = server.distinguished_folder_id("inbox");
  server.add_folder(inbox, "Visible");
  // The last argument marks the folder hidden; type 1 is a plain folder.
  server.add_folder(inbox, "Hidden", 1, true);

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse all, visible;
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent::by_id(inbox), false, all)) << client.fault();
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent::by_id(inbox), true, visible)) << client.fault();

  auto a = folders_by_name(all);
  auto v = folders_by_name(visible);
  EXPECT_EQ(2u, a.size());
  EXPECT_EQ(1u, a.count("Hidden"));
  EXPECT_EQ(1u, v.size());
  EXPECT_EQ(1u, v.count("Visible"));

  // The recorded bodies show that only the second request, sent with visible_only, carried the
  // restriction.
  auto reqs = server.requests_of("FindFolder");
  ASSERT_EQ(2u, reqs.size());
  EXPECT_FALSE(contains(reqs[0].body, "Restriction"));
  EXPECT_TRUE(contains(reqs[1].body, "PropertyTag=\"4340\"")) << reqs[1].body;
  EXPECT_TRUE(contains(reqs[1].body, "Value=\"false\"")) << reqs[1].body;
}

TEST(EwsTestServerFolders, AnUnknownParentIsAnErrorMessageNotAFault)
{
  Ews_Test_Server server;
  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse folders;
  // The call returns SOAP_OK even for an unknown id, so a caller has to check ResponseClass and
  // the code inside the message as well as the return value.
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent::by_id("no-such-folder"), false, folders)) << client.fault();
  auto msgs = response_messages(folders.ewsmsg__FindFolderResponse);
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(ewstype__ResponseClassType__Error, message_at(msgs, 0)->ResponseClass);
  EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorFolderNotFound, response_code(message_at(msgs, 0)));
  // An error message carries no RootFolder.
  EXPECT_FALSE(msgs[0].union_ArrayOfResponseMessagesType.FindFolderResponseMessage->RootFolder);

  // A distinguished folder the mailbox does not have.
  __ewsmsg__FindItemResponse items;
  // junkemail is not among the server's distinguished folders, so FindItem on it also reports
  // ErrorFolderNotFound.
  ASSERT_EQ(SOAP_OK,
            client.find_item(Ews_Parent::named(ewstype__DistinguishedFolderIdNameType__junkemail), 0, 10, items));
  auto imsgs = response_messages(items.ewsmsg__FindItemResponse);
  ASSERT_EQ(1u, imsgs.size());
  EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorFolderNotFound, response_code(message_at(imsgs, 0)));
}

TEST(EwsTestServerItems, FindItemPagesNewestFirstByCreationTime)
{
  Ews_Test_Server server;
  std::string inbox = server.distinguished_folder_id("inbox");
  // Added out of order: the listing orders by creation time, not by insertion.
  server.add_item(inbox, Ews_Test_Item::message("Item 2", "b", 200));
  server.add_item(inbox, Ews_Test_Item::message("Item 5", "e", 500));
  server.add_item(inbox, Ews_Test_Item::message("Item 1", "a", 100));
  server.add_item(inbox, Ews_Test_Item::message("Item 4", "d", 400));
  server.add_item(inbox, Ews_Test_Item::message("Item 3", "c", 300));

  Ews_Client_Proxy client(server.endpoint());
  struct Page
  {
    int offset, limit;
    std::vector<std::string> subjects;
    bool last;
  };
  // The five items sort newest first as 5, 4, 3, 2, 1. Offset 4 with limit 2 yields only Item 1
  // and reaches the end, and offsets 5 and 9 lie past the end and yield nothing. Limit 0 sends no
  // MaxEntriesReturned, so offset 1 returns the remaining four.
  const Page pages[] = {
    { 0, 2, { "Item 5", "Item 4" }, false },
    { 2, 2, { "Item 3", "Item 2" }, false },
    { 4, 2, { "Item 1" }, true },
    { 5, 2, {}, true },
    { 1, 0, { "Item 4", "Item 3", "Item 2", "Item 1" }, true },  // no MaxEntriesReturned
    { 9, 3, {}, true },
  };
  for (const Page& p : pages)
    {
      __ewsmsg__FindItemResponse resp;
      ASSERT_EQ(SOAP_OK, client.find_item(Ews_Parent::named(ewstype__DistinguishedFolderIdNameType__inbox), p.offset,
                                          p.limit, resp))
        << client.fault();
      EXPECT_EQ(p.subjects, subjects(items_of(resp))) << "offset " << p.offset << " limit " << p.limit;
      auto* m = response_messages(resp.ewsmsg__FindItemResponse)
                  .at(0)
                  .union_ArrayOfResponseMessagesType.FindItemResponseMessage;
      // TotalItemsInView is the folder's full count, 5, whatever window was requested.
      ASSERT_TRUE(m->RootFolder && m->RootFolder->TotalItemsInView && m->RootFolder->IncludesLastItemInRange);
      EXPECT_EQ(5, *m->RootFolder->TotalItemsInView);
      EXPECT_EQ(p.last, *m->RootFolder->IncludesLastItemInRange) << "offset " << p.offset;
    }

  auto reqs = server.requests_of("FindItem");
  ASSERT_EQ(6u, reqs.size());
  // reqs[1] is the second page (offset 2, limit 2) and reqs[4] is the request with limit 0.
  EXPECT_TRUE(contains(reqs[1].body, "MaxEntriesReturned=\"2\"")) << reqs[1].body;
  EXPECT_TRUE(contains(reqs[1].body, "Offset=\"2\"")) << reqs[1].body;
  EXPECT_FALSE(contains(reqs[4].body, "MaxEntriesReturned")) << reqs[4].body;
}

TEST(EwsTestServerItems, ThePageLimitMakesTheServerReturnShortPages)
{
  Ews_Test_Server server;
  std::string inbox = server.distinguished_folder_id("inbox");
  server.add_messages(inbox, 10);
  // From here on the server returns at most three items per page, however many were asked for.
  server.set_find_item_page_limit(3);

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindItemResponse first, second, unlimited;
  ASSERT_EQ(SOAP_OK, client.find_item(Ews_Parent::by_id(inbox), 0, 5, first));
  EXPECT_EQ((std::vector<std::string>{ "Item 10", "Item 9", "Item 8" }), subjects(items_of(first)));
  // Offset 3 with no limit still yields only three, so the page limit also applies when
  // MaxEntriesReturned is absent.
  ASSERT_EQ(SOAP_OK, client.find_item(Ews_Parent::by_id(inbox), 3, 0, second));
  EXPECT_EQ((std::vector<std::string>{ "Item 7", "Item 6", "Item 5" }), subjects(items_of(second)));

  // Zero turns the page limit off, so the whole folder comes back.
  server.set_find_item_page_limit(0);
  ASSERT_EQ(SOAP_OK, client.find_item(Ews_Parent::by_id(inbox), 0, 0, unlimited));
  EXPECT_EQ(10u, items_of(unlimited).size());
}

TEST(EwsTestServerItems, EveryItemKindComesBackWithItsChoiceAndOptionalFields)
{
  Ews_Test_Server server;
  std::string folder = server.add_folder(server.root_id(), "Everything");
  // One item of each choice number from 1 to 11, created at 1001 to 1011, so the newest-first
  // listing starts with kind 11.
  for (int kind = 1; kind <= 11; ++kind)
    {
      Ews_Test_Item item;
      item.type = kind;
      item.subject = "kind " + std::to_string(kind);
      item.display_name = "name " + std::to_string(kind);
      item.created = 1000 + kind;  // kind 11 newest
      server.add_item(folder, item);
    }
  Ews_Test_Item bare;  // no subject and no times
  bare.type = 2;
  // Neither bare nor times has a creation time; the checks below expect both after every dated
  // item.
  std::string bare_id = server.add_item(folder, bare);
  Ews_Test_Item times;
  times.type = 2;
  times.subject = "times";
  times.received = 2000;
  times.modified = 3000;
  server.add_item(folder, times);

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindItemResponse resp;
  ASSERT_EQ(SOAP_OK, client.find_item(Ews_Parent::by_id(folder), 0, 0, resp)) << client.fault();
  std::vector<int> kinds;
  auto items = items_of(resp, &kinds);
  ASSERT_EQ(13u, items.size());

  for (size_t i = 0; i < 11; ++i)
    {
      // Position i holds kind 11 - i because of the newest-first order.
      int kind = 11 - static_cast<int>(i);
      SCOPED_TRACE("kind " + std::to_string(kind));
      EXPECT_EQ(kind, kinds[i]);
      const ewstype__ItemType* it = items[i];
      ASSERT_TRUE(it->ItemId && it->ItemId->ChangeKey && it->Subject && it->DateTimeCreated);
      EXPECT_FALSE(it->ItemId->Id.empty());
      EXPECT_EQ("kind " + std::to_string(kind), *it->Subject);
      EXPECT_EQ(1000 + kind, *it->DateTimeCreated);
      EXPECT_FALSE(it->DateTimeReceived);
      EXPECT_FALSE(it->LastModifiedTime);
    }
  // Display names only where the schema has them: Contact (4) and DistributionList (5).
  const ewstype__ContactItemType* contact = reinterpret_cast<const ewstype__ContactItemType*>(items[11 - 4]);
  const ewstype__DistributionListType* list = reinterpret_cast<const ewstype__DistributionListType*>(items[11 - 5]);
  // By 11 - kind, the contact (kind 4) sits at position 7 and the distribution list (kind 5) at
  // position 6.
  ASSERT_TRUE(contact->DisplayName && list->DisplayName);
  EXPECT_EQ("name 4", *contact->DisplayName);
  EXPECT_EQ("name 5", *list->DisplayName);

  // The two items without creation time sort last, the later added first.
  EXPECT_EQ("times", *items[11]->Subject);
  ASSERT_TRUE(items[11]->DateTimeReceived && items[11]->LastModifiedTime);
  EXPECT_EQ(2000, *items[11]->DateTimeReceived);
  EXPECT_EQ(3000, *items[11]->LastModifiedTime);
  EXPECT_FALSE(items[11]->DateTimeCreated);
  EXPECT_EQ(bare_id, items[12]->ItemId->Id);
  EXPECT_FALSE(items[12]->Subject);
  EXPECT_FALSE(items[12]->DateTimeCreated || items[12]->DateTimeReceived || items[12]->LastModifiedTime);
}

TEST(EwsTestServerItems, ExportItemsAnswersEachIdInOrderWithItsBytesOrItemNotFound)
{
  Ews_Test_Server server;
  std::string inbox = server.distinguished_folder_id("inbox");
  // Ten bytes, including a zero byte, high bytes and XML-special characters. The explicit length
  // keeps the string from stopping at the zero byte.
  std::string binary("\0\x01\xff\xfe<&>]]>", 10);
  Ews_Test_Item a = Ews_Test_Item::message("a", binary, 10);
  std::string id_a = server.add_item(inbox, a);
  std::string id_b = server.add_item(inbox, Ews_Test_Item::message("b", "", 20));
  std::string id_c = server.add_item(inbox, Ews_Test_Item::message("c", std::string(100000, 'x'), 30));

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__ExportItemsResponse resp;
  // The reply must follow the request order: c, then the missing id, then a and b, each as an
  // ExportItems message.
  ASSERT_EQ(SOAP_OK, client.export_items({ id_c, "missing", id_a, id_b }, resp)) << client.fault();
  auto msgs = response_messages(resp.ewsmsg__ExportItemsResponse);
  ASSERT_EQ(4u, msgs.size());
  for (const auto& m : msgs)
    EXPECT_EQ(SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_ExportItemsResponseMessage,
              m.__union_ArrayOfResponseMessagesType);

  auto* c = msgs[0].union_ArrayOfResponseMessagesType.ExportItemsResponseMessage;
  ASSERT_TRUE(c->ItemId && c->Data);
  EXPECT_EQ(id_c, c->ItemId->Id);
  EXPECT_EQ(std::string(100000, 'x'), bytes_of(c->Data));

  auto* missing = msgs[1].union_ArrayOfResponseMessagesType.ExportItemsResponseMessage;
  EXPECT_EQ(ewstype__ResponseClassType__Error, missing->ResponseClass);
  EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorItemNotFound, response_code(missing));
  // An ItemNotFound message carries neither ItemId nor Data.
  EXPECT_FALSE(missing->ItemId || missing->Data);

  auto* am = msgs[2].union_ArrayOfResponseMessagesType.ExportItemsResponseMessage;
  ASSERT_TRUE(am->ItemId && am->ItemId->ChangeKey && am->Data);
  EXPECT_EQ(id_a, am->ItemId->Id);
  EXPECT_EQ(server.item(id_a)->change_key, *am->ItemId->ChangeKey);
  EXPECT_EQ(binary, bytes_of(am->Data));

  auto* bm = msgs[3].union_ArrayOfResponseMessagesType.ExportItemsResponseMessage;
  ASSERT_TRUE(bm->Data);
  // An empty item still gets a Data element, of size zero.
  EXPECT_EQ(0, bm->Data->__size);
}

TEST(EwsTestServerItems, UploadItemsStoresEachStreamAsANewItemOfTheFolder)
{
  Ews_Test_Server server;
  std::string target = server.add_folder(server.root_id(), "Restore");
  std::string binary("\0\x02zz", 4);

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__UploadItemsResponse resp;
  // Three streams in one request, the last one empty, and each becomes a separate item with its
  // own id.
  ASSERT_EQ(SOAP_OK, client.upload_items(target, { "first", binary, "" }, resp)) << client.fault();
  auto msgs = response_messages(resp.ewsmsg__UploadItemsResponse);
  ASSERT_EQ(3u, msgs.size());
  std::vector<std::string> ids;
  for (const auto& m : msgs)
    {
      EXPECT_EQ(SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_UploadItemsResponseMessage,
                m.__union_ArrayOfResponseMessagesType);
      auto* u = m.union_ArrayOfResponseMessagesType.UploadItemsResponseMessage;
      EXPECT_EQ(ewstype__ResponseClassType__Success, u->ResponseClass);
      ASSERT_TRUE(u->ItemId && u->ItemId->ChangeKey);
      ids.push_back(u->ItemId->Id);
    }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ("first", server.item_data(ids[0]));
  EXPECT_EQ(binary, server.item_data(ids[1]));
  EXPECT_EQ("", server.item_data(ids[2]));
  // Uploaded items belong to the folder named in the request.
  EXPECT_EQ(target, server.item(ids[0])->folder_id);
  EXPECT_EQ(3u, server.items(target).size());

  auto reqs = server.requests_of("UploadItems");
  ASSERT_EQ(1u, reqs.size());
  EXPECT_TRUE(contains(reqs[0].body, "CreateAction=\"CreateNew\"")) << reqs[0].body;
  EXPECT_TRUE(contains(reqs[0].body, "Zmlyc3Q=")) << reqs[0].body;  // "first"

  __ewsmsg__UploadItemsResponse bad;
  // An unknown parent is reported inside the message as ErrorParentFolderNotFound and stores
  // nothing, so the item count stays at three.
  ASSERT_EQ(SOAP_OK, client.upload_items("no-such-folder", { "x" }, bad));
  auto bad_msgs = response_messages(bad.ewsmsg__UploadItemsResponse);
  ASSERT_EQ(1u, bad_msgs.size());
  EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorParentFolderNotFound, response_code(message_at(bad_msgs, 0)));
  EXPECT_EQ(3u, server.item_count());
}

TEST(EwsTestServerFolders, CreateFolderMakesAFolderOfTheRequestedKindOrAnswersFolderExists)
{
  Ews_Test_Server server;
  Ews_Client_Proxy client(server.endpoint());
  // Kinds 1 to 5 are the folder choices create_folder builds. The reply's choice number must equal
  // the requested kind, and the stored folder must sit under the root.
  for (int kind = 1; kind <= 5; ++kind)
    {
      SCOPED_TRACE("kind " + std::to_string(kind));
      std::string name = "Restored " + std::to_string(kind);
      __ewsmsg__CreateFolderResponse resp;
      ASSERT_EQ(SOAP_OK, client.create_folder(Ews_Parent(), name, kind, resp)) << client.fault();
      auto msgs = response_messages(resp.ewsmsg__CreateFolderResponse);
      ASSERT_EQ(1u, msgs.size());
      EXPECT_EQ(SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_CreateFolderResponseMessage,
                msgs[0].__union_ArrayOfResponseMessagesType);
      auto* m = msgs[0].union_ArrayOfResponseMessagesType.CreateFolderResponseMessage;
      EXPECT_EQ(ewstype__ResponseClassType__Success, m->ResponseClass);
      ASSERT_TRUE(m->Folders);
      ASSERT_EQ(1u, m->Folders->__union_ArrayOfFoldersType.size());
      EXPECT_EQ(kind, m->Folders->__union_ArrayOfFoldersType[0].__union_ArrayOfFoldersType);
      const ewstype__BaseFolderType* f = folder_element(m->Folders->__union_ArrayOfFoldersType[0]);
      ASSERT_TRUE(f->FolderId);
      auto stored = server.folder(f->FolderId->Id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(name, stored->display_name);
      EXPECT_EQ(kind, stored->type);
      EXPECT_EQ(server.root_id(), stored->parent_id);
    }

  // Under a folder id; then the same name again, in another letter case too, and next to a
  // hidden folder of that name.
  std::string inbox = server.distinguished_folder_id("inbox");
  // A hidden folder named Secret already exists under Inbox.
  server.add_folder(inbox, "Secret", 1, true);
  __ewsmsg__CreateFolderResponse created;
  ASSERT_EQ(SOAP_OK, client.create_folder(Ews_Parent::by_id(inbox), "Archive", 1, created)) << client.fault();
  EXPECT_EQ(ewstype__ResponseClassType__Success,
            message_at(response_messages(created.ewsmsg__CreateFolderResponse), 0)->ResponseClass);
  // Judging by these expectations, names clash regardless of letter case and regardless of the
  // existing folder being hidden.
  for (const char* name : { "Archive", "ARCHIVE", "Secret" })
    {
      SCOPED_TRACE(name);
      __ewsmsg__CreateFolderResponse resp;
      ASSERT_EQ(SOAP_OK, client.create_folder(Ews_Parent::by_id(inbox), name, 1, resp)) << client.fault();
      auto* m = response_messages(resp.ewsmsg__CreateFolderResponse)
                  .at(0)
                  .union_ArrayOfResponseMessagesType.CreateFolderResponseMessage;
      EXPECT_EQ(ewstype__ResponseClassType__Error, m->ResponseClass);
      EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorFolderExists, response_code(m));
      ASSERT_TRUE(m->Folders) << "ErrorFolderExists carries an empty Folders element";
      EXPECT_TRUE(m->Folders->__union_ArrayOfFoldersType.empty());
    }
  // Only Secret and Archive exist, so none of the clashing requests created a folder.
  EXPECT_EQ(2u, server.child_folders(inbox).size());
}

TEST(EwsTestServerFolders, CreateFolderUnderAnUnknownParentIsAnError)
{
  Ews_Test_Server server;
  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__CreateFolderResponse resp;
  ASSERT_EQ(SOAP_OK, client.create_folder(Ews_Parent::by_id("nowhere"), "X", 1, resp));
  auto* m = response_messages(resp.ewsmsg__CreateFolderResponse)
              .at(0)
              .union_ArrayOfResponseMessagesType.CreateFolderResponseMessage;
  EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorParentFolderNotFound, response_code(m));
  // Unlike ErrorFolderExists, this error carries no Folders element at all.
  EXPECT_FALSE(m->Folders);
}

// ---- what the server records --------------------------------------------------------------------

TEST(EwsTestServerRecording, ARequestIsRecordedWithOperationActionBasicCredentialsHeaderAndBody)
{
  Ews_Test_Server server;
  Ews_Client_Proxy client(server.endpoint());
  // The password contains ':', so the recorded user and password show that Basic credentials are
  // split at the first colon only.
  client.basic("backup@example.com", "p@ss:w0rd");
  client.header("mailbox@example.com");
  __ewsmsg__FindFolderResponse resp;
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), true, resp)) << client.fault();

  auto reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  const Ews_Recorded_Request& r = reqs[0];
  EXPECT_EQ("FindFolder", r.operation);
  EXPECT_EQ(std::string(ACTION_PREFIX) + "FindFolder", r.soap_action);
  EXPECT_EQ("POST", r.method);
  EXPECT_EQ("/EWS/Exchange.asmx", r.path);
  EXPECT_TRUE(r.has_basic);
  EXPECT_EQ("backup@example.com", r.basic_user);
  EXPECT_EQ("p@ss:w0rd", r.basic_password);
  EXPECT_FALSE(r.has_bearer);
  // authorization holds the raw header value, which begins with "Basic ".
  EXPECT_EQ(0u, r.authorization.find("Basic "));
  EXPECT_EQ("Exchange2010_SP1", r.server_version);
  EXPECT_TRUE(r.has_impersonation);
  EXPECT_EQ("PrimarySmtpAddress", r.impersonation_kind);
  EXPECT_EQ("mailbox@example.com", r.impersonated);
  EXPECT_EQ(200, r.status);
  // The first connection this server accepted is recorded as number 1.
  EXPECT_EQ(1u, r.connection);
  // The body is the XML as sent: the envelope, the header parts and the request.
  EXPECT_EQ(0u, r.body.find("<?xml")) << r.body;
  EXPECT_TRUE(contains(r.body, "RequestServerVersion")) << r.body;
  EXPECT_TRUE(contains(r.body, ">mailbox@example.com<")) << r.body;
  // The distinguished id passes whether it is written as element text or as an Id attribute.
  EXPECT_TRUE(contains(r.body, ":msgfolderroot") || contains(r.body, "Id=\"msgfolderroot\"")) << r.body;
  EXPECT_TRUE(contains(r.body, "</SOAP-ENV:Envelope>")) << r.body;
}

TEST(EwsTestServerRecording, BearerTokensAndMissingHeadersAreRecordedAsSuch)
{
  Ews_Test_Server server;
  {
    Ews_Client_Proxy client(server.endpoint());
    client.bearer("eyJ0eXAi.token");
    __ewsmsg__FindItemResponse resp;
    ASSERT_EQ(SOAP_OK, client.find_item(Ews_Parent(), 0, 1, resp)) << client.fault();
  }
  auto reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("FindItem", reqs[0].operation);
  EXPECT_EQ(std::string(ACTION_PREFIX) + "FindItem", reqs[0].soap_action);
  EXPECT_TRUE(reqs[0].has_bearer);
  EXPECT_EQ("eyJ0eXAi.token", reqs[0].bearer_token);
  EXPECT_EQ("Bearer eyJ0eXAi.token", reqs[0].authorization);
  EXPECT_FALSE(reqs[0].has_basic);
  // No header was set, so the server version is recorded as empty and no impersonation is seen.
  EXPECT_EQ("", reqs[0].server_version);
  EXPECT_FALSE(reqs[0].has_impersonation);

  server.clear_requests();
  EXPECT_EQ(0u, server.request_count());
}

TEST(EwsTestServerRecording, ARequiredLoginOrTokenTurnsAwayOtherRequestsWith401)
{
  struct Case
  {
    const char* name;
    std::string user, password, token;
    int rc;
  };
  // With both a login and a token required, either one alone is enough. Anything else gets HTTP
  // 401, which the proxy call returns as 401.
  const Case cases[] = {
    { "right login", "user", "secret", "", SOAP_OK },
    { "wrong password", "user", "wrong", "", 401 },
    { "no credentials", "", "", "", 401 },
    { "right token", "", "", "tok-1", SOAP_OK },
    { "wrong token", "", "", "tok-2", 401 },
  };
  Ews_Test_Server server;
  server.require_basic("user", "secret");
  server.require_bearer("tok-1");
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      // A new client for each case, so no credentials carry over from the previous case.
      Ews_Client_Proxy client(server.endpoint());
      if (!c.user.empty())
        client.basic(c.user, c.password);
      if (!c.token.empty())
        client.bearer(c.token);
      __ewsmsg__FindFolderResponse resp;
      EXPECT_EQ(c.rc, client.find_folder(Ews_Parent(), false, resp));
      // Each case adds one record, and back() is the request this case sent.
      EXPECT_EQ(c.rc == SOAP_OK ? 200 : 401, server.requests().back().status);
    }
  // An empty login and an empty token lift the requirements again.
  server.require_basic("", "");
  server.require_bearer("");
  Ews_Client_Proxy anyone(server.endpoint());
  __ewsmsg__FindFolderResponse resp;
  EXPECT_EQ(SOAP_OK, anyone.find_folder(Ews_Parent(), false, resp));
}

TEST(EwsTestServerRecording, AnOperationTheServerDoesNotImplementIsRecordedAndFaulted)
{
  Ews_Test_Server server;
  Ews_Client_Proxy client(server.endpoint());
  // GetFolder goes through the raw generated proxy, as the driver has no helper for it. The server
  // records it and answers with status 500.
  ewsmsg__GetFolderType req;
  ewstype__FolderResponseShapeType shape;
  req.FolderShape = &shape;
  __ewsmsg__GetFolderResponse resp;
  EXPECT_NE(SOAP_OK, client.proxy().GetFolder(&req, resp));
  auto reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("GetFolder", reqs[0].operation);
  EXPECT_EQ(500, reqs[0].status);

  // The server goes on answering.
  __ewsmsg__FindFolderResponse ok;
  EXPECT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, ok)) << client.fault();
}

// ---- scripted replies ---------------------------------------------------------------------------

TEST(EwsTestServerScript, EachScriptedFailureReachesTheClientAsAnExchangeServerSendsIt)
{
  struct Case
  {
    const char* name;
    Ews_Reply reply;
    int rc;             // what the proxy call returns
    int status;         // the client context's HTTP status (0: not checked)
    const char* fault;  // a fragment of the fault report, or null
    int recorded_status;
  };
  // rc is what the proxy returns: an HTTP status for replies that are not SOAP, SOAP_FAULT when a
  // fault body arrives, and SOAP_EOF when the connection ends early. recorded_status is what the
  // server logged: 0 for the dropped reply and 200 for the truncated one.
  const Case cases[] = {
    { "503", Ews_Reply::http_503(), 503, 503, nullptr, 503 },
    { "busy", Ews_Reply::server_busy(1234), SOAP_FAULT, 500, "ErrorServerBusy", 500 },
    { "internal", Ews_Reply::internal_error(), SOAP_FAULT, 500, "ErrorInternalServerError", 500 },
    { "non-SOAP 500", Ews_Reply::non_soap_500(), 500, 500, nullptr, 500 },
    { "401", Ews_Reply::http_401(), 401, 401, nullptr, 401 },
    { "dropped", Ews_Reply::drop(), SOAP_EOF, 0, nullptr, 0 },
    { "truncated", Ews_Reply::truncated(), SOAP_EOF, 0, nullptr, 200 },
  };
  for (bool https : { false, true })
    {
      Ews_Server_Options options;
      options.https = https;
      Ews_Test_Server server(options);
      for (const Case& c : cases)
        {
          SCOPED_TRACE(std::string(c.name) + (https ? " over HTTPS" : " over HTTP"));
          server.clear_requests();
          // One queued reply per case, consumed by the first request; scripted_left() then
          // confirms it was used.
          server.script(c.reply);
          Ews_Client_Proxy client(server.endpoint());
          ASSERT_EQ(SOAP_OK, client.tls_rc());
          __ewsmsg__FindFolderResponse resp;
          EXPECT_EQ(c.rc, client.find_folder(Ews_Parent(), false, resp)) << client.fault();
          if (c.status)
            {
              // ctx()->status is the HTTP status the client saw.
              EXPECT_EQ(c.status, client.ctx()->status);
            }
          if (c.fault)
            {
              EXPECT_TRUE(contains(client.fault(), c.fault)) << client.fault();
            }
          EXPECT_EQ(0u, server.scripted_left());
          ASSERT_EQ(1u, server.request_count());
          EXPECT_EQ(c.recorded_status, server.requests()[0].status);
          EXPECT_EQ("FindFolder", server.requests()[0].operation);

          // The script is spent: the next request is answered from the mailbox.
          Ews_Client_Proxy next(server.endpoint());
          __ewsmsg__FindFolderResponse ok;
          EXPECT_EQ(SOAP_OK, next.find_folder(Ews_Parent(), false, ok)) << next.fault();
        }
    }
}

TEST(EwsTestServerScript, TheBusyFaultCarriesTheBackOffInItsDetail)
{
  // The fault body is built directly, so its text can be checked without a server.
  std::string body = ews_server_busy_fault(297749);
  EXPECT_TRUE(contains(body, "<faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
                             "a:ErrorServerBusy</faultcode>"))
    << body;
  EXPECT_TRUE(contains(body, ">ErrorServerBusy</e:ResponseCode>")) << body;
  EXPECT_TRUE(contains(body, "<t:Value Name=\"BackOffMilliseconds\">297749</t:Value>")) << body;

  // What the client's parser makes of it.
  Ews_Test_Server server;
  server.script(Ews_Reply::server_busy(297749));
  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__ExportItemsResponse resp;
  ASSERT_EQ(SOAP_FAULT, client.export_items({ "x" }, resp));
  ASSERT_TRUE(client.ctx()->fault && client.ctx()->fault->faultcode);
  // The code arrives with the a: prefix but is reported with the generated prefix for the same
  // namespace, ewstype.
  EXPECT_EQ("ewstype:ErrorServerBusy", std::string(client.ctx()->fault->faultcode));
  EXPECT_EQ(500, client.ctx()->status);
}

TEST(EwsTestServerScript, QueuedRepliesAreTakenInOrderThenTheEveryRequestReply)
{
  Ews_Test_Server server;
  // Queued replies are used first, in order. The every-request reply then answers each later
  // request until clear_script().
  server.script({ Ews_Reply::http_503(), Ews_Reply::server_busy() });
  server.script_every(Ews_Reply::non_soap_500());
  // The every-request reply is not counted among the queued ones.
  EXPECT_EQ(2u, server.scripted_left());
  std::vector<int> rcs;
  for (int i = 0; i < 4; ++i)
    {
      Ews_Client_Proxy client(server.endpoint());
      __ewsmsg__FindFolderResponse resp;
      rcs.push_back(client.find_folder(Ews_Parent(), false, resp));
    }
  // 503 comes from the first queued reply and the fault from server_busy; the non-SOAP 500 then
  // answers both remaining requests.
  EXPECT_EQ((std::vector<int>{ 503, SOAP_FAULT, 500, 500 }), rcs);

  server.clear_script();
  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse resp;
  EXPECT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, resp));
  // All five requests were recorded, scripted or not.
  EXPECT_EQ(5u, server.request_count());
}

TEST(EwsTestServerScript, ARawReplyIsReadByTheClientAsSent)
{
  Ews_Test_Server server;
  std::string folders = "<m:RootFolder TotalItemsInView=\"1\" IncludesLastItemInRange=\"true\"><t:Folders>"
                        "<t:CalendarFolder><t:FolderId Id=\"raw-1\"/><t:DisplayName>Raw</t:DisplayName>"
                        "</t:CalendarFolder></t:Folders></m:RootFolder>";
  // The first scripted reply holds two messages: a Warning with code, text and a folder list, and
  // a Success built from just a class.
  server.script(Ews_Reply::raw(200, ews_response("FindFolder",
                                                 ews_response_message("FindFolderResponseMessage", "Warning",
                                                                      "ErrorServerBusy", "busy & slow", folders) +
                                                   ews_response_message("FindFolderResponseMessage", "Success"))));
  // The second raw reply, taken by the second request, yields a response element without
  // ResponseMessages.
  server.script(Ews_Reply::raw(200, ews_response("FindFolder", "", false)));

  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse resp;
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, resp)) << client.fault();
  auto msgs = response_messages(resp.ewsmsg__FindFolderResponse);
  ASSERT_EQ(2u, msgs.size());
  const ewsmsg__ResponseMessageType* m = message_at(msgs, 0);
  EXPECT_EQ(ewstype__ResponseClassType__Warning, m->ResponseClass);
  EXPECT_EQ(ewsmsg__ResponseCodeType__ErrorServerBusy, response_code(m));
  ASSERT_TRUE(m->__ResponseMessageType_sequence->MessageText);
  EXPECT_EQ("busy & slow", *m->__ResponseMessageType_sequence->MessageText);
  std::map<std::string, int> kinds;
  auto f = folders_by_name(resp, &kinds);
  ASSERT_EQ(1u, f.count("Raw"));
  EXPECT_EQ(2, kinds["Raw"]);
  EXPECT_EQ("raw-1", f["Raw"]->FolderId->Id);
  // The message built from a class alone carries no code sequence.
  EXPECT_FALSE(message_at(msgs, 1)->__ResponseMessageType_sequence);

  Ews_Client_Proxy second(server.endpoint());
  __ewsmsg__FindFolderResponse empty;
  ASSERT_EQ(SOAP_OK, second.find_folder(Ews_Parent(), false, empty)) << second.fault();
  ASSERT_TRUE(empty.ewsmsg__FindFolderResponse);
  EXPECT_FALSE(empty.ewsmsg__FindFolderResponse->ResponseMessages);
}

TEST(EwsTestServerScript, ADelayHoldsTheReplyBackAndOutlastsAShortClientTimeout)
{
  Ews_Test_Server server;
  // A 300 ms hold is well under the 5 s receive timeout, so the reply still arrives, only later.
  server.script(Ews_Reply::delay(300));
  auto start = std::chrono::steady_clock::now();
  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse resp;
  ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, resp)) << client.fault();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A client that gives up before the delayed reply: the server meanwhile accepts the retry.
  server.script(Ews_Reply::http_503().after(2500));
  Ews_Client_Proxy impatient(server.endpoint());
  // One second is less than the 2.5 s hold, so this receive times out.
  impatient.ctx()->recv_timeout = 1;
  __ewsmsg__FindFolderResponse late;
  EXPECT_NE(SOAP_OK, impatient.find_folder(Ews_Parent(), false, late));
  // The impatient request already took the scripted reply, so the retry gets a normal mailbox
  // answer.
  Ews_Client_Proxy retry(server.endpoint());
  __ewsmsg__FindFolderResponse ok;
  EXPECT_EQ(SOAP_OK, retry.find_folder(Ews_Parent(), false, ok)) << retry.fault();
}

// ---- transport ----------------------------------------------------------------------------------

TEST(EwsTestServerTls, AServerWithTheGoodCertificateIsTrustedAndOthersAreRefused)
{
  struct Case
  {
    const char* name;
    Ews_Server_Cert cert;
    bool localhost;
    bool accepted;
  };
  // Each server is reached by address unless localhost is set. The good certificate passes either
  // way, while a certificate for another host or from an untrusted CA fails the handshake.
  const Case cases[] = {
    { "good cert by address", Ews_Server_Cert::GOOD, false, true },
    { "good cert by name", Ews_Server_Cert::GOOD, true, true },
    { "wrong host", Ews_Server_Cert::WRONG_HOST, false, false },
    { "untrusted CA", Ews_Server_Cert::UNTRUSTED, true, false },
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      Ews_Server_Options options;
      options.https = true;
      options.cert = c.cert;
      Ews_Test_Server server(options);
      ASSERT_EQ(0u, server.endpoint().find("https://127.0.0.1:"));
      Ews_Client_Proxy client(c.localhost ? server.endpoint_localhost() : server.endpoint());
      ASSERT_EQ(SOAP_OK, client.tls_rc()) << client.fault();
      __ewsmsg__FindFolderResponse resp;
      int rc = client.find_folder(Ews_Parent(), false, resp);
      if (c.accepted)
        {
          EXPECT_EQ(SOAP_OK, rc) << client.fault();
          EXPECT_EQ(1u, server.request_count());
        }
      else
        {
          EXPECT_EQ(SOAP_SSL_ERROR, rc) << client.fault();
          // A refused handshake is not recorded as a request.
          EXPECT_EQ(0u, server.request_count());
        }
      // A failed handshake does not stop the server: a client that skips the check gets through.
      Ews_Client_Proxy lax(server.endpoint());
      // SOAP_SSL_NO_AUTHENTICATION skips the certificate check, so this client connects to any of
      // the four servers.
      soap_ssl_client_context(lax.ctx(), SOAP_SSL_NO_AUTHENTICATION, nullptr, nullptr, nullptr, nullptr, nullptr);
      __ewsmsg__FindFolderResponse again;
      EXPECT_EQ(SOAP_OK, lax.find_folder(Ews_Parent(), false, again)) << lax.fault();
    }
}

TEST(EwsTestServerTransport, KeepAliveRequestsShareOneConnection)
{
  Ews_Test_Server server;
  // SOAP_IO_KEEPALIVE keeps one connection open across the calls.
  Ews_Client_Proxy client(server.endpoint(), SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE);
  for (int i = 0; i < 3; ++i)
    {
      __ewsmsg__FindFolderResponse resp;
      ASSERT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, resp)) << client.fault();
    }
  auto reqs = server.requests();
  ASSERT_EQ(3u, reqs.size());
  EXPECT_EQ(1u, server.connection_count());
  for (const auto& r : reqs)
    EXPECT_EQ(1u, r.connection);

  // A scripted failure closes the connection; the client reconnects.
  server.script(Ews_Reply::http_503());
  __ewsmsg__FindFolderResponse failed, ok;
  EXPECT_EQ(503, client.find_folder(Ews_Parent(), false, failed));
  EXPECT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, ok)) << client.fault();
  // Two connections in all: the first, closed by the 503, and the one the client opened after it.
  EXPECT_EQ(2u, server.connection_count());
}

TEST(EwsTestServerTransport, GarbageAndHalfOpenConnectionsDoNotStopTheAcceptLoop)
{
  Ews_Test_Server server;
  // Opens a plain TCP connection to the server's port on loopback with a five-second receive
  // timeout, so the reads below cannot block for ever.
  auto connect_raw = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    timeval tv{ 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  // A connection closed at once, and one that sends something that is not HTTP.
  ::close(connect_raw());
  int fd = connect_raw();
  const char junk[] = "this is not a request\r\n\r\n";
  // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE in the test.
  ASSERT_EQ(static_cast<ssize_t>(sizeof junk - 1), ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL));
  ::shutdown(fd, SHUT_WR);  // without a length the server reads the body up to the end
  char buf[256];
  // Reads whatever the server answers until it closes the connection or the timeout passes.
  while (::recv(fd, buf, sizeof buf, 0) > 0)
    {
    }
  ::close(fd);
  // A connection left open while the next client is served.
  int idle = connect_raw();

  // The server must still answer a normal client while idle stays open and silent.
  Ews_Client_Proxy client(server.endpoint());
  __ewsmsg__FindFolderResponse resp;
  EXPECT_EQ(SOAP_OK, client.find_folder(Ews_Parent(), false, resp)) << client.fault();
  EXPECT_EQ("FindFolder", server.requests().back().operation);
  ::close(idle);
}

TEST(EwsTestServerTransport, StoppingTheServerEndsADelayedReplyAndAnIdleConnection)
{
  auto server = std::make_unique<Ews_Test_Server>();
  // A 20 s hold, longer than the 10 s bound below, so the waiting client can finish in time only
  // if stopping the server ends it.
  server->script(Ews_Reply::delay(20000));
  std::atomic<int> rc{ -100 };
  std::thread waiting([&, endpoint = server->endpoint()] {
    Ews_Client_Proxy client(endpoint);
    // Thirty seconds, so the client cannot time out on its own before the server is stopped.
    client.ctx()->recv_timeout = 30;
    __ewsmsg__FindFolderResponse resp;
    rc = client.find_folder(Ews_Parent(), false, resp);
  });
  Ews_Client_Proxy idle(server->endpoint(), SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE);
  // Waits until the delayed request has taken the scripted reply, so the idle client's request
  // below gets a normal answer.
  while (server->scripted_left() != 0)
    std::this_thread::yield();
  __ewsmsg__FindFolderResponse resp;
  ASSERT_EQ(SOAP_OK, idle.find_folder(Ews_Parent(), false, resp)) << idle.fault();

  auto start = std::chrono::steady_clock::now();
  // Destroying the server must end both the held reply and the open keep-alive connection; the
  // waiting client then returns SOAP_EOF.
  server.reset();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(SOAP_EOF, rc.load());
}

// ---- the mailbox API ----------------------------------------------------------------------------

TEST(EwsTestServerMailbox, TheInitialTreeAndTheTestApiDescribeTheMailbox)
{
  Ews_Test_Server server;
  std::string root = server.root_id();
  ASSERT_FALSE(root.empty());
  // The root has no parent.
  EXPECT_EQ("", server.folder(root)->parent_id);
  EXPECT_EQ("msgfolderroot", server.folder(root)->distinguished);
  const std::map<std::string, std::pair<std::string, int>> expected = {
    { "inbox", { "Inbox", 1 } },   { "sentitems", { "Sent Items", 1 } }, { "deleteditems", { "Deleted Items", 1 } },
    { "drafts", { "Drafts", 1 } }, { "calendar", { "Calendar", 2 } },    { "contacts", { "Contacts", 3 } },
    { "tasks", { "Tasks", 5 } },
  };
  for (const auto& e : expected)
    {
      auto f = server.folder(server.distinguished_folder_id(e.first));
      ASSERT_TRUE(f) << e.first;
      EXPECT_EQ(e.second.first, f->display_name);
      EXPECT_EQ(e.second.second, f->type);
      EXPECT_EQ(root, f->parent_id);
      EXPECT_FALSE(f->hidden);
    }
  EXPECT_EQ("", server.distinguished_folder_id("junkemail"));
  EXPECT_EQ(expected.size(), server.child_folders(root).size());

  std::string inbox = server.distinguished_folder_id("inbox");
  // Three messages created at 5001 to 5003; items() lists them newest first, so Item 3 comes
  // first.
  auto ids = server.add_messages(inbox, 3, 5000);
  ASSERT_EQ(3u, ids.size());
  auto items = server.items(inbox);
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ(ids[2], items[0].id);  // newest first
  EXPECT_EQ("Item 3", items[0].subject);
  EXPECT_EQ(5003, *items[0].created);
  EXPECT_EQ("data of item 1", server.item_data(ids[0]));
  // An unknown id gives empty data and no item.
  EXPECT_EQ("", server.item_data("nothing"));
  EXPECT_FALSE(server.item("nothing"));

  // Judging by these checks, reset_mailbox drops every item and rebuilds the tree under a new root
  // id, so folders() counts the seven distinguished folders plus the root.
  server.reset_mailbox();
  EXPECT_EQ(0u, server.item_count());
  EXPECT_NE(root, server.root_id());
  EXPECT_EQ(expected.size() + 1, server.folders().size());
}

// Its own main so the trust setup runs after gtest has parsed its flags and before any test
// starts.
int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // Before any TLS context exists: clients that verify the server trust the test CA only.
  trust_test_ca_for_openssl();
  return RUN_ALL_TESTS();
}
