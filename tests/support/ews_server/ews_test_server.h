#ifndef TESTS_SUPPORT_EWS_SERVER_EWS_TEST_SERVER_H
#define TESTS_SUPPORT_EWS_SERVER_EWS_TEST_SERVER_H

// An EWS server for tests: the generated ExchangeServiceBindingService answering real EWS SOAP
// from an in-memory mailbox, on 127.0.0.1 with an ephemeral port, over plain HTTP or HTTPS with
// the test certificates, in a thread of the test process.
//
//   test_support::Ews_Test_Server server;                       // plain HTTP
//   std::string inbox = server.distinguished_folder_id("inbox");
//   server.add_item(inbox, test_support::Ews_Test_Item::message("hello", "bytes"));
//   server.script(test_support::Ews_Reply::http_503());         // the next request gets 503
//   ... point a client at server.endpoint() ...
//   EXPECT_EQ(server.requests().at(0).operation, "FindItem");
//
// One thread accepts connections and each accepted connection is served in a thread of its own
// (keep-alive included), so a client that gives up on a delayed reply can retry at once.  A
// connection that fails (TLS handshake refused, unreadable request, peer gone) ends alone; the
// server keeps accepting.  Every method is thread-safe.  The destructor stops accepting, cuts
// short any scripted delay, closes the open connections and joins every thread.
//
// Normal replies come from the generated serializers with a ServerVersionInfo SOAP header, as
// Exchange sends them.  Scripted failures are written as raw HTTP and close the connection.
// Success messages carry ResponseCode NoError; error messages carry ResponseClass Error, a
// ResponseCode and a MessageText: ErrorFolderNotFound (unknown parent of FindFolder / FindItem),
// ErrorItemNotFound (ExportItems), ErrorParentFolderNotFound (UploadItems, CreateFolder),
// ErrorFolderExists (CreateFolder: a child of the same name, compared without regard to case and
// hidden folders included, as Exchange does; the message then holds an empty Folders element).
//
// Constructing a server makes the process ignore SIGPIPE, so that a peer that went away never
// kills the test program.

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support
{
// The text escaped for an XML attribute value or element content.
std::string xml_escape(const std::string& text);

// Namespaces of the EWS messages and types, as they appear on the wire.
extern const char* const EWS_MESSAGES_NS;  // "http://schemas.microsoft.com/exchange/services/2006/messages"
extern const char* const EWS_TYPES_NS;     // "http://schemas.microsoft.com/exchange/services/2006/types"

// The certificate that an HTTPS server presents (see test_support::test_certs()).
enum class Ews_Server_Cert
{
  GOOD,        // localhost / 127.0.0.1, signed by the test CA
  WRONG_HOST,  // signed by the test CA, but only for "wrong-host.invalid"
  UNTRUSTED    // localhost / 127.0.0.1, signed by a CA that nobody trusts
};

struct Ews_Server_Options
{
  bool https = false;
  Ews_Server_Cert cert = Ews_Server_Cert::GOOD;  // HTTPS only
};

// One folder of the mailbox.  `type` is the choice number of ArrayOfFoldersType: 1 Folder,
// 2 CalendarFolder, 3 ContactsFolder, 4 SearchFolder, 5 TasksFolder.
struct Ews_Test_Folder
{
  std::string id;
  std::string change_key;
  std::string parent_id;  // empty for the mailbox root
  std::string display_name;
  int type = 1;
  bool hidden = false;        // the PR_ATTR_HIDDEN (tag 0x10F4) property
  std::string distinguished;  // the distinguished name ("msgfolderroot", "inbox", ...) or empty
};

// One item of the mailbox.  `type` is the choice number of ArrayOfRealItemsType: 1 Item,
// 2 Message, 3 CalendarItem, 4 Contact, 5 DistributionList, 6 MeetingMessage, 7 MeetingRequest,
// 8 MeetingResponse, 9 MeetingCancellation, 10 Task, 11 PostItem.
struct Ews_Test_Item
{
  std::string id;          // assigned by add_item when empty
  std::string change_key;  // assigned by add_item when empty
  std::string folder_id;   // set by add_item
  int type = 2;
  std::string subject;             // sent when not empty
  std::string display_name;        // sent for Contact and DistributionList when not empty
  std::optional<time_t> created;   // DateTimeCreated
  std::optional<time_t> received;  // DateTimeReceived
  std::optional<time_t> modified;  // LastModifiedTime
  std::string data;                // the opaque bytes that ExportItems returns and UploadItems stores

  // A Message with a subject and bytes; the other members at their defaults.
  static Ews_Test_Item message(const std::string& subject, const std::string& data,
                               std::optional<time_t> created = std::nullopt);
};

// The reply the server gives one request, in place of the answer from the mailbox.
struct Ews_Reply
{
  enum class Kind
  {
    NORMAL,          // answer from the mailbox (after `delay_ms`, if any)
    HTTP_503,        // 503 Service Unavailable, empty body
    SERVER_BUSY,     // 500 with the SOAP fault of a busy Exchange server (ErrorServerBusy)
    INTERNAL_ERROR,  // 500 with the SOAP fault ErrorInternalServerError
    NON_SOAP_500,    // 500 with an HTML body
    HTTP_401,        // 401 Unauthorized with a Basic challenge
    DROP,            // the connection closed before any byte of the reply
    TRUNCATED,       // a 200 reply that announces its whole body but stops inside the
                     // SOAP Body, then closed
    RAW              // `status` and `body` of the test's choosing
  };

  Kind kind = Kind::NORMAL;
  int delay_ms = 0;                                      // wait before answering, whatever the kind
  int status = 200;                                      // RAW only
  std::string body;                                      // RAW only
  std::string content_type = "text/xml; charset=utf-8";  // RAW only
  int back_off_ms = 30000;                               // SERVER_BUSY only: BackOffMilliseconds

  static Ews_Reply of_kind(Kind kind)
  {
    Ews_Reply r;
    r.kind = kind;
    return r;
  }
  static Ews_Reply normal() { return Ews_Reply(); }
  static Ews_Reply delay(int ms);
  static Ews_Reply http_503() { return of_kind(Kind::HTTP_503); }
  static Ews_Reply server_busy(int back_off_ms = 30000);
  static Ews_Reply internal_error() { return of_kind(Kind::INTERNAL_ERROR); }
  static Ews_Reply non_soap_500() { return of_kind(Kind::NON_SOAP_500); }
  static Ews_Reply http_401() { return of_kind(Kind::HTTP_401); }
  static Ews_Reply drop() { return of_kind(Kind::DROP); }
  static Ews_Reply truncated() { return of_kind(Kind::TRUNCATED); }
  static Ews_Reply raw(int status, const std::string& body,
                       const std::string& content_type = "text/xml; charset=utf-8");
  // Any reply, answered after a wait.
  Ews_Reply after(int ms) const;
};

// The bodies of the scripted faults, for tests that compare against them.
std::string ews_server_busy_fault(int back_off_ms);
std::string ews_internal_error_fault();

// A SOAP 1.1 envelope around `body_xml` (and `header_xml` when not empty) that declares the
// prefixes "m" (messages), "t" (types) and "s" (envelope) used by the helpers below.
std::string ews_soap_envelope(const std::string& body_xml, const std::string& header_xml = "");

// A complete reply of an operation: the envelope around
// <m:{operation}Response><m:ResponseMessages>{messages_xml}</m:ResponseMessages></m:...Response>.
// With `with_messages` false the ResponseMessages element is left out.
std::string ews_response(const std::string& operation, const std::string& messages_xml, bool with_messages = true);

// One response message <m:{element}ResponseClass="{response_class}">, e.g.
// ews_response_message("FindFolderResponseMessage", "Error", "ErrorFolderNotFound", "not found").
// An empty `code` leaves out ResponseCode, an empty `text` MessageText; `inner_xml` follows them.
std::string ews_response_message(const std::string& element, const std::string& response_class,
                                 const std::string& code = "", const std::string& text = "",
                                 const std::string& inner_xml = "");

// What the server saw of one request.
struct Ews_Recorded_Request
{
  std::string operation;      // "FindFolder", "FindItem", ...; empty when none was recognised
  std::string soap_action;    // the SOAPAction header, without quotes
  std::string method;         // "POST"
  std::string path;           // the request target, e.g. "/EWS/Exchange.asmx"
  std::string authorization;  // the Authorization header as received, or empty
  bool has_basic = false;     // basic credentials, decoded
  std::string basic_user;
  std::string basic_password;
  bool has_bearer = false;  // a bearer token
  std::string bearer_token;
  std::string body;  // the raw XML body as received (after any chunked decoding)
  // Read from the SOAP header of the request:
  std::string server_version;  // RequestServerVersion's Version ("Exchange2010_SP1"), or empty
  bool has_impersonation = false;
  std::string impersonation_kind;  // the ConnectingSID choice: "PrincipalName", "SID",
                                   // "PrimarySmtpAddress" or "SmtpAddress"
  std::string impersonated;        // its value
  int status = 0;                  // the HTTP status answered; 0 when the connection was dropped
  size_t connection = 0;           // 1-based number of the connection that carried the request
};

struct Ews_Test_Server_Impl;

class Ews_Test_Server
{
public:
  explicit Ews_Test_Server(const Ews_Server_Options& options = Ews_Server_Options());
  ~Ews_Test_Server();
  Ews_Test_Server(const Ews_Test_Server&) = delete;
  Ews_Test_Server& operator=(const Ews_Test_Server&) = delete;

  // "http://127.0.0.1:<port>/EWS/Exchange.asmx" (https:// for an HTTPS server).
  std::string endpoint() const;
  // The same on "localhost", where the certificate's host name matters.
  std::string endpoint_localhost() const;
  int port() const;

  // ---- authentication ----------------------------------------------------------------------
  // Answer 401 to every request without these basic credentials (or this bearer token).  Both
  // may be set; then either passes.  Empty arguments lift the requirement.
  void require_basic(const std::string& user, const std::string& password);
  void require_bearer(const std::string& token);

  // ---- the mailbox -------------------------------------------------------------------------
  // How the operations read it:
  // - FindFolder: the children of each parent (Deep traversal: all descendants); with the
  //   restriction IsEqualTo(ExtendedFieldURI PropertyTag "4340" Boolean, Constant "false") hidden
  //   folders (and what lies below them) are left out; any other restriction is ignored.
  // - FindItem: newest creation time first (no creation time counts as 0; ties: the later added
  //   first); IndexedPageItemView Offset / MaxEntriesReturned from BasePoint Beginning or End,
  //   capped by the page limit; no view: every item.  A negative Offset answers
  //   ErrorInvalidIndexedPagingParameters, a MaxEntriesReturned below 1 ErrorInvalidPagingMaxRows.
  // - ExportItems: one message per id, in request order.
  // - UploadItems: CreateNew makes a new item of kind Item (1) created at the server's clock;
  //   Update / UpdateOrCreate with an ItemId replace that item's bytes.
  // - CreateFolder: one message per requested folder.
  // The mailbox starts with the root "msgfolderroot" (display name "Top of Information Store")
  // and under it, visible, "inbox" (Inbox), "sentitems" (Sent Items), "deleteditems"
  // (Deleted Items), "drafts" (Drafts), "calendar" (Calendar, type 2), "contacts" (Contacts,
  // type 3) and "tasks" (Tasks, type 5).
  std::string root_id() const;
  // The folder id of a distinguished folder name; empty when there is none.
  std::string distinguished_folder_id(const std::string& name) const;

  // Adds a folder and returns its new id; an unknown parent records a test failure and returns "".
  std::string add_folder(const std::string& parent_id, const std::string& display_name, int type = 1,
                         bool hidden = false);
  // Adds an item to a folder (its id and change key assigned when empty) and returns its id.
  std::string add_item(const std::string& folder_id, Ews_Test_Item item);
  // Adds `count` Messages "Item 1".."Item count" with creation times base_time+1..base_time+count
  // and bytes "data of item N"; returns their ids in creation order (oldest first).
  std::vector<std::string> add_messages(const std::string& folder_id, int count, time_t base_time = 1600000000);
  // Removes every folder and item, back to the initial tree (fresh ids).
  void reset_mailbox();

  std::vector<Ews_Test_Folder> folders() const;  // all, in creation order
  std::vector<Ews_Test_Folder> child_folders(const std::string& parent_id) const;
  std::optional<Ews_Test_Folder> folder(const std::string& id) const;
  // The items of a folder in the order FindItem gives them: newest creation time first.
  std::vector<Ews_Test_Item> items(const std::string& folder_id) const;
  std::optional<Ews_Test_Item> item(const std::string& id) const;
  // The bytes of an item; "" when there is no such item.
  std::string item_data(const std::string& id) const;
  size_t item_count() const;

  // Caps the number of items one FindItem reply holds (0: no cap, the default), so a test can
  // make the server return pages shorter than asked for.
  void set_find_item_page_limit(int limit);

  // ---- scripting ---------------------------------------------------------------------------
  // Queues a reply: each incoming request takes the next queued reply; an empty queue answers
  // with the every-request reply (NORMAL unless set).
  void script(const Ews_Reply& reply);
  void script(const std::vector<Ews_Reply>& replies);
  void script_every(const Ews_Reply& reply);
  // Empties the queue and returns the every-request reply to NORMAL.
  void clear_script();
  size_t scripted_left() const;

  // ---- what the server saw -----------------------------------------------------------------
  std::vector<Ews_Recorded_Request> requests() const;
  size_t request_count() const;
  // The requests of one operation, in order.
  std::vector<Ews_Recorded_Request> requests_of(const std::string& operation) const;
  void clear_requests();
  // Number of connections accepted (TLS handshakes that failed included).
  size_t connection_count() const;

private:
  std::unique_ptr<Ews_Test_Server_Impl> impl_;
};
}

#endif
