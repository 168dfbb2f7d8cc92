// The JSON text form of folder trees: dump_ews_folders writes a tree, load_ews_folders reads it
// back.
//
// A folder is an object with the members "id", "change_key", "display_name", "items_count",
// "subfolders_count", "type", "subfolders" (folder objects) and "items" (item objects with "id",
// "change_key", "subject", "display_name" and "type").  Item data and times are not written.

#include <string>
#include <utility>
#include <vector>

#include <ace/Log_Msg.h>

#include "exchange/ews/ews_folder.h"
#include "json_spirit/assign.h"
#include "json_spirit/extract.h"
#include "json_spirit/json.h"

namespace
{
// Each folder level takes two JSON levels (the folder object and the array that holds it), and
// the items of the deepest folders two more (their array and their objects).  A deeper tree would
// give text that the parser refuses, so it is not written at all.
const size_t max_folder_depth = (json_spirit::max_nesting_depth - 2) / 2;

// True when some folder lies more than limit levels down (the top-level folders are level 1).
// Walks the tree without recursion, so any depth is measured safely.
bool deeper_than(const EWS_Folders& folders, size_t limit)
{
  std::vector<std::pair<const EWS_Folders*, size_t> > path;
  path.push_back(std::make_pair(&folders, size_t(0)));
  while (!path.empty())
    {
      std::pair<const EWS_Folders*, size_t>& top = path.back();
      if (top.second == top.first->size())
        {
          path.pop_back();
          continue;
        }
      const EWS_Folder& folder = (*top.first)[top.second++];
      if (path.size() > limit)
        return true;
      if (!folder.subfolders.empty())
        path.push_back(std::make_pair(&folder.subfolders, size_t(0)));
    }
  return false;
}

bool excluded(const std::string& id, const std::vector<std::string>& exclude_item_ids)
{
  for (std::vector<std::string>::const_iterator it = exclude_item_ids.begin(); it != exclude_item_ids.end(); ++it)
    {
      if (*it == id)
        return true;
    }
  return false;
}

// The length of the compact text of the folders with all their items, as JSON_Dump writes it:
// every key, string and number with the commas, colons and brackets between them.  The dump makes
// room for this much before it writes the first folder, so the text never grows by copying.  The
// exclusion list is not searched here: the room of excluded items is made too, but never touched.

// Decimal digits and sign of an integer.
size_t digits(int n)
{
  size_t length = n < 0 ? 2 : 1;
  for (long long v = n < 0 ? -static_cast<long long>(n) : n; v >= 10; v /= 10)
    ++length;
  return length;
}

// A key with its quotes and colon.
template <size_t N>
size_t key_size(const char (&)[N])
{
  return (N - 1) + 3;
}

// An array of count elements that take the given size together: brackets and commas added.
size_t array_size(size_t count, size_t elements)
{
  return 2 + (count == 0 ? 0 : count - 1) + elements;
}

size_t folders_text_size(const EWS_Folders& folders);

// Braces, the commas between the members, keys and values.
size_t folder_text_size(const EWS_Folder& folder)
{
  size_t items = 0;
  for (EWS_Items::const_iterator it = folder.items.begin(); it != folder.items.end(); ++it)
    {
      items += 2 + 4 + key_size("id") + key_size("change_key") + key_size("subject") + key_size("display_name") +
               key_size("type") + json_string_text_size(it->id) + json_string_text_size(it->change_key) +
               json_string_text_size(it->subject) + json_string_text_size(it->display_name) + digits(it->type);
    }
  return 2 + 7 + key_size("id") + key_size("change_key") + key_size("display_name") + key_size("items_count") +
         key_size("subfolders_count") + key_size("type") + key_size("subfolders") + key_size("items") +
         json_string_text_size(folder.id) + json_string_text_size(folder.change_key) +
         json_string_text_size(folder.display_name) + digits(folder.items_count) + digits(folder.subfolders_count) +
         digits(folder.type) + folders_text_size(folder.subfolders) + array_size(folder.items.size(), items);
}

size_t folders_text_size(const EWS_Folders& folders)
{
  size_t elements = 0;
  for (EWS_Folders::const_iterator it = folders.begin(); it != folders.end(); ++it)
    elements += folder_text_size(*it);
  return array_size(folders.size(), elements);
}

bool jsonify_ews_folders(const EWS_Folders& folders, json_spirit::Array& arr,
                         const std::vector<std::string>& exclude_item_ids);

bool jsonify_ews_folder(const EWS_Folder& folder, json_spirit::Object& obj,
                        const std::vector<std::string>& exclude_item_ids)
{
  json_spirit::insert(obj)("id", folder.id)("change_key", folder.change_key)("display_name", folder.display_name)(
    "items_count", folder.items_count)("subfolders_count", folder.subfolders_count)("type", folder.type);
  json_spirit::Array& subfolders = json_spirit::to_new_array(obj["subfolders"]);
  json_spirit::Array& items = json_spirit::to_new_array(obj["items"]);

  jsonify_ews_folders(folder.subfolders, subfolders, exclude_item_ids);

  // Room for the items the folder holds: the stored count is only what the server reported.
  items.reserve(folder.items.size());
  for (EWS_Items::const_iterator it = folder.items.begin(); it != folder.items.end(); ++it)
    {
      if (!exclude_item_ids.empty() && excluded(it->id, exclude_item_ids))
        continue;
      json_spirit::Object& item = json_spirit::append_new_object(items);
      json_spirit::insert(item)("id", it->id)("change_key", it->change_key)("subject", it->subject)(
        "display_name", it->display_name)("type", it->type);
    }
  return true;
}

bool jsonify_ews_folders(const EWS_Folders& folders, json_spirit::Array& arr,
                         const std::vector<std::string>& exclude_item_ids)
{
  arr.reserve(folders.size());
  for (EWS_Folders::const_iterator it = folders.begin(); it != folders.end(); ++it)
    jsonify_ews_folder(*it, json_spirit::append_new_object(arr), exclude_item_ids);
  return true;
}

bool unjsonify_ews_folders(const json_spirit::Array& arr, EWS_Folders& folders);

bool unjsonify_ews_folder(const json_spirit::Object& obj, EWS_Folder& folder)
{
  const json_spirit::Array* subfolders = nullptr;
  const json_spirit::Array* items = nullptr;
  int type = 0;
  try
    {
      // clang-format off
      json_spirit::extract_or_throw(obj)("id", folder.id, true)("change_key", folder.change_key, true)(
        "display_name", folder.display_name, true)("items_count", folder.items_count, true)(
        "subfolders_count", folder.subfolders_count, true)("subfolders", subfolders, true)("items", items, true)(
        "type", type, true);
      // clang-format on
    }
  catch (const std::exception& e)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to unjsonify EWS_Folder: %s\n"), e.what()));
      return false;
    }
  folder.type = static_cast<EWS_Folder_Type>(type);

  if (!unjsonify_ews_folders(*subfolders, folder.subfolders))
    return false;

  if (items->empty())
    return true;
  folder.items.resize(items->size());
  try
    {
      for (size_t i = 0; i < items->size(); ++i)
        {
          const json_spirit::Object& item_obj = (*items)[i].get_obj();
          EWS_Item& item = folder.items[i];
          int item_type = 0;
          json_spirit::extract_or_throw(item_obj)("id", item.id, true)("change_key", item.change_key, true)(
            "subject", item.subject, true)("display_name", item.display_name, true)("type", item_type, true);
          item.type = static_cast<EWS_Item_Type>(item_type);
        }
    }
  catch (const std::exception& e)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to unjsonify EWS_Item: %s\n"), e.what()));
      return false;
    }
  return true;
}

bool unjsonify_ews_folders(const json_spirit::Array& arr, EWS_Folders& folders)
{
  folders.clear();
  if (arr.empty())
    return true;
  folders.resize(arr.size());
  for (size_t i = 0; i < arr.size(); ++i)
    {
      if (arr[i].type() != json_spirit::obj_type)
        {
          ACE_ERROR((LM_ERROR, ACE_TEXT("Failed unjsonify EWS_Folder, expect object, got %d\n"),
                     static_cast<int>(arr[i].type())));
          return false;
        }
      if (!unjsonify_ews_folder(arr[i].get_obj(), folders[i]))
        return false;
    }
  return true;
}
}

bool dump_ews_folders(const EWS_Folders& folders, std::string& data, const std::vector<std::string>& exclude_item_ids)
{
  data.clear();
  if (folders.empty())
    return true;
  if (deeper_than(folders, max_folder_depth))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to jsonify EWS_Folders, the folder tree is deeper than %d levels\n"),
                 static_cast<int>(max_folder_depth)));
      return false;
    }

  // The text is that of the whole array, but the values are made one top-level folder at a time:
  // each folder's value is built, written after the text so far and dropped before the next, so
  // only one of them exists at any moment beside the text.  The compact form puts nothing between
  // the elements but commas, so the text is the same as the whole array's would be.
  std::string text;
  text.swap(data);
  text.reserve(folders_text_size(folders));
  text += '[';
  for (EWS_Folders::const_iterator it = folders.begin(); it != folders.end(); ++it)
    {
      if (it != folders.begin())
        text += ',';
      json_spirit::Value value = json_spirit::Value(json_spirit::Object());
      jsonify_ews_folder(*it, value.get_obj(), exclude_item_ids);
      JSON_Dump dump(value, false, std::move(text));
      text = dump.take();
      if (text.empty())
        return false;
    }
  text += ']';
  data = std::move(text);
  return !data.empty();
}

bool load_ews_folders(const std::string& data, EWS_Folders& folders)
{
  json_spirit::Value value;
  if (!loads_json(data.c_str(), value))
    return false;
  if (value.type() != json_spirit::array_type)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Unrecognized EWS_Folders type %d, expect array.\n"),
                 static_cast<int>(value.type())));
      return false;
    }
  return unjsonify_ews_folders(value.get_array(), folders);
}
