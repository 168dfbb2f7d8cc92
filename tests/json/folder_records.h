#ifndef TESTS_JSON_FOLDER_RECORDS_H
#define TESTS_JSON_FOLDER_RECORDS_H

#include <string>

#include "exchange/ews/ews_item.h"

namespace folder_json_test
{
// An item whose strings are all derived from its id; only contacts carry a display name.
inline EWS_Item make_item(const std::string& id, EWS_Item_Type type = EWS_ITEM_TYPE_MESSAGE)
{
  EWS_Item item;
  item.id = id;
  item.change_key = "ck-" + id;
  item.subject = "subject of " + id;
  item.display_name = type == EWS_ITEM_TYPE_CONTACT ? "name of " + id : "";
  item.type = type;
  return item;
}
}

#endif
