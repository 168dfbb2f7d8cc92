/*
 * Wraps the generated gSOAP binding so tests can send FindFolder, FindItem, ExportItems,
 * UploadItems and CreateFolder requests with a few arguments and then read the generated reply
 * structures. Each request object is allocated with soap_new_* in the proxy's own soap context and
 * is managed by that context. The user, password, token and impersonation header are copied into
 * members, because the context holds only pointers to them. Ews_Parent selects either a
 * distinguished folder or a folder id, and folder_id() and create_folder() turn it into the
 * matching union choice. A caller sets credentials and the header first, then sends requests, and
 * uses fault() to describe the last error.
 */
#ifndef TESTS_EWS_SERVER_EWS_CLIENT_PROXY_H
#define TESTS_EWS_SERVER_EWS_CLIENT_PROXY_H

// A thin driver of the generated client proxy for the test server's own tests: it builds the five
// requests as an EWS client would and hands back the generated reply objects.

#include <sstream>
#include <string>
#include <vector>

#include "soapExchangeServiceBindingProxy.h"

namespace test_support
{
// A parent folder: a distinguished name or a folder id.
struct Ews_Parent
{
  // The default is the mailbox root by distinguished name, which is what Ews_Parent() sends.
  bool distinguished = true;
  ewstype__DistinguishedFolderIdNameType name = ewstype__DistinguishedFolderIdNameType__msgfolderroot;
  std::string id;

  static Ews_Parent named(ewstype__DistinguishedFolderIdNameType n)
  {
    Ews_Parent p;
    p.name = n;
    return p;
  }
  // name keeps its default, which is ignored because distinguished is false.
  static Ews_Parent by_id(const std::string& id)
  {
    Ews_Parent p;
    p.distinguished = false;
    p.id = id;
    return p;
  }
};

class Ews_Client_Proxy
{
public:
  // endpoint_ is declared before proxy_, so it is constructed first and its c_str() is valid when
  // passed to the proxy. The proxy keeps that pointer, so the two members must stay in this order.
  explicit Ews_Client_Proxy(const std::string& endpoint, soap_mode mode = SOAP_C_UTFSTRING)
    : endpoint_(endpoint), proxy_(endpoint_.c_str(), mode)
  {
    // Five-second limits keep a stalled server from hanging a test. Tests that need another value
    // change ctx()->recv_timeout after construction.
    proxy_.soap->connect_timeout = 5;
    proxy_.soap->send_timeout = 5;
    proxy_.soap->recv_timeout = 5;
    // Only https endpoints get a client TLS context, with default verification. Its return code is
    // kept and exposed through tls_rc() rather than checked here.
    if (endpoint_.compare(0, 8, "https://") == 0)
      tls_rc_ = soap_ssl_client_context(proxy_.soap, SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  struct soap* ctx() { return proxy_.soap; }
  ExchangeServiceBindingProxy& proxy() { return proxy_; }
  int tls_rc() const { return tls_rc_; }

  // The strings are stored in members because the context keeps only their c_str() pointers. A
  // second call replaces the strings and points the context at the new ones.
  void basic(const std::string& user, const std::string& password)
  {
    user_ = user;
    password_ = password;
    proxy_.soap->userid = user_.c_str();
    proxy_.soap->passwd = password_.c_str();
  }

  void bearer(const std::string& token)
  {
    token_ = token;
    proxy_.soap->bearer = token_.c_str();
  }

  // The SOAP header an EWS client sends: RequestServerVersion and, when `mailbox` is not empty,
  // ExchangeImpersonation by PrimarySmtpAddress.
  void header(const std::string& mailbox)
  {
    // mailbox_ is copied first because sid_ points at it. The version, SID and impersonation
    // objects are members for the same reason: soap_header stores their addresses, so they must
    // outlive every later call.
    mailbox_ = mailbox;
    version_.Version = ewstype__ExchangeVersionType__Exchange2010_USCORESP1;
    sid_.__union_ConnectingSIDType = SOAP_UNION__ewstype__union_ConnectingSIDType_PrimarySmtpAddress;
    sid_.union_ConnectingSIDType.PrimarySmtpAddress = &mailbox_;
    impersonation_.ConnectingSID = &sid_;
    // With an empty mailbox only RequestServerVersion goes out and the impersonation slot stays
    // null.
    proxy_.soap_header(nullptr, mailbox_.empty() ? nullptr : &impersonation_, nullptr, &version_, nullptr, nullptr);
  }

  // Returns the choice by value. The id object it points to lives in the context, so the copy
  // pushed into a request stays valid as long as the context.
  __ewstype__union_NonEmptyArrayOfBaseFolderIdsType folder_id(const Ews_Parent& p)
  {
    __ewstype__union_NonEmptyArrayOfBaseFolderIdsType c;
    if (p.distinguished)
      {
        c.__union_NonEmptyArrayOfBaseFolderIdsType =
          SOAP_UNION__ewstype__union_NonEmptyArrayOfBaseFolderIdsType_DistinguishedFolderId;
        c.union_NonEmptyArrayOfBaseFolderIdsType.DistinguishedFolderId =
          soap_new_ewstype__DistinguishedFolderIdType(ctx());
        c.union_NonEmptyArrayOfBaseFolderIdsType.DistinguishedFolderId->Id = p.name;
      }
    else
      {
        c.__union_NonEmptyArrayOfBaseFolderIdsType =
          SOAP_UNION__ewstype__union_NonEmptyArrayOfBaseFolderIdsType_FolderId;
        c.union_NonEmptyArrayOfBaseFolderIdsType.FolderId = soap_new_ewstype__FolderIdType(ctx());
        c.union_NonEmptyArrayOfBaseFolderIdsType.FolderId->Id = p.id;
      }
    return c;
  }

  int find_folder(const Ews_Parent& parent, bool visible_only, __ewsmsg__FindFolderResponse& resp)
  {
    ewsmsg__FindFolderType* req = soap_new_ewsmsg__FindFolderType(ctx());
    req->FolderShape = soap_new_ewstype__FolderResponseShapeType(ctx());
    req->FolderShape->BaseShape = ewstype__DefaultShapeNamesType__Default;
    req->ParentFolderIds = soap_new_ewstype__NonEmptyArrayOfBaseFolderIdsType(ctx());
    req->ParentFolderIds->__union_NonEmptyArrayOfBaseFolderIdsType.push_back(folder_id(parent));
    // Adds an IsEqualTo restriction comparing the extended Boolean property with tag "4340"
    // against the constant "false". The hidden-folder test looks for both strings in the recorded
    // body.
    if (visible_only)
      {
        ewstype__PathToExtendedFieldType* path = soap_new_ewstype__PathToExtendedFieldType(ctx());
        path->PropertyTag = soap_new_std__string(ctx());
        *path->PropertyTag = "4340";
        path->PropertyType = ewstype__MapiPropertyTypeType__Boolean;
        ewstype__IsEqualToType* eq = soap_new_ewstype__IsEqualToType(ctx());
        // lhs is copied into the vector, but its pointer still refers to path, which lives in the
        // context.
        __ewstype__union_TwoOperandExpressionType lhs;
        lhs.__union_TwoOperandExpressionType = SOAP_UNION__ewstype__union_TwoOperandExpressionType_ExtendedFieldURI;
        lhs.union_TwoOperandExpressionType.ExtendedFieldURI = path;
        eq->__union_TwoOperandExpressionType.push_back(lhs);
        eq->FieldURIOrConstant = soap_new_ewstype__FieldURIOrConstantType(ctx());
        eq->FieldURIOrConstant->__union_FieldURIOrConstantType =
          SOAP_UNION__ewstype__union_FieldURIOrConstantType_Constant;
        eq->FieldURIOrConstant->union_FieldURIOrConstantType.Constant = soap_new_ewstype__ConstantValueType(ctx());
        eq->FieldURIOrConstant->union_FieldURIOrConstantType.Constant->Value = "false";
        req->Restriction = soap_new_ewstype__RestrictionType(ctx());
        __ewstype__union_RestrictionType r;
        r.__union_RestrictionType = SOAP_UNION__ewstype__union_RestrictionType_IsEqualTo;
        r.union_RestrictionType.IsEqualTo = eq;
        req->Restriction->__union_RestrictionType.push_back(r);
      }
    return proxy_.FindFolder(req, resp);
  }

  // limit <= 0 leaves MaxEntriesReturned out.
  int find_item(const Ews_Parent& parent, int offset, int limit, __ewsmsg__FindItemResponse& resp,
                bool from_end = false)
  {
    ewsmsg__FindItemType* req = soap_new_ewsmsg__FindItemType(ctx());
    req->ItemShape = soap_new_ewstype__ItemResponseShapeType(ctx());
    req->ItemShape->BaseShape = ewstype__DefaultShapeNamesType__Default;
    ewstype__IndexedPageViewType* view = soap_new_ewstype__IndexedPageViewType(ctx());
    view->Offset = offset;
    // Offset counts from the first item, or from the last one when from_end is set.
    view->BasePoint = from_end ? ewstype__IndexBasePointType__End : ewstype__IndexBasePointType__Beginning;
    // MaxEntriesReturned is a pointer, so leaving it null drops the attribute from the request.
    // soap_malloc ties the int to the context.
    if (limit > 0)
      {
        view->MaxEntriesReturned = static_cast<int*>(soap_malloc(ctx(), sizeof(int)));
        *view->MaxEntriesReturned = limit;
      }
    req->__union_FindItemType = SOAP_UNION__ewsmsg__union_FindItemType_IndexedPageItemView;
    req->union_FindItemType.IndexedPageItemView = view;
    req->ParentFolderIds = soap_new_ewstype__NonEmptyArrayOfBaseFolderIdsType(ctx());
    req->ParentFolderIds->__union_NonEmptyArrayOfBaseFolderIdsType.push_back(folder_id(parent));
    return proxy_.FindItem(req, resp);
  }

  // One ItemId per input id, in input order; an empty list sends an ItemIds element with no
  // children.
  int export_items(const std::vector<std::string>& ids, __ewsmsg__ExportItemsResponse& resp)
  {
    ewsmsg__ExportItemsType* req = soap_new_ewsmsg__ExportItemsType(ctx());
    req->ItemIds = soap_new_ewstype__NonEmptyArrayOfItemIdsType(ctx());
    for (const std::string& id : ids)
      {
        ewstype__ItemIdType* i = soap_new_ewstype__ItemIdType(ctx());
        i->Id = id;
        req->ItemIds->ItemId.push_back(i);
      }
    return proxy_.ExportItems(req, resp);
  }

  int upload_items(const std::string& parent_id, const std::vector<std::string>& streams,
                   __ewsmsg__UploadItemsResponse& resp)
  {
    ewsmsg__UploadItemsType* req = soap_new_ewsmsg__UploadItemsType(ctx());
    req->Items = soap_new_ewstype__NonEmptyArrayOfUploadItemsType(ctx());
    // A single parent id object is shared by all items of the request.
    ewstype__FolderIdType* parent = soap_new_ewstype__FolderIdType(ctx());
    parent->Id = parent_id;
    for (const std::string& s : streams)
      {
        ewstype__UploadItemType* item = soap_new_ewstype__UploadItemType(ctx());
        item->CreateAction = ewstype__CreateActionType__CreateNew;
        item->ParentFolderId = parent;
        // Data points into the caller's strings without copying them, so the streams must stay
        // alive until the call returns.
        item->Data.__ptr = reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()));
        item->Data.__size = static_cast<int>(s.size());
        req->Items->Item.push_back(item);
      }
    return proxy_.UploadItems(req, resp);
  }

  int create_folder(const Ews_Parent& parent, const std::string& name, int type, __ewsmsg__CreateFolderResponse& resp)
  {
    ewsmsg__CreateFolderType* req = soap_new_ewsmsg__CreateFolderType(ctx());
    req->ParentFolderId = soap_new_ewstype__TargetFolderIdType(ctx());
    if (parent.distinguished)
      {
        req->ParentFolderId->__union_TargetFolderIdType =
          SOAP_UNION__ewstype__union_TargetFolderIdType_DistinguishedFolderId;
        req->ParentFolderId->union_TargetFolderIdType.DistinguishedFolderId =
          soap_new_ewstype__DistinguishedFolderIdType(ctx());
        req->ParentFolderId->union_TargetFolderIdType.DistinguishedFolderId->Id = parent.name;
      }
    else
      {
        req->ParentFolderId->__union_TargetFolderIdType = SOAP_UNION__ewstype__union_TargetFolderIdType_FolderId;
        req->ParentFolderId->union_TargetFolderIdType.FolderId = soap_new_ewstype__FolderIdType(ctx());
        req->ParentFolderId->union_TargetFolderIdType.FolderId->Id = parent.id;
      }
    req->Folders = soap_new_ewstype__NonEmptyArrayOfFoldersType(ctx());
    __ewstype__union_NonEmptyArrayOfFoldersType c;
    // The choice number is the type itself, so the type must match the switch below: 1 Folder, 2
    // CalendarFolder, 3 ContactsFolder, 4 SearchFolder, 5 TasksFolder.
    c.__union_NonEmptyArrayOfFoldersType = type;
    ewstype__BaseFolderType* f = nullptr;
    switch (type)
      {
      case 1:
        f = c.union_NonEmptyArrayOfFoldersType.Folder = soap_new_ewstype__FolderType(ctx());
        break;
      case 2:
        f = c.union_NonEmptyArrayOfFoldersType.CalendarFolder = soap_new_ewstype__CalendarFolderType(ctx());
        break;
      case 3:
        f = c.union_NonEmptyArrayOfFoldersType.ContactsFolder = soap_new_ewstype__ContactsFolderType(ctx());
        break;
      case 4:
        f = c.union_NonEmptyArrayOfFoldersType.SearchFolder = soap_new_ewstype__SearchFolderType(ctx());
        break;
      case 5:
        f = c.union_NonEmptyArrayOfFoldersType.TasksFolder = soap_new_ewstype__TasksFolderType(ctx());
        break;
      // Any other type fills no member, so f stays null and no DisplayName is written.
      default:
        break;
      }
    if (f)
      {
        f->DisplayName = soap_new_std__string(ctx());
        *f->DisplayName = name;
      }
    req->Folders->__union_NonEmptyArrayOfFoldersType.push_back(c);
    return proxy_.CreateFolder(req, resp);
  }

  // Renders the last fault or transport error of this context as text, for use in assertion
  // messages.
  std::string fault()
  {
    std::ostringstream out;
    proxy_.soap_stream_fault(out);
    return out.str();
  }

private:
  std::string endpoint_;
  ExchangeServiceBindingProxy proxy_;
  int tls_rc_ = 0;
  std::string user_, password_, token_, mailbox_;
  _ewstype__RequestServerVersion version_;
  ewstype__ConnectingSIDType sid_;
  ewstype__ExchangeImpersonationType impersonation_;
};

// The response messages of a reply element, each with its choice number.
template <class Response>
std::vector<__ewsmsg__union_ArrayOfResponseMessagesType> response_messages(const Response* r)
{
  // An absent reply element or ResponseMessages gives an empty vector. Otherwise the result is a
  // copy of the choices, each carrying its choice number in __union_ArrayOfResponseMessagesType.
  if (!r || !r->ResponseMessages)
    return {};
  return r->ResponseMessages->__union_ArrayOfResponseMessagesType;
}
}

#endif
