#ifndef EXCHANGE_EWS_EWS_ITEM_H
#define EXCHANGE_EWS_EWS_ITEM_H

#include <ctime>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "exchange/ews/ews_export.h"

class __ewstype__union_ArrayOfRealItemsType;

// Kind of an item, numbered as the choice of the EWS ArrayOfRealItemsType.
enum EWS_Item_Type : unsigned int
{
  EWS_ITEM_TYPE_ITEM = 1,
  EWS_ITEM_TYPE_MESSAGE = 2,
  EWS_ITEM_TYPE_CALENDARITEM = 3,
  EWS_ITEM_TYPE_CONTACT = 4,
  EWS_ITEM_TYPE_DISTRIBUTIONLIST = 5,
  EWS_ITEM_TYPE_MEETINGMESSAGE = 6,
  EWS_ITEM_TYPE_MEETINGREQUEST = 7,
  EWS_ITEM_TYPE_MEETINGRESPONSE = 8,
  EWS_ITEM_TYPE_MEETINGCANCELLATION = 9,
  EWS_ITEM_TYPE_TASK = 10,
  EWS_ITEM_TYPE_POSTITEM = 11
};

// The bytes of one exported item.  Copies share the block; the last owner releases it.
struct EWS_EXPORT EWS_b64_Data
{
  boost::shared_ptr<unsigned char> ptr;
  int size;

  EWS_b64_Data();
  EWS_b64_Data(const EWS_b64_Data& other);
  EWS_b64_Data(EWS_b64_Data&& other) noexcept;
  EWS_b64_Data& operator=(const EWS_b64_Data& other);
  EWS_b64_Data& operator=(EWS_b64_Data&& other) noexcept;
  ~EWS_b64_Data();
};

// One mailbox item as FindItem lists it.
struct EWS_EXPORT EWS_Item
{
  std::string id;
  std::string change_key;
  std::string display_name;
  std::string subject;
  EWS_b64_Data data;
  EWS_Item_Type type;
  time_t ctime;
  time_t mtime;

  EWS_Item();
  // Converts one entry of a FindItem reply, moving its strings out of the reply element.
  explicit EWS_Item(const __ewstype__union_ArrayOfRealItemsType* item);
  // Copies share the bytes of data; moves take the strings and the bytes over.
  EWS_Item(const EWS_Item& other);
  EWS_Item(EWS_Item&& other) noexcept;
  EWS_Item& operator=(const EWS_Item& other);
  EWS_Item& operator=(EWS_Item&& other) noexcept;
  ~EWS_Item();
};

typedef std::vector<EWS_Item> EWS_Items;

// One item to export; the export fills change_key and data.
struct EWS_EXPORT EWS_Export_Request
{
  std::string id;
  std::string change_key;
  EWS_b64_Data data;

  EWS_Export_Request();
  EWS_Export_Request(const EWS_Export_Request& other);
  EWS_Export_Request(EWS_Export_Request&& other) noexcept;
  EWS_Export_Request& operator=(const EWS_Export_Request& other);
  EWS_Export_Request& operator=(EWS_Export_Request&& other) noexcept;
  ~EWS_Export_Request();
};

typedef std::vector<EWS_Export_Request> EWS_Export_Requests;

// The item streams that an upload sends, one byte string per item.
typedef std::vector<std::basic_string<unsigned char> > EWS_Items_Data;

#endif
