// Folder trees as JSON text: the text that dump_ews_folders writes reads back as the whole tree as
// one JSON array value, however it is produced.  Nothing here depends on the layout of the text
// that the JSON writer chooses: the text is compared as the value it reads back as.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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
EWS_Folder make_folder(const std::string& id, size_t items, EWS_Folder_Type type = EWS_FOLDER_TYPE_FOLDER)
{
  EWS_Folder f;
  f.id = id;
  f.change_key = "ck-" + id;
  f.display_name = "folder " + id;
  f.type = type;
  f.items_count = static_cast<int>(items);
  for (size_t i = 0; i < items; ++i)
    f.items.push_back(make_item(id + "-I" + std::to_string(i),
                                i % 3 == 1 ? EWS_ITEM_TYPE_CONTACT : EWS_ITEM_TYPE_MESSAGE));
  return f;
}

// The whole tree as one JSON value, built from the form of the text: one object per folder with
// its eight members, one per item written with its five.
Value folder_value(const EWS_Folder& f, const std::vector<std::string>& exclude)
{
  Array subfolders;
  for (const EWS_Folder& s : f.subfolders)
    subfolders.push_back(folder_value(s, exclude));
  Array items;
  for (const EWS_Item& i : f.items)
    {
      if (std::find(exclude.begin(), exclude.end(), i.id) != exclude.end())
        continue;
      items.push_back(Value(Object{ { "id", Value(i.id) },
                                    { "change_key", Value(i.change_key) },
                                    { "subject", Value(i.subject) },
                                    { "display_name", Value(i.display_name) },
                                    { "type", Value(static_cast<int>(i.type)) } }));
    }
  Object o{ { "id", Value(f.id) },
            { "change_key", Value(f.change_key) },
            { "display_name", Value(f.display_name) },
            { "items_count", Value(f.items_count) },
            { "subfolders_count", Value(f.subfolders_count) },
            { "type", Value(static_cast<int>(f.type)) } };
  o["subfolders"] = Value(std::move(subfolders));
  o["items"] = Value(std::move(items));
  return Value(std::move(o));
}

Value whole_array_value(const EWS_Folders& folders, const std::vector<std::string>& exclude)
{
  Array arr;
  for (const EWS_Folder& f : folders)
    arr.push_back(folder_value(f, exclude));
  return Value(std::move(arr));
}

// A chain of folders depth levels deep, each with two items.
EWS_Folder chain(size_t depth)
{
  EWS_Folder bottom = make_folder("L" + std::to_string(depth), 2);
  for (size_t level = depth - 1; level >= 1; --level)
    {
      EWS_Folder parent = make_folder("L" + std::to_string(level), 2);
      parent.subfolders.push_back(std::move(bottom));
      parent.subfolders_count = 1;
      bottom = std::move(parent);
    }
  return bottom;
}

struct Tree_Case
{
  const char* name;
  EWS_Folders folders;
  std::vector<std::string> exclude;
};

std::vector<Tree_Case> tree_cases()
{
  // Inbox > Projects > Archive, and two siblings: items excluded at several depths.
  EWS_Folder archive = make_folder("F3", 3);
  EWS_Folder projects = make_folder("F2", 2);
  projects.subfolders.push_back(archive);
  projects.subfolders_count = 1;
  EWS_Folder inbox = make_folder("F1", 4);
  inbox.subfolders.push_back(projects);
  inbox.subfolders.push_back(make_folder("F6", 0));
  inbox.subfolders_count = 2;
  EWS_Folders several{ inbox, make_folder("F4", 2, EWS_FOLDER_TYPE_CONTACTS),
                       make_folder("F5", 0, EWS_FOLDER_TYPE_CALENDAR) };

  // The deepest chain the text can carry between shallow folders, an item excluded at its bottom.
  EWS_Folders deep{ make_folder("A", 1), chain(511), make_folder("Z", 2) };

  // Strings that need escapes or are not UTF-8, and numbers at the ends of their range.
  EWS_Folder odd = make_folder("odd \"quoted\" \\ /", 2, static_cast<EWS_Folder_Type>(0));
  odd.display_name = std::string("ctl \x01\x1f\x7f \t\n\r\b\f nul ") + std::string(1, '\0') + " end";
  odd.change_key = "\xff\xfe\x80 \xc3\xa4\xe6\x97\xa5";
  odd.items_count = INT_MIN;
  odd.subfolders_count = INT_MAX;
  odd.items[0].subject = std::string(5000, '"');
  odd.items[1].type = static_cast<EWS_Item_Type>(-7);
  EWS_Folders odd_tree{ odd, EWS_Folder() };

  return {
    { "several folders, exclusions at every depth", several, { "F1-I0", "F3-I2", "F4-I1", "F1" } },
    { "several folders, every item excluded",
      several,
      { "F1-I0", "F1-I1", "F1-I2", "F1-I3", "F2-I0", "F2-I1", "F3-I0", "F3-I1", "F3-I2", "F4-I0", "F4-I1" } },
    { "deepest chain between shallow folders", deep, { "L511-I1", "Z-I0" } },
    { "odd strings and numbers", odd_tree, {} },
    { "one folder", EWS_Folders{ make_folder("only", 3) }, { "only-I1" } },
    { "one empty folder", EWS_Folders(1), {} },
  };
}

TEST(Folder_Json_Whole_Text, TheTextReadsBackAsTheWholeArrayValue)
{
  for (const Tree_Case& c : tree_cases())
    {
      SCOPED_TRACE(c.name);
      test_support::Log_Capture log;
      std::string data("stale");
      ASSERT_TRUE(dump_ews_folders(c.folders, data, c.exclude));
      ASSERT_FALSE(data.empty());
      Value back;
      ASSERT_TRUE(loads_json(data.c_str(), back));
      EXPECT_TRUE(back == whole_array_value(c.folders, c.exclude));
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

TEST(Folder_Json_Whole_Text, AChainOneLevelDeeperIsRefused)
{
  // The deepest chain of the cases above with one level more, between the same shallow folders.
  const EWS_Folders too_deep{ make_folder("A", 1), chain(512), make_folder("Z", 2) };
  std::string data("stale");
  test_support::Log_Capture log;
  EXPECT_FALSE(dump_ews_folders(too_deep, data, { "L512-I1" }));
  EXPECT_EQ(data, "");
  EXPECT_EQ(log.texts(LM_ERROR),
            std::vector<std::string>{ "Failed to jsonify EWS_Folders, the folder tree is deeper than 511 levels\n" });
  EXPECT_EQ(log.lines().size(), 1u) << log.dump();
}
}
