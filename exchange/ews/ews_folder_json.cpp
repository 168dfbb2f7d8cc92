// The JSON text form of folder trees: dump_ews_folders writes a tree, load_ews_folders reads it
// back.
//
// A folder is an object with the members "id", "change_key", "display_name", "items_count",
// "subfolders_count", "type", "subfolders" (folder objects) and "items" (item objects with "id",
// "change_key", "subject", "display_name" and "type").  Item data and times are not written.

#include <memory>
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
// The deepest folder tree that is written, the library's own limit.  Each folder level takes two
// JSON levels (the folder object and the array that holds it), and the items of the deepest
// folders two more (their array and their objects), so 511 folder levels make at most 1024 JSON
// levels, the depth to which the text form has always been held.  A deeper tree is refused rather
// than written as text that a reader may refuse.
const size_t max_folder_depth = 511;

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

// The text of one folder with its subfolders and their items, as the JSON writer renders
// the folder's value; empty when the writer refuses it.  The value is dropped as soon as it is
// written, before the text is copied out of the writer's object.
std::string folder_text(const EWS_Folder& folder, const std::vector<std::string>& exclude_item_ids)
{
  std::unique_ptr<const JSON_Dump> dump;
  {
    json_spirit::Value value = json_spirit::Value(json_spirit::Object());
    jsonify_ews_folder(folder, value.get_obj(), exclude_item_ids);
    dump.reset(new JSON_Dump(value, false));
  }
  return dump->str();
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

// The text is that of the whole tree as one JSON array, but it is made one top-level folder's value
// at a time: each folder's value is built, rendered on its own by the JSON writer and dropped, and
// its text kept as a piece, so that only one folder's value exists at any moment.  The pieces are
// then joined as the elements of an array, '[' piece ',' piece ... ']', into room made once for
// all of them, each piece released as soon as it is copied.  Whatever text the writer gives a
// value is a valid element of such an array, so the result depends on nothing of the writer's
// layout (spacing, escapes, number form, member order).  Beyond the tree the dump takes about
// twice the text (the pieces and the joined text) and one top-level folder's value.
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

  std::vector<std::string> pieces;
  pieces.reserve(folders.size());
  // The brackets and the commas between the elements.
  size_t size = folders.size() + 1;
  for (EWS_Folders::const_iterator it = folders.begin(); it != folders.end(); ++it)
    {
      pieces.push_back(folder_text(*it, exclude_item_ids));
      // Valid JSON text is never empty: the writer refused the folder.
      if (pieces.back().empty())
        return false;
      size += pieces.back().size();
    }

  data.reserve(size);
  data += '[';
  for (std::vector<std::string>::iterator it = pieces.begin(); it != pieces.end(); ++it)
    {
      if (it != pieces.begin())
        data += ',';
      data += *it;
      std::string().swap(*it);
    }
  data += ']';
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
