#ifndef EXCHANGE_EWS_EWS_FOLDER_H
#define EXCHANGE_EWS_EWS_FOLDER_H

#include <string>
#include <vector>

#include "exchange/ews/ews_export.h"
#include "exchange/ews/ews_item.h"

class ewstype__BaseFolderType;

// Kind of a folder, numbered as the choice of the EWS ArrayOfFoldersType.
enum EWS_Folder_Type : unsigned int
{
  EWS_FOLDER_TYPE_FOLDER = 1,
  EWS_FOLDER_TYPE_CALENDAR = 2,
  EWS_FOLDER_TYPE_CONTACTS = 3,
  EWS_FOLDER_TYPE_SEARCH = 4,
  EWS_FOLDER_TYPE_TASKS = 5
};

struct EWS_Folder;
typedef std::vector<EWS_Folder> EWS_Folders;

// One mailbox folder as FindFolder lists it, and one node of a folder tree.
struct EWS_EXPORT EWS_Folder
{
  std::string id;
  std::string change_key;
  std::string display_name;
  int items_count;
  int subfolders_count;
  EWS_Folder_Type type;
  EWS_Folders subfolders;
  EWS_Items items;

  EWS_Folder();
  // Converts one entry of a FindFolder reply (its choice number and chosen element), moving the
  // strings out of the element.
  EWS_Folder(int folder_type, const ewstype__BaseFolderType* folder);
  // A copy copies the whole subtree; a move takes it over, so that a growing EWS_Folders moves
  // its folders instead of copying them.
  EWS_Folder(const EWS_Folder& other);
  EWS_Folder(EWS_Folder&& other) noexcept;
  EWS_Folder& operator=(const EWS_Folder& other);
  EWS_Folder& operator=(EWS_Folder&& other) noexcept;
  ~EWS_Folder();
};

// One folder to create; the creation fills id.
struct EWS_EXPORT EWS_Folder_Creation_Request
{
  std::string id;
  std::string display_name;
  EWS_Folder_Type type;

  EWS_Folder_Creation_Request();
  EWS_Folder_Creation_Request(const EWS_Folder_Creation_Request& other);
  EWS_Folder_Creation_Request(EWS_Folder_Creation_Request&& other) noexcept;
  EWS_Folder_Creation_Request& operator=(const EWS_Folder_Creation_Request& other);
  EWS_Folder_Creation_Request& operator=(EWS_Folder_Creation_Request&& other) noexcept;
  ~EWS_Folder_Creation_Request();
};

// Writes a folder tree as JSON text into data, leaving out the items whose ids are listed.
EWS_EXPORT bool dump_ews_folders(const EWS_Folders& folders, std::string& data,
                                 const std::vector<std::string>& exclude_item_ids);
// Reads JSON text written by dump_ews_folders back into a folder tree.
EWS_EXPORT bool load_ews_folders(const std::string& data, EWS_Folders& folders);

#endif
