#include "exchange/ews/ews_item.h"

#include <utility>

#include <ace/Log_Msg.h>

#include "soapH.h"

namespace
{
// The chosen element of an item choice, read through its item part; null when the server sent
// the element as nil or the choice number is not one of the eleven item kinds.
ewstype__ItemType* chosen_item(const __ewstype__union_ArrayOfRealItemsType& item)
{
  const _ewstype__union_ArrayOfRealItemsType& u = item.union_ArrayOfRealItemsType;
  switch (item.__union_ArrayOfRealItemsType)
    {
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Item:
      return u.Item;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Message:
      return u.Message;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_CalendarItem:
      return u.CalendarItem;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Contact:
      return u.Contact;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_DistributionList:
      return u.DistributionList;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_MeetingMessage:
      return u.MeetingMessage;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_MeetingRequest:
      return u.MeetingRequest;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_MeetingResponse:
      return u.MeetingResponse;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_MeetingCancellation:
      return u.MeetingCancellation;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Task:
      return u.Task;
    case SOAP_UNION__ewstype__union_ArrayOfRealItemsType_PostItem:
      return u.PostItem;
    default:
      return NULL;
    }
}
}

EWS_b64_Data::EWS_b64_Data() : size(0)
{
}

EWS_b64_Data::EWS_b64_Data(const EWS_b64_Data& other) = default;
EWS_b64_Data& EWS_b64_Data::operator=(const EWS_b64_Data& other) = default;

// A moved-from block is empty: no owner and no bytes.
EWS_b64_Data::EWS_b64_Data(EWS_b64_Data&& other) noexcept : ptr(std::move(other.ptr)), size(other.size)
{
  other.size = 0;
}

EWS_b64_Data& EWS_b64_Data::operator=(EWS_b64_Data&& other) noexcept
{
  if (this != &other)
    {
      ptr = std::move(other.ptr);
      size = other.size;
      other.size = 0;
    }
  return *this;
}

EWS_b64_Data::~EWS_b64_Data()
{
}

EWS_Item::EWS_Item() : type(EWS_ITEM_TYPE_ITEM), ctime(0), mtime(0)
{
}

EWS_Item::EWS_Item(const __ewstype__union_ArrayOfRealItemsType* item) : EWS_Item()
{
  if (item == NULL)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, item is NULL:\n%?\n")));
      return;
    }
  type = static_cast<EWS_Item_Type>(static_cast<unsigned int>(item->__union_ArrayOfRealItemsType));

  // An element sent as nil leaves the record with its type and nothing else; the listing rejects
  // it for its empty id.
  ewstype__ItemType* source = chosen_item(*item);
  if (source == NULL)
    return;

  // The element belongs to the reply in the SOAP context and nobody reads it after us: take its
  // strings instead of copying them.
  if (source->ItemId != NULL)
    {
      id.swap(source->ItemId->Id);
      if (source->ItemId->ChangeKey != NULL)
        change_key.swap(*source->ItemId->ChangeKey);
    }
  if (source->Subject != NULL)
    subject.swap(*source->Subject);

  if (source->DateTimeCreated != NULL)
    ctime = *source->DateTimeCreated;
  else if (source->DateTimeReceived != NULL)
    ctime = *source->DateTimeReceived;
  mtime = source->LastModifiedTime != NULL ? *source->LastModifiedTime : ctime;

  std::string* name = NULL;
  if (item->__union_ArrayOfRealItemsType == SOAP_UNION__ewstype__union_ArrayOfRealItemsType_Contact)
    name = item->union_ArrayOfRealItemsType.Contact->DisplayName;
  else if (item->__union_ArrayOfRealItemsType == SOAP_UNION__ewstype__union_ArrayOfRealItemsType_DistributionList)
    name = item->union_ArrayOfRealItemsType.DistributionList->DisplayName;
  if (name != NULL)
    display_name.swap(*name);
}

EWS_Item::EWS_Item(const EWS_Item& other) = default;
EWS_Item::EWS_Item(EWS_Item&& other) noexcept = default;
EWS_Item& EWS_Item::operator=(const EWS_Item& other) = default;
EWS_Item& EWS_Item::operator=(EWS_Item&& other) noexcept = default;

EWS_Item::~EWS_Item()
{
}

EWS_Export_Request::EWS_Export_Request()
{
}

EWS_Export_Request::EWS_Export_Request(const EWS_Export_Request& other) = default;
EWS_Export_Request::EWS_Export_Request(EWS_Export_Request&& other) noexcept = default;
EWS_Export_Request& EWS_Export_Request::operator=(const EWS_Export_Request& other) = default;
EWS_Export_Request& EWS_Export_Request::operator=(EWS_Export_Request&& other) noexcept = default;

EWS_Export_Request::~EWS_Export_Request()
{
}
