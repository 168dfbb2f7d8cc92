/*
 * Builds EWS_Folder values from FindFolder reply elements and gives EWS_Folder and
 * EWS_Folder_Creation_Request their out-of-line special members. The converting constructor first
 * delegates to the default one. A null element or an unknown choice number therefore leaves a
 * plain folder with empty strings and zero counts, after an error line.
 */
#include "exchange/ews/ews_folder.h"

#include <ace/Log_Msg.h>

#include "soapH.h"

EWS_Folder::EWS_Folder() : items_count(0), subfolders_count(0), type(EWS_FOLDER_TYPE_FOLDER)
{
}

EWS_Folder::EWS_Folder(int folder_type, const ewstype__BaseFolderType* folder) : EWS_Folder()
{
  if (folder == NULL)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, folder is NULL:\n%?\n")));
      return;
    }
  // Only choice numbers 1 to 5, the values of EWS_Folder_Type, are accepted, and type is set only
  // after this check passes.
  if (folder_type < static_cast<int>(EWS_FOLDER_TYPE_FOLDER) || folder_type > static_cast<int>(EWS_FOLDER_TYPE_TASKS))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Unsupported EWS folder type %d\n"), folder_type));
      return;
    }
  type = static_cast<EWS_Folder_Type>(folder_type);

  // The element belongs to the reply in the SOAP context and nobody reads it after us: take its
  // strings instead of copying them.
  ewstype__BaseFolderType* source = const_cast<ewstype__BaseFolderType*>(folder);
  // Each swap leaves the element's string empty, so converting the same element a second time
  // yields empty strings.
  if (source->FolderId != NULL)
    {
      id.swap(source->FolderId->Id);
      if (source->FolderId->ChangeKey != NULL)
        change_key.swap(*source->FolderId->ChangeKey);
    }
  if (source->DisplayName != NULL)
    display_name.swap(*source->DisplayName);
  // Counts that the reply leaves out stay at 0.
  if (source->TotalCount != NULL)
    items_count = *source->TotalCount;
  if (source->ChildFolderCount != NULL)
    subfolders_count = *source->ChildFolderCount;
}

EWS_Folder::EWS_Folder(const EWS_Folder& other) = default;
EWS_Folder::EWS_Folder(EWS_Folder&& other) noexcept = default;
EWS_Folder& EWS_Folder::operator=(const EWS_Folder& other) = default;
EWS_Folder& EWS_Folder::operator=(EWS_Folder&& other) noexcept = default;

EWS_Folder::~EWS_Folder()
{
}

EWS_Folder_Creation_Request::EWS_Folder_Creation_Request() : type(EWS_FOLDER_TYPE_FOLDER)
{
}

EWS_Folder_Creation_Request::EWS_Folder_Creation_Request(const EWS_Folder_Creation_Request& other) = default;
EWS_Folder_Creation_Request::EWS_Folder_Creation_Request(EWS_Folder_Creation_Request&& other) noexcept = default;
EWS_Folder_Creation_Request& EWS_Folder_Creation_Request::operator=(const EWS_Folder_Creation_Request& other) = default;
EWS_Folder_Creation_Request&
EWS_Folder_Creation_Request::operator=(EWS_Folder_Creation_Request&& other) noexcept = default;

EWS_Folder_Creation_Request::~EWS_Folder_Creation_Request()
{
}
