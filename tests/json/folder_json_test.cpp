// Folder trees as JSON text: dump_ews_folders and load_ews_folders.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/ews/ews_folder.h"
#include "json_spirit/json.h"
#include "json_spirit/value.h"
#include "tests/json/folder_records.h"
#include "tests/support/common/log_capture.h"

using folder_json_test::make_item;
using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace
{
// no_exclusions is an empty exclusion list, used by dump calls that must write every item.
const std::vector<std::string> no_exclusions;

// make_folder derives change key and name from the id, so a mix-up between folders shows up in the
// describe output.
EWS_Folder make_folder(const std::string& id, EWS_Folder_Type type = EWS_FOLDER_TYPE_FOLDER)
{
  EWS_Folder f;
  f.id = id;
  f.change_key = "ck-" + id;
  f.display_name = "folder " + id;
  f.type = type;
  return f;
}

// Inbox (2 items) > Projects (1 item) > Archive "2019" (1 item); Contacts (1 contact); Calendar.
EWS_Folders sample_tree()
{
  EWS_Folder archive = make_folder("F3");
  // Quotes, a backslash and non-ASCII bytes in the name make the writer escape them and the loader
  // restore them.
  archive.display_name = "2019 \"old\" \\ \xc3\xa4\xc3\xb6\xc3\xbc \xe6\x97\xa5\xe6\x9c\xac";
  archive.items.push_back(make_item("I4", EWS_ITEM_TYPE_MEETINGREQUEST));
  archive.items_count = 1;

  EWS_Folder projects = make_folder("F2");
  projects.items.push_back(make_item("I3", EWS_ITEM_TYPE_POSTITEM));
  projects.items_count = 1;
  projects.subfolders.push_back(archive);
  projects.subfolders_count = 1;

  EWS_Folder inbox = make_folder("F1");
  inbox.items.push_back(make_item("I1"));
  inbox.items.push_back(make_item("I2", EWS_ITEM_TYPE_TASK));
  // Control characters in a subject must survive writing and reading back.
  inbox.items[1].subject = "line\nbreak\ttab\x01";
  inbox.items_count = 2;
  inbox.subfolders.push_back(projects);
  inbox.subfolders_count = 1;

  EWS_Folder contacts = make_folder("F4", EWS_FOLDER_TYPE_CONTACTS);
  contacts.items.push_back(make_item("I5", EWS_ITEM_TYPE_CONTACT));
  contacts.items_count = 1;

  EWS_Folder calendar = make_folder("F5", EWS_FOLDER_TYPE_CALENDAR);
  calendar.items_count = 0;

  return EWS_Folders{ inbox, contacts, calendar };
}

// A readable rendering of a tree, for comparisons with useful failure messages.
void describe(const EWS_Folders& folders, const std::string& indent, std::string& out)
{
  for (const EWS_Folder& f : folders)
    {
      out += indent + "folder id=" + f.id + " ck=" + f.change_key + " name=" + f.display_name +
             " items_count=" + std::to_string(f.items_count) +
             " subfolders_count=" + std::to_string(f.subfolders_count) + " type=" + std::to_string(f.type) + "\n";
      for (const EWS_Item& i : f.items)
        out += indent + "  item id=" + i.id + " ck=" + i.change_key + " subject=" + i.subject +
               " name=" + i.display_name + " type=" + std::to_string(i.type) + " ctime=" + std::to_string(i.ctime) +
               " mtime=" + std::to_string(i.mtime) + " data=" + (i.data.ptr ? "set" : "null") + "/" +
               std::to_string(i.data.size) + "\n";
      describe(f.subfolders, indent + "    ", out);
    }
}

std::string describe(const EWS_Folders& folders)
{
  std::string out;
  describe(folders, "", out);
  return out;
}

// EXPECT rather than ASSERT lets a helper report a parse failure with the text, while still
// returning the empty value to the caller.
Value parse(const std::string& text)
{
  Value v;
  EXPECT_TRUE(loads_json(text.c_str(), v)) << text;
  return v;
}

// The ids of the items written at any depth, in document order.
void item_ids(const Array& folders, std::vector<std::string>& out)
{
  for (const Value& f : folders)
    {
      item_ids(f.get_obj().at("subfolders").get_array(), out);
      for (const Value& i : f.get_obj().at("items").get_array())
        out.push_back(i.get_obj().at("id").get_str());
    }
}

// An empty folder list writes empty text rather than "[]", and it replaces earlier content even
// when exclusions are given.
TEST(Folder_Json, DumpingNothingWritesEmptyText)
{
  std::string data("previous content");
  EXPECT_TRUE(dump_ews_folders(EWS_Folders(), data, no_exclusions));
  EXPECT_EQ(data, "");
  EXPECT_TRUE(dump_ews_folders(EWS_Folders(), data, { "x" }));
  EXPECT_EQ(data, "");
}

// A default folder has type 1, counts 0 and empty strings. Items are written without ctime, mtime
// or data. Counts are written as stored (-1 and INT_MAX here), not taken from the item vector's
// size.
TEST(Folder_Json, AFolderIsWrittenWithAllItsMembers)
{
  // The text is compared as the value it reads back as: its layout is the JSON writer's.
  EWS_Folders folders(1);
  std::string data("old");
  ASSERT_TRUE(dump_ews_folders(folders, data, no_exclusions));
  EXPECT_EQ(parse(data), Value(Array{ Value(Object{ { "change_key", Value("") },
                                                    { "display_name", Value("") },
                                                    { "id", Value("") },
                                                    { "items", Value(Array()) },
                                                    { "items_count", Value(0) },
                                                    { "subfolders", Value(Array()) },
                                                    { "subfolders_count", Value(0) },
                                                    { "type", Value(1) } }) }))
    << data;

  EWS_Folder f = make_folder("F", EWS_FOLDER_TYPE_TASKS);
  f.items_count = -1;
  f.subfolders_count = INT_MAX;
  f.items.push_back(make_item("I", EWS_ITEM_TYPE_POSTITEM));
  f.items[0].ctime = 1000;
  f.items[0].mtime = 2000;
  ASSERT_TRUE(dump_ews_folders(EWS_Folders{ f }, data, no_exclusions));
  const Value item(Object{ { "change_key", Value("ck-I") },
                           { "display_name", Value("") },
                           { "id", Value("I") },
                           { "subject", Value("subject of I") },
                           { "type", Value(11) } });
  EXPECT_EQ(parse(data), Value(Array{ Value(Object{ { "change_key", Value("ck-F") },
                                                    { "display_name", Value("folder F") },
                                                    { "id", Value("F") },
                                                    { "items", Value(Array{ item }) },
                                                    { "items_count", Value(-1) },
                                                    { "subfolders", Value(Array()) },
                                                    { "subfolders_count", Value(2147483647) },
                                                    { "type", Value(5) } }) }))
    << data;
}

// Exclusion matches item ids exactly: another case, a trailing blank or a prefix does not match.
// Folder ids and empty ids exclude nothing. Folder entries and their counts are written unchanged,
// and nothing is logged.
TEST(Folder_Json, ExcludedItemsAreLeftOutAtEveryDepth)
{
  struct Case
  {
    const char* name;
    std::vector<std::string> exclude;
    std::vector<std::string> written;
  } cases[] = {
    { "none", {}, { "I4", "I3", "I1", "I2", "I5" } },
    { "deepest item", { "I4" }, { "I3", "I1", "I2", "I5" } },
    { "one per level", { "I4", "I3", "I2", "I5" }, { "I1" } },
    { "every item", { "I1", "I2", "I3", "I4", "I5" }, {} },
    { "folder ids remove nothing", { "F1", "F2", "F3" }, { "I4", "I3", "I1", "I2", "I5" } },
    { "case counts", { "i4", "I4 ", "I" }, { "I4", "I3", "I1", "I2", "I5" } },
    { "unknown and empty ids", { "", "nope" }, { "I4", "I3", "I1", "I2", "I5" } },
  };
  const EWS_Folders tree = sample_tree();
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      test_support::Log_Capture log;
      std::string data;
      ASSERT_TRUE(dump_ews_folders(tree, data, c.exclude));
      Value v = parse(data);
      std::vector<std::string> written;
      item_ids(v.get_array(), written);
      EXPECT_EQ(written, c.written);
      // The folders and their counts stay as they were.
      const Object& inbox = v.get_array()[0].get_obj();
      EXPECT_EQ(inbox.at("items_count"), Value(2));
      EXPECT_EQ(inbox.at("subfolders").get_array()[0].get_obj().at("subfolders").get_array()[0].get_obj().at("id"),
                Value("F3"));
      EXPECT_EQ(
        inbox.at("subfolders").get_array()[0].get_obj().at("subfolders").get_array()[0].get_obj().at("items_count"),
        Value(1));
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

// Data pointers and times are not written, so they read back as null/0. The excluded I3 is gone,
// yet Projects keeps items_count 1.
TEST(Folder_Json, ATreeReadsBackAsWrittenLessExcludedItemsDataAndTimes)
{
  EWS_Folders tree = sample_tree();
  // Data and times are not part of the text.
  boost::shared_ptr<unsigned char> bytes(new unsigned char[3], [](unsigned char* p) { delete[] p; });
  tree[0].items[0].data.ptr = bytes;
  tree[0].items[0].data.size = 3;
  tree[0].items[0].ctime = 1000;
  tree[0].items[0].mtime = 3000;
  tree[0].subfolders[0].subfolders[0].items[0].ctime = 5;

  std::string data;
  ASSERT_TRUE(dump_ews_folders(tree, data, { "I3" }));
  // The target starts with three stale folders. A successful load replaces them completely rather
  // than appending.
  EWS_Folders loaded(3, make_folder("stale"));
  test_support::Log_Capture log;
  ASSERT_TRUE(load_ews_folders(data, loaded));
  EXPECT_TRUE(log.lines().empty()) << log.dump();

  EWS_Folders expected = sample_tree();
  expected[0].subfolders[0].items.clear();
  EXPECT_EQ(describe(loaded), describe(expected));
  EXPECT_EQ(loaded[0].subfolders[0].items_count, 1);

  // Loading and writing again gives the same text.
  std::string again;
  ASSERT_TRUE(dump_ews_folders(loaded, again, no_exclusions));
  // Writing the loaded tree again gives byte-for-byte the same text, so write, read and write is
  // stable.
  EXPECT_EQ(again, data);
}

// One folder object with every member; the tests below change or drop members.
Object folder_object(const std::string& id)
{
  return Object{ { "id", Value(id) },
                 { "change_key", Value("ck-" + id) },
                 { "display_name", Value("folder " + id) },
                 { "items_count", Value(0) },
                 { "subfolders_count", Value(0) },
                 { "type", Value(1) },
                 { "subfolders", Value(Array()) },
                 { "items", Value(Array()) } };
}

Object item_object(const std::string& id)
{
  return Object{ { "id", Value(id) },
                 { "change_key", Value("ck-" + id) },
                 { "subject", Value("subject of " + id) },
                 { "display_name", Value("") },
                 { "type", Value(2) } };
}

// text_of turns a hand-built array into text, so the loader can be fed shapes that
// dump_ews_folders would never write.
std::string text_of(const Array& folders)
{
  return JSON_Dump(Value(folders), false).str();
}

// ok is the expected return of load_ews_folders, and errors the expected LM_ERROR texts in order.
// tree is the describe output after the load.
struct Load_Case
{
  const char* name;
  std::string text;
  bool ok;
  std::vector<std::string> errors;
  // The tree after the load; the folders start as one folder "stale".
  std::string tree;
};

// Every case starts from one "stale" folder, which shows whether a load cleared the target.
// Comparing the total line count with the error count makes any extra log line fail.
void run_load_cases(const std::vector<Load_Case>& cases)
{
  for (const Load_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      EWS_Folders folders{ make_folder("stale") };
      test_support::Log_Capture log;
      EXPECT_EQ(load_ews_folders(c.text, folders), c.ok);
      EXPECT_EQ(log.texts(LM_ERROR), c.errors);
      EXPECT_EQ(log.lines().size(), c.errors.size()) << log.dump();
      EXPECT_EQ(describe(folders), c.tree);
    }
}

// Any array, even an empty one, replaces the folders. Other JSON values log one line with their
// kind number (object 0, string 2, null 7) and leave the folders alone. Text that does not parse
// leaves them too, without a log line. Reading stops at an embedded NUL.
TEST(Folder_Json, TextThatIsNotAFolderArrayLeavesTheFoldersAlone)
{
  const std::string stale = describe(EWS_Folders{ make_folder("stale") });
  std::string with_nul("[]", 3);
  run_load_cases({
    { "empty array", "[]", true, {}, "" },
    { "empty array after white space", " \n[ ]\n", true, {}, "" },
    { "object", "{}", false, { "Unrecognized EWS_Folders type 0, expect array.\n" }, stale },
    { "string", "\"[]\"", false, { "Unrecognized EWS_Folders type 2, expect array.\n" }, stale },
    { "null", "null", false, { "Unrecognized EWS_Folders type 7, expect array.\n" }, stale },
    { "not json", "folders: none", false, {}, stale },
    { "empty text", "", false, {}, stale },
    { "truncated", "[{\"id\":\"F1\"", false, {}, stale },
    { "text after a NUL is not read", with_nul + "garbage", true, {}, "" },
  });
}

// An items_count of 2^32 + 7 reads back as 7, its low 32 bits. A negative count and a type outside
// the named ones are kept as read, and unknown keys in folders or items are ignored.
TEST(Folder_Json, MembersAreReadByKeyWithTheirKinds)
{
  Object odd = folder_object("F1");
  odd["type"] = Value(9);
  odd["items_count"] = Value((int64_t(1) << 32) + 7);
  odd["subfolders_count"] = Value(-1);
  odd["unknown"] = Value(Array{ Value("ignored") });
  Object item = item_object("I1");
  item["type"] = Value(0);
  item["extra"] = Value(Object());
  odd["items"] = Value(Array{ Value(item) });

  run_load_cases({
    { "unusual numbers and unknown keys",
      text_of(Array{ Value(odd) }),
      true,
      {},
      "folder id=F1 ck=ck-F1 name=folder F1 items_count=7 subfolders_count=-1 type=9\n"
      "  item id=I1 ck=ck-I1 subject=subject of I1 name= type=0 ctime=0 mtime=0 data=null/0\n" },
  });
}

// The vector is sized to the array first, so folders after a failure stay default, with type 1 and
// empty strings. Reading stops at the first failure, which gives one error line even when good
// folders follow. Within a folder the id comes first and the counts before type, so a missing type
// keeps the counts 4 and 5 already read.
TEST(Folder_Json, AFailedFolderKeepsWhatWasReadBeforeIt)
{
  Object no_id = folder_object("F2");
  no_id.erase("id");
  Object no_type = folder_object("F2");
  no_type.erase("type");
  no_type["items_count"] = Value(4);
  no_type["subfolders_count"] = Value(5);
  Object string_count = folder_object("F2");
  string_count["items_count"] = Value("4");
  Object items_object = folder_object("F2");
  items_object["items"] = Value(Object());

  const std::string f1 = "folder id=F1 ck=ck-F1 name=folder F1 items_count=0 subfolders_count=0 type=1\n";
  const std::string blank = "folder id= ck= name= items_count=0 subfolders_count=0 type=1\n";
  run_load_cases({
    { "number element", "[5]", false, { "Failed unjsonify EWS_Folder, expect object, got 5\n" }, blank },
    { "array element after a good one",
      text_of(Array{ Value(folder_object("F1")), Value(Array()), Value(folder_object("F3")) }),
      false,
      { "Failed unjsonify EWS_Folder, expect object, got 1\n" },
      f1 + blank + blank },
    { "missing id",
      text_of(Array{ Value(folder_object("F1")), Value(no_id), Value(folder_object("F3")) }),
      false,
      { "Failed to unjsonify EWS_Folder: JSON member \"id\" not found, expected string (2)\n" },
      f1 + blank + blank },
    { "missing type",
      text_of(Array{ Value(no_type) }),
      false,
      { "Failed to unjsonify EWS_Folder: JSON member \"type\" not found, expected integer (5)\n" },
      "folder id=F2 ck=ck-F2 name=folder F2 items_count=4 subfolders_count=5 type=1\n" },
    { "count of the wrong kind",
      text_of(Array{ Value(string_count) }),
      false,
      { "Failed to unjsonify EWS_Folder: JSON member \"items_count\" is string (2), expected integer (5)\n" },
      "folder id=F2 ck=ck-F2 name=folder F2 items_count=0 subfolders_count=0 type=1\n" },
    { "items not an array",
      text_of(Array{ Value(items_object) }),
      false,
      { "Failed to unjsonify EWS_Folder: JSON member \"items\" is object (0), expected array (1)\n" },
      "folder id=F2 ck=ck-F2 name=folder F2 items_count=0 subfolders_count=0 type=1\n" },
  });
}

// Items follow the same rule: the item array is sized first, and the items after a failure stay
// blank. A failed item keeps the id and change key read before its subject. Its type, read after
// the subject, stays at the default 1 although the text says 4.
TEST(Folder_Json, AFailedItemKeepsTheItemsBeforeIt)
{
  Object no_subject = item_object("I2");
  no_subject.erase("subject");
  no_subject["type"] = Value(4);
  Object f_string = folder_object("F1");
  f_string["items"] = Value(Array{ Value(item_object("I1")), Value("I2"), Value(item_object("I3")) });
  Object f_missing = folder_object("F1");
  f_missing["items"] = Value(Array{ Value(item_object("I1")), Value(no_subject), Value(item_object("I3")) });

  const std::string f1 = "folder id=F1 ck=ck-F1 name=folder F1 items_count=0 subfolders_count=0 type=1\n";
  const std::string i1 = "  item id=I1 ck=ck-I1 subject=subject of I1 name= type=2 ctime=0 mtime=0 data=null/0\n";
  const std::string blank = "  item id= ck= subject= name= type=1 ctime=0 mtime=0 data=null/0\n";
  run_load_cases({
    { "string element",
      text_of(Array{ Value(f_string) }),
      false,
      { "Failed to unjsonify EWS_Item: JSON value is string (2), not object (0)\n" },
      f1 + i1 + blank + blank },
    { "missing subject",
      text_of(Array{ Value(f_missing) }),
      false,
      { "Failed to unjsonify EWS_Item: JSON member \"subject\" not found, expected string (2)\n" },
      f1 + i1 + "  item id=I2 ck=ck-I2 subject= name= type=1 ctime=0 mtime=0 data=null/0\n" + blank },
  });
}

// A failure three levels down is logged once, by the item reader, with no extra lines from the
// enclosing folders. Everything read up to it stays, including the failing item's earlier members.
// The following top-level folder stays blank.
TEST(Folder_Json, AFailureDeepDownGivesOneLineAndKeepsThePartialTree)
{
  Object bad_item = item_object("I9");
  bad_item["type"] = Value("two");
  Object level3 = folder_object("F3");
  level3["items"] = Value(Array{ Value(bad_item) });
  Object level2 = folder_object("F2");
  level2["subfolders"] = Value(Array{ Value(level3) });
  level2["items"] = Value(Array{ Value(item_object("I2")) });
  Object level1 = folder_object("F1");
  level1["subfolders"] = Value(Array{ Value(level2) });

  run_load_cases({
    { "item three levels down",
      text_of(Array{ Value(level1), Value(folder_object("F4")) }),
      false,
      { "Failed to unjsonify EWS_Item: JSON member \"type\" is string (2), expected integer (5)\n" },
      "folder id=F1 ck=ck-F1 name=folder F1 items_count=0 subfolders_count=0 type=1\n"
      "    folder id=F2 ck=ck-F2 name=folder F2 items_count=0 subfolders_count=0 type=1\n"
      "        folder id=F3 ck=ck-F3 name=folder F3 items_count=0 subfolders_count=0 type=1\n"
      "          item id=I9 ck=ck-I9 subject=subject of I9 name= type=1 ctime=0 mtime=0 data=null/0\n"
      "folder id= ck= name= items_count=0 subfolders_count=0 type=1\n" },
  });
}

// A stored count of INT_MAX is written and read back, but loading must not size anything from it.
// The load succeeds with the single item that was written.
TEST(Folder_Json, AStoredCountDoesNotDecideTheRoomReserved)
{
  EWS_Folder f = make_folder("F1");
  f.items_count = INT_MAX;
  f.items.push_back(make_item("I1"));
  f.items.push_back(make_item("I2"));
  EWS_Folder empty = make_folder("F2");
  empty.items_count = INT_MAX;
  std::string data;
  ASSERT_TRUE(dump_ews_folders(EWS_Folders{ f, empty }, data, { "I1" }));
  EWS_Folders loaded;
  ASSERT_TRUE(load_ews_folders(data, loaded));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].items_count, INT_MAX);
  ASSERT_EQ(loaded[0].items.size(), 1u);
  EXPECT_EQ(loaded[0].items[0].id, "I2");
}

// A chain of folders depth levels deep, with one item in the deepest.
EWS_Folders chain(size_t depth)
{
  EWS_Folder bottom = make_folder("L" + std::to_string(depth));
  bottom.items.push_back(make_item("deepest"));
  for (size_t level = depth - 1; level >= 1; --level)
    {
      EWS_Folder parent = make_folder("L" + std::to_string(level));
      parent.subfolders.push_back(std::move(bottom));
      bottom = std::move(parent);
    }
  return EWS_Folders{ std::move(bottom) };
}

TEST(Folder_Json, EveryTreeThatIsWrittenCanBeReadBack)
{
  // 300 levels is the deepest that Exchange makes; 511 the deepest the text form can carry.
  for (size_t depth : { size_t(300), size_t(511) })
    {
      SCOPED_TRACE(depth);
      EWS_Folders tree = chain(depth);
      test_support::Log_Capture log;
      std::string data;
      ASSERT_TRUE(dump_ews_folders(tree, data, no_exclusions));
      EWS_Folders loaded;
      ASSERT_TRUE(load_ews_folders(data, loaded));
      EXPECT_EQ(describe(loaded), describe(tree));
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }

  // One level more, even without items, is refused rather than written unreadable.
  EWS_Folders too_deep = chain(512);
  std::string data("old");
  {
    test_support::Log_Capture log;
    EXPECT_FALSE(dump_ews_folders(too_deep, data, no_exclusions));
    EXPECT_EQ(data, "");
    EXPECT_EQ(log.texts(LM_ERROR),
              std::vector<std::string>{ "Failed to jsonify EWS_Folders, the folder tree is deeper than 511 levels\n" });
  }
  // The same depth below a shallow sibling is found too.
  EWS_Folders wide{ make_folder("shallow"), too_deep[0] };
  // Clearing below the second level makes that chain shallow enough to write. Restoring the full
  // chain in the second position is refused again, so every top-level folder's depth is checked,
  // not only the first.
  wide[1].subfolders[0].subfolders.clear();
  EXPECT_TRUE(dump_ews_folders(wide, data, no_exclusions));
  wide[1] = too_deep[0];
  EXPECT_FALSE(dump_ews_folders(wide, data, no_exclusions));

  // Text of such a tree, written by other means, is refused by the loader without a crash.
  std::string deep_text;
  // 600 nested levels of raw text exceed what the loader accepts. It returns false without a log
  // line and leaves the stale folder in place.
  for (int i = 0; i < 600; ++i)
    deep_text += "[{\"id\":\"\",\"change_key\":\"\",\"display_name\":\"\",\"items_count\":0,\"subfolders_count\":0,"
                 "\"type\":1,\"items\":[],\"subfolders\":";
  deep_text += "[]";
  for (int i = 0; i < 600; ++i)
    deep_text += "}]";
  EWS_Folders loaded{ make_folder("stale") };
  test_support::Log_Capture log;
  EXPECT_FALSE(load_ews_folders(deep_text, loaded));
  EXPECT_TRUE(log.lines().empty()) << log.dump();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "stale");
}
}
