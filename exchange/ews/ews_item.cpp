#include "exchange/ews/ews_item.h"

EWS_b64_Data::EWS_b64_Data()
  : size(0)
{
}

EWS_b64_Data::~EWS_b64_Data()
{
}

EWS_Item::EWS_Item()
  : type(EWS_ITEM_TYPE_ITEM), ctime(0), mtime(0)
{
}

EWS_Item::~EWS_Item()
{
}

EWS_Export_Request::EWS_Export_Request()
{
}

EWS_Export_Request::~EWS_Export_Request()
{
}
