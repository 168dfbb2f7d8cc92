#include "exchange/ews/ews_client.h"

#include <cerrno>
#include <limits>
#include <locale>
#include <new>
#include <sstream>

#include <ace/Log_Msg.h>
#include <boost/algorithm/string/predicate.hpp>

#include "soapH.h"

#include "exchange/ews/ews_clock.h"
#include "exchange/ews/ews_endpoint.h"
#include "exchange/ews/ews_params.h"
#include "vorlin/exponential_backoff_iterator.h"
#include "vorlin/uri_parser.h"

// Logged where the code finds no proxy although every caller makes sure of one.
#define EWS_NO_PROXY_LINE ACE_TEXT("Unexpected error in %N:%l, proxy_.get() is NULL:\n%?\n")

const ewstype__DistinguishedFolderIdNameType EWS_Client::DEFAULT_ROOT_FOLDER_ID;

namespace
{
// The MAPI property PidTagAttributeHidden (0x10F4), Boolean.
const char HIDDEN_FOLDER_PROPERTY_TAG[] = "4340";

// The SOAP runtime builds Basic authentication in its context's fixed buffer: "user:password"
// from byte 262 on, and its base64 form from byte 6 on, over the text it has yet to read.  From
// 768 bytes of user name and password together the encoder overtakes its input and the header
// goes out garbled; from about 1,530 bytes it writes past the buffer into the rest of the context.
const size_t MAX_BASIC_CREDENTIALS_BYTES = 767;

// A response message read through its common part, whatever its kind; null when the server sent
// the message as nil.
const ewsmsg__ResponseMessageType* response_message(const __ewsmsg__union_ArrayOfResponseMessagesType& message)
{
  const _ewsmsg__union_ArrayOfResponseMessagesType& u = message.union_ArrayOfResponseMessagesType;
  switch (message.__union_ArrayOfResponseMessagesType)
    {
#define EWS_RESPONSE_MESSAGE_KIND(member)                              \
  case SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_##member: \
    return u.member;
      EWS_RESPONSE_MESSAGE_KIND(CreateItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(DeleteItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(UpdateItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(SendItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(DeleteFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(EmptyFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(CreateFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(FindFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(UpdateFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(MoveFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(CopyFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(CreateAttachmentResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(DeleteAttachmentResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetAttachmentResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(UploadItemsResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(ExportItemsResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(FindItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(MoveItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(CopyItemResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(ResolveNamesResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(ExpandDLResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetServerTimeZonesResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetEventsResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetStreamingEventsResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(SubscribeResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(UnsubscribeResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(SendNotificationResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(SyncFolderHierarchyResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(SyncFolderItemsResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(CreateManagedFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(ConvertIdResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetSharingMetadataResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(RefreshSharingFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetSharingFolderResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(CreateUserConfigurationResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(DeleteUserConfigurationResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetUserConfigurationResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(UpdateUserConfigurationResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetRoomListsResponse)
      EWS_RESPONSE_MESSAGE_KIND(GetRoomsResponse)
      EWS_RESPONSE_MESSAGE_KIND(ApplyConversationActionResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(FindMailboxStatisticsByKeywordsResponseMessage)
      EWS_RESPONSE_MESSAGE_KIND(GetPasswordExpirationDateResponse)
#undef EWS_RESPONSE_MESSAGE_KIND
    default:
      return NULL;
    }
}

// The chosen element of a folder choice, read through its base folder part.  A choice number
// outside the five kinds hands the raw pointer on without reading through it: the record's
// conversion rejects such a number before it looks at the element.
const ewstype__BaseFolderType* chosen_folder(const __ewstype__union_ArrayOfFoldersType& folder)
{
  const _ewstype__union_ArrayOfFoldersType& u = folder.union_ArrayOfFoldersType;
  switch (folder.__union_ArrayOfFoldersType)
    {
    case SOAP_UNION__ewstype__union_ArrayOfFoldersType_Folder:
      return u.Folder;
    case SOAP_UNION__ewstype__union_ArrayOfFoldersType_CalendarFolder:
      return u.CalendarFolder;
    case SOAP_UNION__ewstype__union_ArrayOfFoldersType_ContactsFolder:
      return u.ContactsFolder;
    case SOAP_UNION__ewstype__union_ArrayOfFoldersType_SearchFolder:
      return u.SearchFolder;
    case SOAP_UNION__ewstype__union_ArrayOfFoldersType_TasksFolder:
      return u.TasksFolder;
    default:
      return reinterpret_cast<const ewstype__BaseFolderType*>(u.Folder);
    }
}

// A folder-id choice and the id object it will point at, both allocated in the context; null
// when either allocation fails (the choice stays in the context, as everything allocated there).
template <typename Id_Object>
__ewstype__union_NonEmptyArrayOfBaseFolderIdsType*
new_folder_id(struct soap* soap, Id_Object* (*new_id_object)(struct soap*, int), Id_Object*& id_object)
{
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id =
    soap_new___ewstype__union_NonEmptyArrayOfBaseFolderIdsType(soap);
  id_object = id != NULL ? new_id_object(soap, -1) : NULL;
  return id_object != NULL ? id : NULL;
}

// After a creation that named no folder: the id of the parent's visible child folder whose
// display name equals the requested one byte for byte.
template <typename Parent_Id>
bool check_if_folder_exists(EWS_Client* ews, const Parent_Id& parent_id, EWS_Folder_Creation_Request& subfolder)
{
  if (!subfolder.id.empty())
    return true;

  EWS_Folders folders;
  if (!ews->list_folders(parent_id, folders, true))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to check if EWS folder '%s' exists.\n"), subfolder.display_name.c_str()));
      return false;
    }
  for (EWS_Folder& folder : folders)
    {
      if (folder.display_name == subfolder.display_name)
        {
          subfolder.id.swap(folder.id);
          return true;
        }
    }
  ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to create EWS folder '%s'.\n"), subfolder.display_name.c_str()));
  return false;
}
}

EWS_Client::EWS_Client()
{
}

EWS_Client::~EWS_Client()
{
}

ExchangeServiceBindingProxy* EWS_Client::proxy()
{
  return proxy_.get();
}

const std::string& EWS_Client::mailbox() const
{
  return impersonated_mailbox_.empty() ? username_ : impersonated_mailbox_;
}

void EWS_Client::impersonate(const std::string& mailbox)
{
  impersonated_mailbox_.clear();
  if (!boost::algorithm::iequals(mailbox, username_, std::locale()))
    impersonated_mailbox_ = mailbox;
}

bool EWS_Client::init(const std::string& soap_endpoint, const std::string& username, const secure_string& password,
                      const std::shared_ptr<Office365_Auth>& auth, const char* impersonated_mailbox)
{
  if (proxy_)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS_Client has already been initialized.\n")));
      return false;
    }

  // The SOAP runtime also speaks files and the process's standard streams: an endpoint that is
  // not an http or https URL with a host would read and write those instead of a server.  And it
  // reads user information its own way: with an "@" anywhere in the text it may find no host, or
  // another one than the URL parser, or read past the text.  Credentials come as the user name
  // and password, never inside the endpoint.
  URI uri;
  if (soap_endpoint.find('@') != std::string::npos || !ews_endpoint::has_http_scheme_and_host(soap_endpoint) ||
      !URI_Parser().parse(soap_endpoint.c_str(), uri) || !ews_endpoint::is_http_scheme(uri.scheme()) ||
      uri.host(false).empty())
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Invalid EWS endpoint '%s'.\n"), ews_endpoint::masked(soap_endpoint).c_str()));
      return false;
    }

  soap_endpoint_ = soap_endpoint;
  username_ = auth ? auth->get().tenant_email : username;
  password_ = password;
  auth_ = auth;
  if (impersonated_mailbox != NULL && *impersonated_mailbox != '\0')
    impersonate(impersonated_mailbox);

  ExchangeServiceBindingProxy* proxy =
    new (std::nothrow) ExchangeServiceBindingProxy(soap_endpoint_.c_str(), SOAP_C_UTFSTRING);
  if (proxy == NULL)
    {
      errno = ENOMEM;
      return false;
    }
  proxy_.reset(proxy);

  // The server's certificate is checked against the system's trusted CAs, and its name against
  // the endpoint's host.
  if (soap_ssl_client_context(proxy_->soap, SOAP_SSL_DEFAULT, NULL, NULL, NULL, NULL, NULL) != SOAP_OK)
    return dump_proxy_fault("set_ssl_context", NULL);

  proxy_->soap->send_timeout = EWS_Params::send_timeout();
  proxy_->soap->recv_timeout = EWS_Params::recv_timeout();
  proxy_->soap->connect_timeout = EWS_Params::conn_timeout();
  proxy_->soap->connect_retry = EWS_Params::conn_retry_times();
  return true;
}

void EWS_Client::set_headers()
{
  struct soap* soap = proxy_->soap;
  // The runtime forgets the credentials and the extra header line once it has sent them, but a
  // call that fails before sending (no connection) leaves them set: both token fields are set
  // anew each time, so that a request never carries the previous one's Authorization too.
  soap->bearer = NULL;
  soap->http_extra_header = NULL;
  authorization_.clear();
  if (auth_)
    {
      // A token that cannot be renewed (get_token has said why) leaves the last one obtained in
      // use.
      auth_->get_token(token_);

      // The runtime writes "Bearer <token>" into its tmpbuf and cuts whatever does not fit.  A
      // longer token (their size is not fixed) goes out whole as an extra header line instead,
      // which the runtime copies to the wire as it is.  get_token hands out b64token characters
      // only, so the line can never split into more.
      static const char BEARER_PREFIX[] = "Bearer ";
      if (token_.size() + sizeof(BEARER_PREFIX) <= sizeof(soap->tmpbuf))
        soap->bearer = token_.empty() ? NULL : token_.c_str();
      else
        {
          authorization_ = std::string("Authorization: ") + BEARER_PREFIX + token_;
          soap->http_extra_header = authorization_.c_str();
        }
    }
  else if (username_.size() + password_.size() <= MAX_BASIC_CREDENTIALS_BYTES)
    {
      soap->userid = username_.c_str();
      soap->passwd = password_.c_str();
    }
  else
    {
      // Neither is handed over: the request goes out without credentials and the server refuses
      // it, as it would refuse the garbled ones.
      soap->userid = NULL;
      soap->passwd = NULL;
      ACE_ERROR((LM_ERROR,
                 ACE_TEXT("EWS user name and password of %d bytes together are more than Basic authentication ")
                   ACE_TEXT("carries (%d bytes), not sent.\n"),
                 static_cast<int>(username_.size() + password_.size()), static_cast<int>(MAX_BASIC_CREDENTIALS_BYTES)));
    }

  version_.Version = ewstype__ExchangeVersionType__Exchange2010_USCORESP1;

  ewstype__ExchangeImpersonationType* impersonation = NULL;
  if (auth_ || !impersonated_mailbox_.empty())
    {
      impersonated_sid_.__union_ConnectingSIDType = SOAP_UNION__ewstype__union_ConnectingSIDType_PrimarySmtpAddress;
      impersonated_sid_.union_ConnectingSIDType.PrimarySmtpAddress = const_cast<std::string*>(&mailbox());
      impersonation_.ConnectingSID = &impersonated_sid_;
      impersonation = &impersonation_;
    }

  // Every reply replaces the context's header block with its own: set all six parts each time.
  proxy_->soap_header(NULL, impersonation, NULL, &version_, NULL, NULL);
}

bool EWS_Client::dump_proxy_fault(const char* operation, std::string* fault_message)
{
  std::ostringstream report;
  int error = 0, status = 0, errnum = 0;
  if (proxy_)
    {
      proxy_->soap_stream_fault(report);
      error = proxy_->soap->error;
      status = proxy_->soap->status;
      errnum = proxy_->soap->errnum;
    }
  const std::string text = report.str();
  if (fault_message != NULL)
    *fault_message = text;

  ACE_ERROR((LM_ERROR,
             ACE_TEXT("EWS '%s' failed:\nusername = %s, impersonation = %s, endpoint = %s, error=%d, status=%d, ")
               ACE_TEXT("errnum=%d:\n%s\n"),
             operation, username_.c_str(), impersonated_mailbox_.c_str(), ews_endpoint::masked(soap_endpoint_).c_str(),
             error, status, errnum, text.c_str()));
  return false;
}

bool EWS_Client::request_with_retry(const char* operation, const std::function<int()>& attempt)
{
  int rc = -1;
  Exponential_Backoff_Iterator i(1, static_cast<unsigned int>(EWS_Params::retry_times()),
                                 std::numeric_limits<unsigned int>::max(), false);
  const Exponential_Backoff_Iterator end;
  while (i != end)
    {
      rc = attempt();
      if (rc == SOAP_OK)
        break;

      std::string fault;
      dump_proxy_fault(operation, &fault);

      // Wait test: the delays so far and the next one stay strictly within the budget, all in
      // unsigned 32-bit arithmetic.
      const unsigned int waited = i.cumulation() + *i;
      const bool in_budget = waited < static_cast<unsigned int>(EWS_Params::retry_timeout());

      // Cause test: the connection dropped, the server is unavailable, or it says it is busy.  A
      // busy Exchange server sends a SOAP fault with status 500, which the runtime reports as
      // SOAP_FAULT; a 500 without a SOAP body comes back as 500 itself.
      const struct soap* soap = proxy_->soap;
      const bool busy = fault.find("ErrorServerBusy") != std::string::npos;
      const bool transient = soap->error == SOAP_EOF || rc == 503 || (rc == 500 && busy) ||
                             (rc == SOAP_FAULT && soap->status == 500 && busy);

      if (!(in_budget && transient))
        break;

      ACE_DEBUG((LM_WARNING, ACE_TEXT("Failed to request EWS to '%s', retry at %u seconds.\n"), operation, *i));
      ews_clock::sleep(*i);
      set_headers();
      ++i;
    }

  if (rc != SOAP_OK)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to request EWS to '%s' after retrying %d times.\n"), operation,
                 EWS_Params::retry_times()));
      return false;
    }
  return true;
}

bool EWS_Client::check_response_messages(const char* operation, const ewsmsg__ArrayOfResponseMessagesType* messages,
                                         ewsmsg__ResponseCodeType ignored_error) const
{
  if (messages == NULL)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' returns empty ResponseMessages.\n"), operation));
      return false;
    }
  for (const __ewsmsg__union_ArrayOfResponseMessagesType& message : messages->__union_ArrayOfResponseMessagesType)
    {
      if (!check_response_message(operation, response_message(message), ignored_error))
        return false;
    }
  return true;
}

bool EWS_Client::check_response_message(const char* operation, const ewsmsg__ResponseMessageType* message,
                                        ewsmsg__ResponseCodeType ignored_error) const
{
  if (message == NULL)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' returns empty ResponseMessage.\n"), operation));
      return false;
    }

  const __ewsmsg__ResponseMessageType_sequence* sequence = message->__ResponseMessageType_sequence;
  const ewsmsg__ResponseCodeType* code = sequence != NULL ? sequence->ResponseCode : NULL;
  const char* text =
    sequence != NULL && sequence->MessageText != NULL ? sequence->MessageText->c_str() : "NO_MESSAGE_TEXT";

  if (message->ResponseClass == ewstype__ResponseClassType__Success)
    {
      if (code == NULL || *code == ewsmsg__ResponseCodeType__NoError || *code == ignored_error)
        return true;
      ACE_ERROR((LM_ERROR,
                 ACE_TEXT("EWS '%s' failed: ResponseCode = %d, %s\nusername = %s, impersonation = %s, endpoint = %s\n"),
                 operation, static_cast<int>(*code), text, username_.c_str(), impersonated_mailbox_.c_str(),
                 ews_endpoint::masked(soap_endpoint_).c_str()));
      return false;
    }

  if (sequence == NULL)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' failed: ResponseClass = %d\n"), operation,
                 static_cast<int>(message->ResponseClass)));
      return false;
    }
  if (code != NULL && *code == ignored_error)
    return true;
  ACE_ERROR((LM_ERROR,
             ACE_TEXT("EWS '%s' failed: ResponseClass = %d, ResponseCode = %d, %s\nusername = %s, impersonation = %s, ")
               ACE_TEXT("endpoint = %s\n"),
             operation, static_cast<int>(message->ResponseClass), code != NULL ? static_cast<int>(*code) : -1, text,
             username_.c_str(), impersonated_mailbox_.c_str(), ews_endpoint::masked(soap_endpoint_).c_str()));
  return false;
}

bool EWS_Client::send_request(const char* operation, const std::function<int()>& attempt,
                              const std::function<const ewsmsg__ArrayOfResponseMessagesType*()>& messages,
                              ewsmsg__ResponseCodeType ignored_error, int expected_choice)
{
  if (!request_with_retry(operation, attempt))
    return false;

  const ewsmsg__ArrayOfResponseMessagesType* reply = messages();
  if (!check_response_messages(operation, reply, ignored_error))
    return false;

  // The operation reads every message as its own kind: make sure that it is one.
  for (const __ewsmsg__union_ArrayOfResponseMessagesType& message : reply->__union_ArrayOfResponseMessagesType)
    {
      if (message.__union_ArrayOfResponseMessagesType != expected_choice)
        {
          ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' returns unexpected ResponseMessage kind %d, expect %d.\n"), operation,
                     message.__union_ArrayOfResponseMessagesType, expected_choice));
          return false;
        }
    }
  return true;
}

__ewstype__union_NonEmptyArrayOfBaseFolderIdsType*
EWS_Client::alloc_folder_id(ewstype__DistinguishedFolderIdNameType parent_id)
{
  if (!proxy_)
    {
      ACE_ERROR((LM_EMERGENCY, EWS_NO_PROXY_LINE));
      return NULL;
    }
  ewstype__DistinguishedFolderIdType* folder = NULL;
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id =
    new_folder_id(proxy_->soap, soap_new_ewstype__DistinguishedFolderIdType, folder);
  if (id == NULL)
    {
      dump_proxy_fault("alloc_folder_id", NULL);
      return NULL;
    }
  folder->Id = parent_id;
  id->__union_NonEmptyArrayOfBaseFolderIdsType =
    SOAP_UNION__ewstype__union_NonEmptyArrayOfBaseFolderIdsType_DistinguishedFolderId;
  id->union_NonEmptyArrayOfBaseFolderIdsType.DistinguishedFolderId = folder;
  return id;
}

__ewstype__union_NonEmptyArrayOfBaseFolderIdsType* EWS_Client::alloc_folder_id(const std::string& parent_id)
{
  if (!proxy_)
    {
      ACE_ERROR((LM_EMERGENCY, EWS_NO_PROXY_LINE));
      return NULL;
    }
  ewstype__FolderIdType* folder = NULL;
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id =
    new_folder_id(proxy_->soap, soap_new_ewstype__FolderIdType, folder);
  if (id == NULL)
    {
      dump_proxy_fault("alloc_folder_id", NULL);
      return NULL;
    }
  folder->Id = parent_id;
  id->__union_NonEmptyArrayOfBaseFolderIdsType = SOAP_UNION__ewstype__union_NonEmptyArrayOfBaseFolderIdsType_FolderId;
  id->union_NonEmptyArrayOfBaseFolderIdsType.FolderId = folder;
  return id;
}

bool EWS_Client::list_folders(ewstype__DistinguishedFolderIdNameType parent_id, EWS_Folders& subfolders,
                              bool exclude_hidden_folders)
{
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id = alloc_folder_id(parent_id);
  if (id == NULL)
    return false;
  return list_folders_i(*id, subfolders, exclude_hidden_folders);
}

bool EWS_Client::list_folders(const std::string& parent_id, EWS_Folders& subfolders, bool exclude_hidden_folders)
{
  if (parent_id.empty())
    return list_folders(DEFAULT_ROOT_FOLDER_ID, subfolders, exclude_hidden_folders);
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* id = alloc_folder_id(parent_id);
  if (id == NULL)
    return false;
  return list_folders_i(*id, subfolders, exclude_hidden_folders);
}

bool EWS_Client::list_folders_i(const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType& parent_id,
                                EWS_Folders& subfolders, bool exclude_hidden_folders)
{
  ACE_DEBUG((LM_TRACE, ACE_TEXT("Listing folders of mailbox '%s'.\n"), mailbox().c_str()));
  if (!proxy_)
    {
      ACE_ERROR((LM_EMERGENCY, EWS_NO_PROXY_LINE));
      return false;
    }
  set_headers();

  ewstype__FolderResponseShapeType shape;
  shape.BaseShape = ewstype__DefaultShapeNamesType__Default;

  ewstype__NonEmptyArrayOfBaseFolderIdsType parents;
  parents.__union_NonEmptyArrayOfBaseFolderIdsType.push_back(parent_id);

  ewsmsg__FindFolderType request;
  request.Traversal = ewstype__FolderQueryTraversalType__Shallow;
  request.FolderShape = &shape;
  request.ParentFolderIds = &parents;

  // Hidden folders: keep only those whose hidden attribute equals false.
  std::string tag(HIDDEN_FOLDER_PROPERTY_TAG);
  ewstype__PathToExtendedFieldType path;
  ewstype__ConstantValueType constant;
  ewstype__FieldURIOrConstantType operand;
  ewstype__IsEqualToType is_equal_to;
  ewstype__RestrictionType restriction;
  if (exclude_hidden_folders)
    {
      path.PropertyTag = &tag;
      path.PropertyType = ewstype__MapiPropertyTypeType__Boolean;
      __ewstype__union_TwoOperandExpressionType field;
      field.__union_TwoOperandExpressionType = SOAP_UNION__ewstype__union_TwoOperandExpressionType_ExtendedFieldURI;
      field.union_TwoOperandExpressionType.ExtendedFieldURI = &path;
      is_equal_to.__union_TwoOperandExpressionType.push_back(field);

      constant.Value = "false";
      operand.__union_FieldURIOrConstantType = SOAP_UNION__ewstype__union_FieldURIOrConstantType_Constant;
      operand.union_FieldURIOrConstantType.Constant = &constant;
      is_equal_to.FieldURIOrConstant = &operand;

      __ewstype__union_RestrictionType expression;
      expression.__union_RestrictionType = SOAP_UNION__ewstype__union_RestrictionType_IsEqualTo;
      expression.union_RestrictionType.IsEqualTo = &is_equal_to;
      restriction.__union_RestrictionType.push_back(expression);
      request.Restriction = &restriction;
    }

  __ewsmsg__FindFolderResponse response;
  if (!send_request(
        "FindFolder", [&]() { return proxy_->FindFolder(&request, response); },
        [&]() -> const ewsmsg__ArrayOfResponseMessagesType* {
          return response.ewsmsg__FindFolderResponse != NULL ? response.ewsmsg__FindFolderResponse->ResponseMessages
                                                             : NULL;
        },
        ewsmsg__ResponseCodeType__NoError,
        SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindFolderResponseMessage))
    return false;

  for (const __ewsmsg__union_ArrayOfResponseMessagesType& entry :
       response.ewsmsg__FindFolderResponse->ResponseMessages->__union_ArrayOfResponseMessagesType)
    {
      const ewsmsg__FindFolderResponseMessageType* message =
        entry.union_ArrayOfResponseMessagesType.FindFolderResponseMessage;
      if (message->RootFolder == NULL || message->RootFolder->Folders == NULL)
        {
          ACE_DEBUG((LM_INFO, ACE_TEXT("EWS '%s' response RootFolder/Folders missed.\n"), "FindFolder"));
          continue;
        }
      const std::vector<__ewstype__union_ArrayOfFoldersType>& folders =
        message->RootFolder->Folders->__union_ArrayOfFoldersType;
      subfolders.reserve(subfolders.size() + folders.size());
      for (const __ewstype__union_ArrayOfFoldersType& folder : folders)
        {
          subfolders.push_back(EWS_Folder(folder.__union_ArrayOfFoldersType, chosen_folder(folder)));
          if (subfolders.back().id.empty())
            {
              ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response FolderId missing.\n"), "FindFolder"));
              return false;
            }
        }
    }
  return true;
}

bool EWS_Client::create_folder(ewstype__DistinguishedFolderIdNameType parent_id, EWS_Folder_Creation_Request& subfolder)
{
  ewstype__DistinguishedFolderIdType folder_id;
  folder_id.Id = parent_id;
  ewstype__TargetFolderIdType target;
  target.__union_TargetFolderIdType = SOAP_UNION__ewstype__union_TargetFolderIdType_DistinguishedFolderId;
  target.union_TargetFolderIdType.DistinguishedFolderId = &folder_id;

  if (!create_folder_i(&target, subfolder))
    return false;
  return check_if_folder_exists(this, parent_id, subfolder);
}

bool EWS_Client::create_folder(const std::string& parent_id, EWS_Folder_Creation_Request& subfolder,
                               ewstype__DistinguishedFolderIdNameType default_parent_id)
{
  if (parent_id.empty())
    return create_folder(default_parent_id, subfolder);

  ewstype__FolderIdType folder_id;
  folder_id.Id = parent_id;
  ewstype__TargetFolderIdType target;
  target.__union_TargetFolderIdType = SOAP_UNION__ewstype__union_TargetFolderIdType_FolderId;
  target.union_TargetFolderIdType.FolderId = &folder_id;

  if (!create_folder_i(&target, subfolder))
    return false;
  return check_if_folder_exists(this, parent_id, subfolder);
}

bool EWS_Client::create_folder_i(ewstype__TargetFolderIdType* parent_id, EWS_Folder_Creation_Request& subfolder)
{
  ACE_DEBUG((LM_TRACE, ACE_TEXT("Creating folder for mailbox '%s'.\n"), mailbox().c_str()));
  if (!proxy_)
    {
      ACE_ERROR((LM_EMERGENCY, EWS_NO_PROXY_LINE));
      return false;
    }
  set_headers();

  ewstype__NonEmptyArrayOfFoldersType folders;
  folders.__union_NonEmptyArrayOfFoldersType.resize(1);
  __ewstype__union_NonEmptyArrayOfFoldersType& element = folders.__union_NonEmptyArrayOfFoldersType.front();
  _ewstype__union_NonEmptyArrayOfFoldersType& chosen = element.union_NonEmptyArrayOfFoldersType;

  struct soap* soap = proxy_->soap;
  ewstype__BaseFolderType* folder = NULL;
  switch (subfolder.type)
    {
    case EWS_FOLDER_TYPE_FOLDER:
      folder = chosen.Folder = soap_new_ewstype__FolderType(soap);
      break;
    case EWS_FOLDER_TYPE_CALENDAR:
      folder = chosen.CalendarFolder = soap_new_ewstype__CalendarFolderType(soap);
      break;
    case EWS_FOLDER_TYPE_CONTACTS:
      folder = chosen.ContactsFolder = soap_new_ewstype__ContactsFolderType(soap);
      break;
    case EWS_FOLDER_TYPE_SEARCH:
      folder = chosen.SearchFolder = soap_new_ewstype__SearchFolderType(soap);
      break;
    case EWS_FOLDER_TYPE_TASKS:
      folder = chosen.TasksFolder = soap_new_ewstype__TasksFolderType(soap);
      break;
    default:
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' failed, unsupported folder type %d\n"), "CreateFolder",
                 static_cast<int>(subfolder.type)));
      return false;
    }
  std::string* display_name = folder != NULL ? soap_new_std__string(soap) : NULL;
  if (display_name == NULL)
    return dump_proxy_fault("alloc FolderType", NULL);
  *display_name = subfolder.display_name;
  folder->DisplayName = display_name;
  element.__union_NonEmptyArrayOfFoldersType = static_cast<int>(subfolder.type);

  ewsmsg__CreateFolderType request;
  request.ParentFolderId = parent_id;
  request.Folders = &folders;

  __ewsmsg__CreateFolderResponse response;
  if (!send_request(
        "CreateFolder", [&]() { return proxy_->CreateFolder(&request, response); },
        [&]() -> const ewsmsg__ArrayOfResponseMessagesType* {
          return response.ewsmsg__CreateFolderResponse != NULL ? response.ewsmsg__CreateFolderResponse->ResponseMessages
                                                               : NULL;
        },
        ewsmsg__ResponseCodeType__ErrorFolderExists,
        SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_CreateFolderResponseMessage))
    return false;

  const std::vector<__ewsmsg__union_ArrayOfResponseMessagesType>& messages =
    response.ewsmsg__CreateFolderResponse->ResponseMessages->__union_ArrayOfResponseMessagesType;
  if (messages.size() != 1)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' invalid response ResponseMessages.\n"), "CreateFolder"));
      return false;
    }
  const ewsmsg__FolderInfoResponseMessageType* message =
    messages.front().union_ArrayOfResponseMessagesType.CreateFolderResponseMessage;
  if (message->Folders == NULL)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("EWS '%s' response Folders missed\n"), "CreateFolder"));
      return false;
    }

  subfolder.id.clear();
  const std::vector<__ewstype__union_ArrayOfFoldersType>& created = message->Folders->__union_ArrayOfFoldersType;
  if (!created.empty())
    {
      const int kind = created.front().__union_ArrayOfFoldersType;
      ewstype__BaseFolderType* first = const_cast<ewstype__BaseFolderType*>(chosen_folder(created.front()));
      if (kind >= 1 && kind <= 5 && first != NULL && first->FolderId != NULL)
        subfolder.id.swap(first->FolderId->Id);
    }
  return true;
}
