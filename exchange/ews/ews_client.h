#ifndef EXCHANGE_EWS_EWS_CLIENT_H
#define EXCHANGE_EWS_EWS_CLIENT_H

#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "soapExchangeServiceBindingProxy.h"

#include "exchange/ews/ews_export.h"
#include "exchange/ews/ews_folder.h"
#include "exchange/ews/ews_item.h"
#include "exchange/ews/office365_auth.h"
#include "vorlin/secure_string.h"

class EWS_Client_Test_Access;

// One EWS session for one mailbox: the generated SOAP proxy with a context of its own, the
// endpoint, the credentials (user name and password, or an OAuth2 token source), the mailbox to
// impersonate and the SOAP header parts every request carries.  Used by one thread at a time.
class EWS_EXPORT EWS_Client
{
public:
  // The distinguished folder "msgfolderroot".
  static const ewstype__DistinguishedFolderIdNameType DEFAULT_ROOT_FOLDER_ID =
    ewstype__DistinguishedFolderIdNameType__msgfolderroot;

  typedef std::back_insert_iterator<EWS_Items> Items_Inserter;

  EWS_Client();
  ~EWS_Client();

  EWS_Client(const EWS_Client&) = delete;
  EWS_Client& operator=(const EWS_Client&) = delete;

  // The proxy (and through it the SOAP context); null before init created it.
  ExchangeServiceBindingProxy* proxy();

  // Selects the mailbox to impersonate; a mailbox equal to the user name apart from case, or an
  // empty one, removes the impersonation.  Takes effect with the next request.
  void impersonate(const std::string& mailbox);

  // Sets the session up once.  With a token source the user name is the tenant's tenant_email and
  // requests carry its bearer token; otherwise user name and password authenticate them.
  bool init(const std::string& soap_endpoint, const std::string& username, const secure_string& password,
            const std::shared_ptr<Office365_Auth>& auth, const char* impersonated_mailbox);

  // Appends the child folders of a folder (an empty id means DEFAULT_ROOT_FOLDER_ID).
  bool list_folders(ewstype__DistinguishedFolderIdNameType parent_id, EWS_Folders& subfolders,
                    bool exclude_hidden_folders);
  bool list_folders(const std::string& parent_id, EWS_Folders& subfolders, bool exclude_hidden_folders);

  // Appends one page of a folder's items, newest first.
  bool list_items(ewstype__DistinguishedFolderIdNameType parent_id, Items_Inserter inserter, int offset, int limit);
  bool list_items(const std::string& parent_id, Items_Inserter inserter, int offset, int limit);
  // Appends every item of a folder, page by page.
  bool list_all_items(const std::string& parent_id, EWS_Items& items);

  // Exports the requested items in batches; fills each request's change_key and data.
  bool export_items(EWS_Export_Requests& item_ids);

  // Uploads item streams into a folder as new items.
  bool upload_items(const std::string& parent_id, const EWS_Items_Data& items_data);

  // Creates a folder, or finds the visible child folder of the same name.
  bool create_folder(ewstype__DistinguishedFolderIdNameType parent_id, EWS_Folder_Creation_Request& subfolder);
  bool create_folder(const std::string& parent_id, EWS_Folder_Creation_Request& subfolder,
                     ewstype__DistinguishedFolderIdNameType default_parent_id);

private:
  friend class EWS_Client_Test_Access;

  bool export_items(EWS_Export_Requests::iterator begin, EWS_Export_Requests::iterator end);

  // Logs the proxy's last failure and returns false; the fault text goes to fault_message too.
  bool dump_proxy_fault(const char* operation, std::string* fault_message);
  // Authentication and SOAP header of the next request.
  void set_headers();

  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* alloc_folder_id(ewstype__DistinguishedFolderIdNameType parent_id);
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* alloc_folder_id(const std::string& parent_id);
  bool list_folders_i(const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType& parent_id, EWS_Folders& subfolders,
                      bool exclude_hidden_folders);

  bool check_response_messages(const char* operation, const ewsmsg__ArrayOfResponseMessagesType* messages,
                               ewsmsg__ResponseCodeType ignored_error) const;
  bool check_response_message(const char* operation, const ewsmsg__ResponseMessageType* message,
                              ewsmsg__ResponseCodeType ignored_error) const;

  bool list_items_i(const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType& parent_id, Items_Inserter inserter,
                    int offset, int limit);
  bool create_folder_i(ewstype__TargetFolderIdType* parent_id, EWS_Folder_Creation_Request& subfolder);

  const std::string& mailbox() const;

  // Sends one request through attempt (the proxy operation on the request and reply objects),
  // retrying transient failures with exponential back-off.  False after the final error line.
  bool request_with_retry(const char* operation, const std::function<int()>& attempt);

  // The road every operation shares once its request is built: request_with_retry, then
  // check_response_messages over what messages() returns after the reply (null when the reply
  // has no response element), tolerating ignored_error, then a check that every response message
  // is of the kind expected_choice (the response-message choice number of the operation:
  // CreateFolder 8, FindFolder 10, UploadItems 17, ExportItems 18, FindItem 19).  False after a
  // logged failure; the operation then returns false without a line of its own.
  bool send_request(const char* operation, const std::function<int()>& attempt,
                    const std::function<const ewsmsg__ArrayOfResponseMessagesType*()>& messages,
                    ewsmsg__ResponseCodeType ignored_error, int expected_choice);

  std::string soap_endpoint_;
  std::string username_;
  secure_string password_;
  std::string impersonated_mailbox_;
  ewstype__ConnectingSIDType impersonated_sid_;
  ewstype__ExchangeImpersonationType impersonation_;
  _ewstype__RequestServerVersion version_;
  std::unique_ptr<ExchangeServiceBindingProxy> proxy_;
  std::shared_ptr<Office365_Auth> auth_;
  std::string token_;
  // "Authorization: Bearer <token>" for a token too long for the runtime's bearer field; empty
  // otherwise.
  std::string authorization_;
};

#endif
