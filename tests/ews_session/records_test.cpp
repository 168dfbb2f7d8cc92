// The mailbox records: defaults, the conversions from reply elements, and shared item bytes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

#include "exchange/ews/ews_folder.h"
#include "exchange/ews/ews_item.h"
#include "tests/support/common/log_capture.h"

using test_support::Log_Capture;

namespace
{
const char NULL_FOLDER_PREFIX[] = "Unexpected error in exchange/ews/ews_folder.cpp:";
const char NULL_ITEM_PREFIX[] = "Unexpected error in exchange/ews/ews_item.cpp:";

// The state a default-constructed folder has: empty strings, zero counts, the plain folder type
// and no children. The conversion tests reuse it, so a conversion that gives up on a null element
// or an unsupported choice must leave the record exactly like this.
void expect_default(const EWS_Folder& f)
{
  EXPECT_EQ(f.id, "");
  EXPECT_EQ(f.change_key, "");
  EXPECT_EQ(f.display_name, "");
  EXPECT_EQ(f.items_count, 0);
  EXPECT_EQ(f.subfolders_count, 0);
  EXPECT_EQ(f.type, EWS_FOLDER_TYPE_FOLDER);
  EXPECT_TRUE(f.subfolders.empty());
  EXPECT_TRUE(f.items.empty());
}

// The type is a parameter because a nil item element still sets the record's type from the choice,
// while every other member stays at its default.
void expect_default_except_type(const EWS_Item& i, EWS_Item_Type type)
{
  EXPECT_EQ(i.id, "");
  EXPECT_EQ(i.change_key, "");
  EXPECT_EQ(i.display_name, "");
  EXPECT_EQ(i.subject, "");
  EXPECT_EQ(i.type, type);
  EXPECT_EQ(i.ctime, 0);
  EXPECT_EQ(i.mtime, 0);
  EXPECT_FALSE(i.data.ptr);
  EXPECT_EQ(i.data.size, 0);
}

// True when exactly one emergency line was logged and it is the null-pointer line of `what`.
void expect_null_line(const Log_Capture& log, const char* prefix, const char* what)
{
  // Only emergency-level lines are counted, so error or warning lines logged alongside do not
  // change the size check; rfind at position 0 tests that the line starts with the prefix, and the
  // text between the prefix and the ", what is NULL" part is not checked.
  const std::vector<std::string> lines = log.texts(LM_EMERGENCY);
  ASSERT_EQ(lines.size(), 1u) << log.dump();
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(std::string(", ") + what + " is NULL:\n"), std::string::npos) << lines[0];
}

// A folder element as a FindFolder reply holds it; every optional member points into the fixture.
struct Folder_Element
{
  // The constructor points the element's optional members at this struct's own fields, so a
  // Folder_Element is used in place; the conversion empties these strings when it takes them, and
  // the tests read that back through the fields.
  ewstype__FolderIdType folder_id;
  std::string change_key = "ck-1";
  std::string display_name = "Contacts";
  int total = 12;
  int children = 3;
  // One contacts folder element serves every choice: the tests pass it with choices 1, 3, 4 and 5
  // and get different types, so the record's type follows the choice number, not the element's
  // class.
  ewstype__ContactsFolderType element;

  Folder_Element()
  {
    folder_id.Id = "folder-1";
    folder_id.ChangeKey = &change_key;
    element.FolderId = &folder_id;
    element.DisplayName = &display_name;
    element.TotalCount = &total;
    element.ChildFolderCount = &children;
  }
};
}

TEST(Mailbox_Records, DefaultsOfEveryRecord)
{
  expect_default(EWS_Folder());
  expect_default_except_type(EWS_Item(), EWS_ITEM_TYPE_ITEM);

  EWS_Folder_Creation_Request creation;
  EXPECT_EQ(creation.id, "");
  EXPECT_EQ(creation.display_name, "");
  EXPECT_EQ(creation.type, EWS_FOLDER_TYPE_FOLDER);

  EWS_Export_Request export_request;
  EXPECT_EQ(export_request.id, "");
  EXPECT_EQ(export_request.change_key, "");
  EXPECT_FALSE(export_request.data.ptr);
  EXPECT_EQ(export_request.data.size, 0);
}

TEST(Folder_Conversion, TakesEveryMemberAndEmptiesTheElementsStrings)
{
  Log_Capture log;
  Folder_Element e;
  const EWS_Folder f(3, &e.element);

  EXPECT_EQ(f.type, EWS_FOLDER_TYPE_CONTACTS);
  EXPECT_EQ(f.id, "folder-1");
  EXPECT_EQ(f.change_key, "ck-1");
  EXPECT_EQ(f.display_name, "Contacts");
  EXPECT_EQ(f.items_count, 12);
  EXPECT_EQ(f.subfolders_count, 3);
  EXPECT_TRUE(f.subfolders.empty());
  EXPECT_TRUE(f.items.empty());
  // Taken by exchange, not copied.
  EXPECT_EQ(e.folder_id.Id, "");
  EXPECT_EQ(e.change_key, "");
  EXPECT_EQ(e.display_name, "");
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(Folder_Conversion, ChoiceOutsideTheFiveKindsLeavesDefaultsAndElementUntouched)
{
  // Values below 1 and above 5, down to -1 and up to the largest int, each log one error naming
  // the number and take nothing from the element: its id and display name are still there
  // afterwards.
  for (int choice : { 0, 6, -1, 2147483647 })
    {
      SCOPED_TRACE(choice);
      Log_Capture log;
      Folder_Element e;
      const EWS_Folder f(choice, &e.element);
      expect_default(f);
      EXPECT_EQ(log.texts(LM_ERROR),
                std::vector<std::string>{ "Unsupported EWS folder type " + std::to_string(choice) + "\n" });
      EXPECT_EQ(e.folder_id.Id, "folder-1");
      EXPECT_EQ(e.display_name, "Contacts");
    }
}

TEST(Folder_Conversion, NullElementLogsEmergencyAndKeepsDefaultType)
{
  Log_Capture log;
  // A null element with the valid choice 2 still leaves the plain folder type: the type is not set
  // from the choice, and the only line logged is the emergency one.
  const EWS_Folder f(2, nullptr);
  expect_default(f);
  expect_null_line(log, NULL_FOLDER_PREFIX, "folder");
  EXPECT_EQ(log.count(LM_ERROR), 0u);
}

TEST(Folder_Conversion, MissingOptionalMembersKeepTheirDefaults)
{
  {
    SCOPED_TRACE("FolderId without ChangeKey");
    Folder_Element e;
    e.folder_id.ChangeKey = nullptr;
    const EWS_Folder f(1, &e.element);
    EXPECT_EQ(f.id, "folder-1");
    EXPECT_EQ(f.change_key, "");
  }
  {
    SCOPED_TRACE("no FolderId, no ChildFolderCount");
    Folder_Element e;
    e.element.FolderId = nullptr;
    e.element.ChildFolderCount = nullptr;
    // Choice 5 gives the tasks kind although the element is a contacts folder.
    const EWS_Folder f(5, &e.element);
    EXPECT_EQ(f.type, EWS_FOLDER_TYPE_TASKS);
    EXPECT_EQ(f.id, "");
    EXPECT_EQ(f.change_key, "");
    EXPECT_EQ(f.display_name, "Contacts");
    EXPECT_EQ(f.items_count, 12);
    EXPECT_EQ(f.subfolders_count, 0);
  }
  {
    SCOPED_TRACE("no DisplayName, no TotalCount");
    Folder_Element e;
    e.element.DisplayName = nullptr;
    e.element.TotalCount = nullptr;
    const EWS_Folder f(4, &e.element);
    EXPECT_EQ(f.display_name, "");
    EXPECT_EQ(f.items_count, 0);
    EXPECT_EQ(f.subfolders_count, 3);
  }
}

namespace
{
// A null pointer stands for a time the reply did not carry; ctime and mtime are the expected
// results.
struct Item_Times_Case
{
  const char* name;
  const time_t* created;
  const time_t* received;
  const time_t* modified;
  time_t ctime;
  time_t mtime;
};

// T0 is a present time whose value is zero: the last case shows that presence, not the value,
// decides, since created 0 wins over received 2000.
const time_t T0 = 0, T1000 = 1000, T2000 = 2000, T3000 = 3000;
}

TEST(Item_Conversion, CreationAndModificationTimesFallBackByPresence)
{
  // The cases fit this rule: ctime is the created time if present, else the received time, else 0;
  // mtime is the modified time if present, else the same value as ctime. For example received
  // alone, 2000, gives 2000 and 2000, while created 0 with received 2000 gives 0 and 0.
  const Item_Times_Case cases[] = {
    { "all three", &T1000, &T2000, &T3000, 1000, 3000 },
    { "received alone", nullptr, &T2000, nullptr, 2000, 2000 },
    { "modified alone", nullptr, nullptr, &T3000, 0, 3000 },
    { "none", nullptr, nullptr, nullptr, 0, 0 },
    { "created 0 beats received", &T0, &T2000, nullptr, 0, 0 },
  };
  for (const Item_Times_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      ewstype__MessageType message;
      message.DateTimeCreated = const_cast<time_t*>(c.created);
      message.DateTimeReceived = const_cast<time_t*>(c.received);
      message.LastModifiedTime = const_cast<time_t*>(c.modified);
      // The discriminator picks which union member the conversion reads and which item type the
      // record gets.
      __ewstype__union_ArrayOfRealItemsType entry;
      entry.__union_ArrayOfRealItemsType = SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Message;
      entry.union_ArrayOfRealItemsType.Message = &message;

      const EWS_Item i(&entry);
      EXPECT_EQ(i.type, EWS_ITEM_TYPE_MESSAGE);
      EXPECT_EQ(i.ctime, c.ctime);
      EXPECT_EQ(i.mtime, c.mtime);
    }
}

TEST(Item_Conversion, TakesIdChangeKeyAndSubjectByExchange)
{
  ewstype__ItemIdType item_id;
  item_id.Id = "item-1";
  std::string change_key = "ck-9";
  item_id.ChangeKey = &change_key;
  std::string subject = "Quarterly report";
  ewstype__TaskType task;
  task.ItemId = &item_id;
  task.Subject = &subject;
  __ewstype__union_ArrayOfRealItemsType entry;
  entry.__union_ArrayOfRealItemsType = SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Task;
  entry.union_ArrayOfRealItemsType.Task = &task;

  // Id, ChangeKey and Subject are moved out of the element, leaving its strings empty; a task gets
  // no display name and no item bytes.
  const EWS_Item i(&entry);
  EXPECT_EQ(i.type, EWS_ITEM_TYPE_TASK);
  EXPECT_EQ(i.id, "item-1");
  EXPECT_EQ(i.change_key, "ck-9");
  EXPECT_EQ(i.subject, "Quarterly report");
  EXPECT_EQ(i.display_name, "");
  EXPECT_FALSE(i.data.ptr);
  EXPECT_EQ(item_id.Id, "");
  EXPECT_EQ(change_key, "");
  EXPECT_EQ(subject, "");

  // An ItemId without ChangeKey.
  ewstype__ItemIdType bare_id;
  bare_id.Id = "item-2";
  ewstype__PostItemType post;
  post.ItemId = &bare_id;
  entry.__union_ArrayOfRealItemsType = SOAP_UNION__ewstype__union_ArrayOfRealItemsType_PostItem;
  entry.union_ArrayOfRealItemsType.PostItem = &post;
  const EWS_Item j(&entry);
  EXPECT_EQ(j.id, "item-2");
  EXPECT_EQ(j.change_key, "");
  EXPECT_EQ(j.type, EWS_ITEM_TYPE_POSTITEM);
}

// Only the contact and distribution list kinds give a display name; a distribution list without
// one and a message both leave it empty.
TEST(Item_Conversion, DisplayNameOnlyForContactsAndDistributionLists)
{
  std::string contact_name = "Ada Lovelace";
  ewstype__ContactItemType contact;
  contact.DisplayName = &contact_name;
  __ewstype__union_ArrayOfRealItemsType entry;
  entry.__union_ArrayOfRealItemsType = SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Contact;
  entry.union_ArrayOfRealItemsType.Contact = &contact;
  const EWS_Item c(&entry);
  EXPECT_EQ(c.type, EWS_ITEM_TYPE_CONTACT);
  EXPECT_EQ(c.display_name, "Ada Lovelace");
  EXPECT_EQ(contact_name, "");

  std::string list_name = "Team";
  ewstype__DistributionListType list;
  list.DisplayName = &list_name;
  entry.__union_ArrayOfRealItemsType = SOAP_UNION__ewstype__union_ArrayOfRealItemsType_DistributionList;
  entry.union_ArrayOfRealItemsType.DistributionList = &list;
  EXPECT_EQ(EWS_Item(&entry).display_name, "Team");

  ewstype__DistributionListType unnamed_list;
  entry.union_ArrayOfRealItemsType.DistributionList = &unnamed_list;
  const EWS_Item d(&entry);
  EXPECT_EQ(d.type, EWS_ITEM_TYPE_DISTRIBUTIONLIST);
  EXPECT_EQ(d.display_name, "");

  ewstype__MessageType message;
  entry.__union_ArrayOfRealItemsType = SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Message;
  entry.union_ArrayOfRealItemsType.Message = &message;
  EXPECT_EQ(EWS_Item(&entry).display_name, "");
}

TEST(Item_Conversion, NullEntryLogsEmergencyAndGivesDefaults)
{
  Log_Capture log;
  const EWS_Item i(nullptr);
  expect_default_except_type(i, EWS_ITEM_TYPE_ITEM);
  expect_null_line(log, NULL_ITEM_PREFIX, "item");
}

TEST(Item_Conversion, NilElementKeepsTheTypeAndNothingElse)
{
  // The element of a choice that the server sent as nil: the record is not read through it.
  for (int choice = 1; choice <= 11; ++choice)
    {
      SCOPED_TRACE(choice);
      Log_Capture log;
      __ewstype__union_ArrayOfRealItemsType entry;
      entry.__union_ArrayOfRealItemsType = choice;
      // The union members are pointers in one storage, so nulling Item leaves null whichever
      // member the choice selects.
      entry.union_ArrayOfRealItemsType.Item = nullptr;
      const EWS_Item i(&entry);
      // Choices 1 to 11 are cast straight to EWS_Item_Type, so the check relies on the enum values
      // matching the choice numbers.
      expect_default_except_type(i, static_cast<EWS_Item_Type>(choice));
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

namespace
{
// Counts calls of counting_free; it is global, so each byte-sharing test sets it to 0 first.
int releases = 0;
void counting_free(unsigned char* p)
{
  ++releases;
  std::free(p);
}

// Copies text without its terminating zero into a malloc'd block whose deleter is counting_free,
// so each release shows in releases; size is strlen, 14 for "exported bytes".
EWS_b64_Data block_of(const char* text)
{
  const size_t n = std::strlen(text);
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(n));
  std::memcpy(bytes, text, n);
  EWS_b64_Data d;
  d.ptr.reset(bytes, counting_free);
  d.size = static_cast<int>(n);
  return d;
}
}

// Three owners share one block (use_count 3): deleting first and resetting second free nothing,
// and only the end of the scope, dropping request, frees it, taking releases from 0 to 1.
TEST(Item_Bytes, CopiesShareOneBlockReleasedOnceByTheLastOwner)
{
  releases = 0;
  const unsigned char* raw = nullptr;
  {
    EWS_Item* first = new EWS_Item;
    first->data = block_of("exported bytes");
    raw = first->data.ptr.get();

    EWS_Item second(*first);
    EWS_Export_Request request;
    request.data = second.data;
    EXPECT_EQ(second.data.ptr.get(), raw);
    EXPECT_EQ(request.data.ptr.get(), raw);
    EXPECT_EQ(second.data.size, 14);
    EXPECT_EQ(second.data.ptr.use_count(), 3);

    delete first;
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.data.ptr.get()), second.data.size), "exported bytes");

    second.data.ptr.reset();
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(std::memcmp(request.data.ptr.get(), "exported", 8), 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST(Folder_Copy, CopiesTheWholeTreeButSharesItemBytes)
{
  releases = 0;
  EWS_Folder root;
  root.display_name = "root";
  root.subfolders.resize(1);
  root.subfolders[0].display_name = "child";
  root.subfolders[0].subfolders.resize(1);
  root.subfolders[0].subfolders[0].display_name = "grandchild";
  root.subfolders[0].subfolders[0].items.resize(1);
  root.subfolders[0].subfolders[0].items[0].subject = "deep item";
  root.subfolders[0].subfolders[0].items[0].data = block_of("deep");

  {
    // The copy gets its own nested vectors and strings, so renaming in it leaves root unchanged,
    // but the grandchild item's bytes are the same block; destroying the copy frees nothing while
    // root still owns it, and clearing root's subfolders drops the last owner.
    EWS_Folder copy(root);
    copy.subfolders[0].display_name = "renamed child";
    copy.subfolders[0].subfolders[0].display_name = "renamed grandchild";
    copy.subfolders[0].subfolders[0].items[0].subject = "renamed item";

    EXPECT_EQ(root.subfolders[0].display_name, "child");
    EXPECT_EQ(root.subfolders[0].subfolders[0].display_name, "grandchild");
    EXPECT_EQ(root.subfolders[0].subfolders[0].items[0].subject, "deep item");
    EXPECT_EQ(copy.subfolders[0].subfolders[0].items[0].data.ptr.get(),
              root.subfolders[0].subfolders[0].items[0].data.ptr.get());
  }
  EXPECT_EQ(releases, 0);
  root.subfolders.clear();
  EXPECT_EQ(releases, 1);
}

TEST(Record_Move, MovedFolderKeepsItsBuffersAndGrowingVectorsMoveTheirRecords)
{
  releases = 0;
  EWS_Folder folder;
  // Longer than a string's inline buffer, so the name lives on the heap and its data pointer
  // survives a move; a short name would be copied into the new object and get a new address.
  folder.display_name = "a display name too long for the inline buffer of a string";
  folder.items.resize(3);
  folder.items[1].data = block_of("item bytes");
  folder.subfolders.resize(2);
  const EWS_Item* items = folder.items.data();
  const EWS_Folder* subfolders = folder.subfolders.data();
  const char* name = folder.display_name.data();
  const unsigned char* bytes = folder.items[1].data.ptr.get();

  // Moving a folder hands over its vectors and strings as they are: nothing of the subtree is
  // copied, and the item bytes keep their single owner.
  EWS_Folder moved(std::move(folder));
  EXPECT_EQ(moved.items.data(), items);
  EXPECT_EQ(moved.subfolders.data(), subfolders);
  EXPECT_EQ(moved.display_name.data(), name);
  EXPECT_EQ(moved.items[1].data.ptr.get(), bytes);
  EXPECT_EQ(moved.items[1].data.ptr.use_count(), 1);

  EWS_Folder assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.items.data(), items);
  EXPECT_EQ(assigned.display_name.data(), name);

  // A vector that grows moves its folders: every folder keeps its item buffer.
  EWS_Folders tree;
  tree.push_back(std::move(assigned));
  // A hundred additions force reallocations; std::vector moves its elements then only when the
  // move cannot throw and otherwise copies them, and a copy would give the front folder new items
  // and subfolders buffers, so these checks need EWS_Folder's move to be noexcept.
  for (int n = 0; n < 100; ++n)
    tree.emplace_back();
  EXPECT_EQ(tree.front().items.data(), items);
  EXPECT_EQ(tree.front().subfolders.data(), subfolders);
  EXPECT_EQ(tree.front().items[1].data.ptr.use_count(), 1);

  // Items and export requests move the same way.
  EWS_Items list;
  list.push_back(std::move(tree.front().items[1]));
  EWS_Export_Requests requests(1);
  // The request shares the item's block, so use_count is 2 after both vectors have reallocated.
  requests[0].data = list[0].data;
  for (int n = 0; n < 100; ++n)
    {
      list.emplace_back();
      requests.emplace_back();
    }
  EXPECT_EQ(list[0].data.ptr.get(), bytes);
  EXPECT_EQ(list[0].data.ptr.use_count(), 2);
  EXPECT_EQ(requests[0].data.ptr.get(), bytes);

  // The tree's item was moved from and owns nothing, so clearing the tree frees nothing; clearing
  // list drops one of the two owners and requests the last, so releases becomes 1.
  tree.clear();
  list.clear();
  EXPECT_EQ(releases, 0);
  requests.clear();
  EXPECT_EQ(releases, 1);
}

TEST(Record_Move, AMovedFromBlockIsEmpty)
{
  releases = 0;
  {
    EWS_b64_Data source = block_of("exported bytes");
    const unsigned char* bytes = source.ptr.get();

    // A moved-from block has both its pointer and its size cleared, not only the pointer.
    EWS_b64_Data moved(std::move(source));
    EXPECT_EQ(moved.ptr.get(), bytes);
    EXPECT_EQ(moved.size, 14);
    EXPECT_EQ(source.ptr.get(), nullptr);
    EXPECT_EQ(source.size, 0);

    EWS_b64_Data assigned = block_of("other");
    assigned = std::move(moved);
    EXPECT_EQ(releases, 1);  // the block it held before
    EXPECT_EQ(assigned.ptr.get(), bytes);
    EXPECT_EQ(assigned.size, 14);
    EXPECT_EQ(moved.ptr.get(), nullptr);
    EXPECT_EQ(moved.size, 0);

    // Moving into itself through a reference must keep the block and size rather than emptying
    // them.
    EWS_b64_Data& self = assigned;
    assigned = std::move(self);
    EXPECT_EQ(assigned.ptr.get(), bytes);
    EXPECT_EQ(assigned.size, 14);

    // The records that hold a block leave an empty one behind too.
    EWS_Item item;
    // item and request each get a copy of assigned, so the block gains owners; moving them empties
    // the sources just as for a bare block.
    item.data = assigned;
    EWS_Item item_moved(std::move(item));
    EXPECT_EQ(item.data.ptr.get(), nullptr);
    EXPECT_EQ(item.data.size, 0);
    EWS_Export_Request request;
    request.data = assigned;
    EWS_Export_Request request_moved;
    request_moved = std::move(request);
    EXPECT_EQ(request.data.ptr.get(), nullptr);
    EXPECT_EQ(request.data.size, 0);
    EXPECT_EQ(request_moved.data.size, 14);
  }
  // Two frees: the "other" block when it was replaced, and the exported bytes once assigned,
  // item_moved and request_moved all end with the scope.
  EXPECT_EQ(releases, 2);
}
