// Item operations of EWS_Client: listing (FindItem), export (ExportItems) and upload
// (UploadItems).  Each builds its request, hands it to send_request, which sends, retries and
// checks it the same way for every operation, and then reads the reply.

#include "exchange/ews/ews_client.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include <ace/Basic_Types.h>
#include <ace/Log_Msg.h>

#include "exchange/ews/ews_params.h"
#include "exchange/ews/paginator.h"

namespace
{
// The largest page that list_all_items asks for, whatever the paging size says.
const int MAX_PAGING_SIZE = 1000;

// Releases an exported block the way the SOAP runtime allocated it (soap_malloc is malloc).
struct Free_Deleter
{
  void operator()(unsigned char* p) const { ::free(p); }
};
}

bool EWS_Client::list_items(ewstype__DistinguishedFolderIdNameType parent_id, Items_Inserter inserter, int offset,
                            int limit)
{
  const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id = alloc_folder_id(parent_id);
  if (id == 0)
    return false;
  return list_items_i(*id, inserter, offset, limit);
}

bool EWS_Client::list_items(const std::string& parent_id, Items_Inserter inserter, int offset, int limit)
{
  const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id = alloc_folder_id(parent_id);
  if (id == 0)
    return false;
  return list_items_i(*id, inserter, offset, limit);
}

bool EWS_Client::list_items_i(const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType& parent_id,
                              Items_Inserter inserter, int offset, int limit)
{
  static const char* const op = "FindItem";

  ACE_DEBUG((LM_TRACE, ACE_TEXT("Listing items of mailbox '%s', offset = %d, limit = %d.\n"), mailbox().c_str(), offset,
             limit));

  if (proxy_.get() == 0)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, proxy_.get() is NULL:\n%?\n")));
      return false;
    }

  set_headers();

  // Default shape, one indexed page counted from the newest item by creation time.
  ewstype__ItemResponseShapeType shape;
  shape.BaseShape = ewstype__DefaultShapeNamesType__Default;

  int max_entries = limit;
  ewstype__IndexedPageViewType view;
  view.Offset = offset;
  view.BasePoint = ewstype__IndexBasePointType__Beginning;
  view.MaxEntriesReturned = limit > 0 ? &max_entries : 0;

  ewstype__PathToUnindexedFieldType created;
  created.FieldURI = ewstype__UnindexedFieldURIType__item_x003aDateTimeCreated;
  __ewstype__union_FieldOrderType path;
  path.__union_FieldOrderType = SOAP_UNION__ewstype__union_FieldOrderType_FieldURI;
  path.union_FieldOrderType.FieldURI = &created;
  ewstype__FieldOrderType order;
  order.Order = ewstype__SortDirectionType__Descending;
  order.__union_FieldOrderType.push_back(path);
  ewstype__NonEmptyArrayOfFieldOrdersType sort_order;
  sort_order.FieldOrder.push_back(&order);

  ewstype__NonEmptyArrayOfBaseFolderIdsType parents;
  parents.__union_NonEmptyArrayOfBaseFolderIdsType.push_back(parent_id);

  ewsmsg__FindItemType request;
  request.Traversal = ewstype__ItemQueryTraversalType__Shallow;
  request.ItemShape = &shape;
  request.__union_FindItemType = SOAP_UNION__ewsmsg__union_FindItemType_IndexedPageItemView;
  request.union_FindItemType.IndexedPageItemView = &view;
  request.SortOrder = &sort_order;
  request.ParentFolderIds = &parents;

  __ewsmsg__FindItemResponse response;
  if (!send_request(
        op, [&]() { return proxy_->FindItem(&request, response); },
        [&]() -> const ewsmsg__ArrayOfResponseMessagesType* {
          return response.ewsmsg__FindItemResponse ? response.ewsmsg__FindItemResponse->ResponseMessages : 0;
        },
        ewsmsg__ResponseCodeType__NoError,
        SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindItemResponseMessage))
    return false;

  for (const __ewsmsg__union_ArrayOfResponseMessagesType& entry :
       response.ewsmsg__FindItemResponse->ResponseMessages->__union_ArrayOfResponseMessagesType)
    {
      const ewsmsg__FindItemResponseMessageType* message =
        entry.union_ArrayOfResponseMessagesType.FindItemResponseMessage;
      const ewstype__FindItemParentType* root = message != 0 ? message->RootFolder : 0;

      // The request asks for no grouping, so the RootFolder must hold Items; Groups would be a
      // different structure altogether and is refused rather than read as Items.
      if (root != 0 && root->__union_FindItemParentType != 0 &&
          root->__union_FindItemParentType != SOAP_UNION__ewstype__union_FindItemParentType_Items)
        {
          ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response RootFolder holds Groups instead of Items.\n"), op));
          return false;
        }

      const ewstype__ArrayOfRealItemsType* items =
        root != 0 && root->__union_FindItemParentType == SOAP_UNION__ewstype__union_FindItemParentType_Items
          ? root->union_FindItemParentType.Items
          : 0;
      if (items == 0)
        {
          ACE_DEBUG((LM_INFO, ACE_TEXT("EWS '%s' response RootFolder/Items missed.\n"), op));
          continue;
        }

      for (const __ewstype__union_ArrayOfRealItemsType& choice : items->__union_ArrayOfRealItemsType)
        {
          EWS_Item item(&choice);
          if (item.id.empty())
            {
              ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response ItemId missing.\n"), op));
              return false;
            }
          *inserter++ = std::move(item);
        }
    }

  return true;
}

bool EWS_Client::list_all_items(const std::string& parent_id, EWS_Items& items)
{
  const int paging_size = EWS_Params::paging_size();
  if (paging_size < 1)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' failed, --paging-size %d is below 1.\n"), "FindItem", paging_size));
      return false;
    }
  const int page = std::min(paging_size, MAX_PAGING_SIZE);

  // Each page starts where the items received so far end: a page that the server cuts short
  // (its own page limit, throttling) must not make the listing pass over the rest of it.  The
  // listing ends with the first page that adds nothing.
  EWS_Items::size_type curr = items.size();
  int offset = 0;
  for (;;)
    {
      if (!list_items(parent_id, std::back_inserter(items), offset, page))
        return false;
      if (items.size() <= curr)
        break;
      const EWS_Items::size_type added = items.size() - curr;
      curr = items.size();
      // Offsets are ints on the wire; a folder cannot be listed beyond the largest one.
      if (added >= static_cast<EWS_Items::size_type>(INT_MAX - offset))
        break;
      offset += static_cast<int>(added);
    }
  return true;
}

bool EWS_Client::export_items(EWS_Export_Requests& item_ids)
{
  if (item_ids.empty())
    return true;

  const int batch_size = EWS_Params::batch_size();
  if (batch_size < 1)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' failed, --batch-size %d is below 1.\n"), "ExportItems", batch_size));
      return false;
    }
  if (item_ids.size() > static_cast<EWS_Export_Requests::size_type>(INT_MAX))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' failed, too many items: %Q.\n"), "ExportItems",
                 static_cast<ACE_UINT64>(item_ids.size())));
      return false;
    }

  Paginator batches(static_cast<int>(item_ids.size()), batch_size);
  while (batches.next())
    {
      const EWS_Export_Requests::iterator begin = item_ids.begin() + batches.offset();
      if (!export_items(begin, begin + batches.limit()))
        return false;
    }
  return true;
}

bool EWS_Client::export_items(EWS_Export_Requests::iterator begin, EWS_Export_Requests::iterator end)
{
  static const char* const op = "ExportItems";

  const int items_count = end > begin ? static_cast<int>(end - begin) : 0;
  if (items_count < 1)
    return true;

  ACE_DEBUG((LM_TRACE, ACE_TEXT("Exporting items of mailbox '%s', count = %d.\n"), mailbox().c_str(), items_count));

  if (proxy_.get() == 0)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, proxy_.get() is NULL:\n%?\n")));
      return false;
    }

  set_headers();

  ewstype__NonEmptyArrayOfItemIdsType ids;
  ids.ItemId.reserve(items_count);
  for (EWS_Export_Requests::iterator i = begin; i != end; ++i)
    {
      ewstype__ItemIdType* id = soap_new_ewstype__ItemIdType(proxy_->soap);
      if (id == 0)
        return dump_proxy_fault("alloc ItemIdType", 0);
      id->Id = i->id;
      ids.ItemId.push_back(id);
    }

  ewsmsg__ExportItemsType request;
  request.ItemIds = &ids;

  __ewsmsg__ExportItemsResponse response;
  if (!send_request(
        op, [&]() { return proxy_->ExportItems(&request, response); },
        [&]() -> const ewsmsg__ArrayOfResponseMessagesType* {
          return response.ewsmsg__ExportItemsResponse ? response.ewsmsg__ExportItemsResponse->ResponseMessages : 0;
        },
        ewsmsg__ResponseCodeType__NoError,
        SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_ExportItemsResponseMessage))
    return false;

  const std::vector<__ewsmsg__union_ArrayOfResponseMessagesType>& messages =
    response.ewsmsg__ExportItemsResponse->ResponseMessages->__union_ArrayOfResponseMessagesType;
  if (messages.size() != static_cast<std::size_t>(items_count))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response with invalid items count, expect %d, got %d.\n"), op,
                 items_count, static_cast<int>(std::min<std::size_t>(messages.size(), INT_MAX))));
      return false;
    }

  // A SOAP multi-reference can point several messages at one Data element: its bytes answer one
  // item at most, and handing them to another would store that item with foreign bytes.  Such a
  // reply fails before any request is filled.
  std::vector<const void*> shared;
  shared.reserve(2 * messages.size());
  for (const __ewsmsg__union_ArrayOfResponseMessagesType& entry : messages)
    {
      const ewsmsg__ExportItemsResponseMessageType* data =
        entry.union_ArrayOfResponseMessagesType.ExportItemsResponseMessage;
      if (data != 0 && data->Data != 0)
        {
          shared.push_back(data->Data);
          if (data->Data->__ptr != 0)
            shared.push_back(data->Data->__ptr);
        }
    }
  std::sort(shared.begin(), shared.end());
  if (std::adjacent_find(shared.begin(), shared.end()) != shared.end())
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response shares one Data between items.\n"), op));
      return false;
    }

  // The n-th message answers the n-th request; each must name the same item.
  EWS_Export_Requests::iterator i = begin;
  for (const __ewsmsg__union_ArrayOfResponseMessagesType& entry : messages)
    {
      const ewsmsg__ExportItemsResponseMessageType* data =
        entry.union_ArrayOfResponseMessagesType.ExportItemsResponseMessage;
      if (data == 0 || data->ItemId == 0 || data->Data == 0)
        {
          ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response ItemId/Data missed.\n"), op));
          return false;
        }
      if (!(i->id == data->ItemId->Id))
        {
          ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, i->id == data->ItemId->Id is false:\n%?\n")));
          return false;
        }

      // Take the decoded block out of the context: from here on the caller's buffer owns it and
      // the context's cleanup no longer frees it.
      unsigned char* block = data->Data->__ptr;
      if (soap_unlink(proxy_->soap, block) != 0)
        return dump_proxy_fault("soap_unlink", 0);
      data->Data->__ptr = 0;
      i->data.ptr.reset(block, Free_Deleter());
      i->data.size = data->Data->__size;

      if (data->ItemId->ChangeKey != 0)
        i->change_key.swap(*data->ItemId->ChangeKey);
      ++i;
    }

  return true;
}

bool EWS_Client::upload_items(const std::string& parent_id, const EWS_Items_Data& items_data)
{
  static const char* const op = "UploadItems";

  if (items_data.empty())
    return true;

  // The Data element carries its length as a signed 32-bit count.
  for (EWS_Items_Data::size_type n = 0; n < items_data.size(); ++n)
    {
      if (items_data[n].size() > static_cast<std::size_t>(INT_MAX))
        {
          ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' failed, item stream %Q is %Q bytes, more than %d.\n"), op,
                     static_cast<ACE_UINT64>(n), static_cast<ACE_UINT64>(items_data[n].size()), INT_MAX));
          return false;
        }
    }

  ACE_DEBUG((LM_TRACE, ACE_TEXT("Uploading items for mailbox '%s', size = %Q.\n"), mailbox().c_str(),
             static_cast<ACE_UINT64>(items_data.front().size())));

  if (proxy_.get() == 0)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, proxy_.get() is NULL:\n%?\n")));
      return false;
    }

  set_headers();

  ewstype__FolderIdType folder_id;
  folder_id.Id = parent_id;

  // The Data elements point into the caller's strings: the bytes are encoded straight from them
  // while the request is written.
  std::vector<ewstype__UploadItemType> items;
  items.reserve(items_data.size());
  for (const EWS_Items_Data::value_type& stream : items_data)
    {
      ewstype__UploadItemType item;
      item.CreateAction = ewstype__CreateActionType__CreateNew;
      item.ParentFolderId = &folder_id;
      item.Data.__ptr = const_cast<unsigned char*>(stream.data());
      item.Data.__size = static_cast<int>(stream.size());
      items.push_back(item);
    }

  ewstype__NonEmptyArrayOfUploadItemsType array;
  array.Item.reserve(items.size());
  for (ewstype__UploadItemType& item : items)
    array.Item.push_back(&item);

  ewsmsg__UploadItemsType request;
  request.Items = &array;

  __ewsmsg__UploadItemsResponse response;
  if (!send_request(
        op, [&]() { return proxy_->UploadItems(&request, response); },
        [&]() -> const ewsmsg__ArrayOfResponseMessagesType* {
          return response.ewsmsg__UploadItemsResponse ? response.ewsmsg__UploadItemsResponse->ResponseMessages : 0;
        },
        ewsmsg__ResponseCodeType__NoError,
        SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_UploadItemsResponseMessage))
    return false;

  // Every stream must be confirmed by a message of its own.
  const std::size_t confirmed =
    response.ewsmsg__UploadItemsResponse->ResponseMessages->__union_ArrayOfResponseMessagesType.size();
  if (confirmed != items_data.size())
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response with invalid items count, expect %d, got %d.\n"), op,
                 static_cast<int>(std::min<std::size_t>(items_data.size(), INT_MAX)),
                 static_cast<int>(std::min<std::size_t>(confirmed, INT_MAX))));
      return false;
    }
  return true;
}
