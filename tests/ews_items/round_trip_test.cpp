// A whole backup and restore through the public operations, as the host drives them: list the
// folder tree and every folder's items, export the items, then in a second mailbox create the
// same tree and upload the exported bytes, and compare what each mailbox holds.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_clock.h"
#include "exchange/ews/ews_params.h"
#include "tests/ews_items/items_fixture.h"
#include "tests/support/common/service_options.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_certs.h"
#include "tests/support/ews_server/ews_test_server.h"

namespace
{
using test_support::Ews_Test_Item;
using test_support::Ews_Test_Server;

// Path of display names from below the root to each visible folder, with its kind and the bytes
// of its items in sorted order.
struct Folder_Content
{
  int copies = 0;  // folders found at this path
  int type = 0;
  std::vector<std::string> items;
};
typedef std::map<std::string, Folder_Content> Mailbox_Content;

void collect(const Ews_Test_Server& server, const std::string& folder_id, const std::string& path,
             Mailbox_Content& content)
{
  for (const test_support::Ews_Test_Folder& f : server.child_folders(folder_id))
    {
      if (f.hidden)
        continue;
      const std::string p = path + "/" + f.display_name;
      Folder_Content& c = content[p];
      ++c.copies;
      c.type = f.type;
      for (const Ews_Test_Item& i : server.items(f.id))
        c.items.push_back(i.data);
      std::sort(c.items.begin(), c.items.end());
      collect(server, f.id, p, content);
    }
}

Mailbox_Content content_of(const Ews_Test_Server& server)
{
  Mailbox_Content content;
  collect(server, server.root_id(), "", content);
  return content;
}

std::string bytes_of(unsigned seed, std::size_t size)
{
  std::string b(size, '\0');
  unsigned v = seed * 2654435761u + 1;
  for (std::size_t n = 0; n < size; ++n)
    {
      v = v * 1103515245u + 12345u;
      b[n] = static_cast<char>(v >> 16);
    }
  return b;
}

Ews_Test_Item item_of(int type, const std::string& subject, const std::string& data, time_t created)
{
  Ews_Test_Item i = Ews_Test_Item::message(subject, data, created);
  i.type = type;
  if (type == EWS_ITEM_TYPE_CONTACT)
    i.display_name = subject;
  return i;
}

// The source mailbox: items in the standard folders, a folder tree of our own, an empty folder,
// a hidden folder that the backup leaves out, and items of several kinds and sizes.
void fill_source(Ews_Test_Server& server)
{
  const std::string root = server.root_id();
  const std::string inbox = server.distinguished_folder_id("inbox");
  time_t t = 1650000000;
  for (int n = 0; n < 7; ++n)
    server.add_item(inbox,
                    item_of(EWS_ITEM_TYPE_MESSAGE, "mail " + std::to_string(n), bytes_of(n, 1000 + 37 * n), ++t));
  server.add_item(inbox, item_of(EWS_ITEM_TYPE_MEETINGREQUEST, "meeting", bytes_of(50, 250000), ++t));
  server.add_item(server.distinguished_folder_id("calendar"),
                  item_of(EWS_ITEM_TYPE_CALENDARITEM, "dentist", bytes_of(60, 4096), ++t));
  server.add_item(server.distinguished_folder_id("contacts"),
                  item_of(EWS_ITEM_TYPE_CONTACT, "Ann Example", bytes_of(61, 800), ++t));
  server.add_item(server.distinguished_folder_id("tasks"), item_of(EWS_ITEM_TYPE_TASK, "file taxes", "", ++t));

  const std::string projects = server.add_folder(root, "Projects");
  const std::string year = server.add_folder(projects, "2024");
  const std::string deep = server.add_folder(year, "Deep & <odd> \"name\"");
  server.add_folder(projects, "Empty");
  server.add_folder(projects, "Contacts of projects", EWS_FOLDER_TYPE_CONTACTS);
  for (int n = 0; n < 5; ++n)
    server.add_item(year, item_of(EWS_ITEM_TYPE_POSTITEM, "post " + std::to_string(n), bytes_of(100 + n, 3000), ++t));
  server.add_item(deep, item_of(EWS_ITEM_TYPE_ITEM, "deep", bytes_of(200, 1), ++t));
  // Two items with the same bytes: both must arrive.
  server.add_item(projects, item_of(EWS_ITEM_TYPE_MESSAGE, "twin a", "same bytes", ++t));
  server.add_item(projects, item_of(EWS_ITEM_TYPE_MESSAGE, "twin b", "same bytes", ++t));

  const std::string hidden = server.add_folder(root, "Hidden", EWS_FOLDER_TYPE_FOLDER, true);
  server.add_item(hidden, item_of(EWS_ITEM_TYPE_MESSAGE, "secret", "not backed up", ++t));
}

// ---- the host's side -----------------------------------------------------------------------

bool backup_tree(EWS_Client& client, const std::string& parent_id, EWS_Folders& folders)
{
  if (!client.list_folders(parent_id, folders, true))
    return false;
  for (EWS_Folder& folder : folders)
    {
      if (!client.list_all_items(folder.id, folder.items))
        return false;

      EWS_Export_Requests requests(folder.items.size());
      for (std::size_t n = 0; n < requests.size(); ++n)
        requests[n].id = folder.items[n].id;
      if (!client.export_items(requests))
        return false;
      for (std::size_t n = 0; n < requests.size(); ++n)
        folder.items[n].data = requests[n].data;

      if (!backup_tree(client, folder.id, folder.subfolders))
        return false;
    }
  return true;
}

bool restore_tree(EWS_Client& client, const std::string& parent_id, const EWS_Folders& folders)
{
  for (const EWS_Folder& folder : folders)
    {
      EWS_Folder_Creation_Request request;
      request.display_name = folder.display_name;
      request.type = folder.type;
      if (!client.create_folder(parent_id, request, EWS_Client::DEFAULT_ROOT_FOLDER_ID))
        return false;

      EWS_Items_Data streams;
      for (const EWS_Item& item : folder.items)
        streams.emplace_back(item.data.ptr.get(), item.data.ptr.get() + item.data.size);
      if (!client.upload_items(request.id, streams))
        return false;

      if (!restore_tree(client, request.id, folder.subfolders))
        return false;
    }
  return true;
}

class Round_Trip : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    test_support::trust_test_ca_for_openssl();
    ews_clock::set_sleeper([](unsigned int) {});
  }
  void TearDown() override
  {
    EWS_Params::close_instance();
    ews_clock::set_sleeper(nullptr);
  }
};

TEST_P(Round_Trip, RestoresEveryVisibleFolderWithTheBytesOfEveryItem)
{
  test_support::Ews_Server_Options options;
  options.https = GetParam();
  Ews_Test_Server source(options);
  Ews_Test_Server target(options);
  fill_source(source);
  // Small pages and batches, so that the round trip goes through several of each; the source
  // server also cuts its pages shorter than asked.
  ASSERT_EQ(test_support::init_service({ "--paging-size", "4", "--batch-size", "3" }), 0);
  source.set_find_item_page_limit(3);

  test_support::Log_Capture log;
  EWS_Folders tree;
  {
    EWS_Client client;
    ASSERT_TRUE(client.init(source.endpoint(), items_test::USER, secure_string(items_test::PASSWORD), nullptr,
                            nullptr));
    ASSERT_TRUE(backup_tree(client, "", tree)) << log.dump();
  }
  // The session of the backup is gone; the exported bytes live on in the tree.
  {
    EWS_Client client;
    ASSERT_TRUE(client.init(target.endpoint(), items_test::USER, secure_string(items_test::PASSWORD), nullptr,
                            nullptr));
    ASSERT_TRUE(restore_tree(client, "", tree)) << log.dump();
  }
  EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();

  const Mailbox_Content expected = content_of(source);
  const Mailbox_Content restored = content_of(target);
  ASSERT_GT(expected.size(), 10u);
  EXPECT_EQ(restored.size(), expected.size());
  for (const auto& folder : expected)
    {
      SCOPED_TRACE(folder.first);
      const auto found = restored.find(folder.first);
      ASSERT_NE(found, restored.end());
      EXPECT_EQ(folder.second.copies, 1);
      EXPECT_EQ(found->second.copies, 1);
      EXPECT_EQ(found->second.type, folder.second.type);
      EXPECT_EQ(found->second.items.size(), folder.second.items.size());
      EXPECT_TRUE(found->second.items == folder.second.items) << "the bytes differ";
    }
  EXPECT_EQ(restored.count("/Hidden"), 0u);
  EXPECT_EQ(target.item_count() + 1, source.item_count());
}

INSTANTIATE_TEST_SUITE_P(Transport, Round_Trip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });
}
