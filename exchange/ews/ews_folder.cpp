#include "exchange/ews/ews_folder.h"

EWS_Folder::EWS_Folder()
  : items_count(0), subfolders_count(0), type(EWS_FOLDER_TYPE_FOLDER)
{
}

EWS_Folder::~EWS_Folder()
{
}

EWS_Folder_Creation_Request::EWS_Folder_Creation_Request()
  : type(EWS_FOLDER_TYPE_FOLDER)
{
}

EWS_Folder_Creation_Request::~EWS_Folder_Creation_Request()
{
}
