/*
 * Runs a loopback HTTP or HTTPS SOAP server that imitates an EWS endpoint for tests, with an
 * in-memory mailbox of folders and items. The test thread fills the mailbox and scripts replies
 * through Ews_Test_Server. An acceptor thread hands each accepted connection to a thread of its
 * own, which runs the generated gSOAP service with hooks that capture the raw bytes and headers.
 * For each request the server takes the next scripted reply, or the standing one. It then either
 * answers from the mailbox under the shared mutex or sends fixed bytes and closes. Every request
 * is stored as an Ews_Recorded_Request for the test to inspect.
 */
#include "tests/support/ews_server/ews_test_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "soapExchangeServiceBindingService.h"
#include "tests/support/common/test_certs.h"

namespace test_support
{
const char* const EWS_MESSAGES_NS = "http://schemas.microsoft.com/exchange/services/2006/messages";
const char* const EWS_TYPES_NS = "http://schemas.microsoft.com/exchange/services/2006/types";

// Escapes &, <, > and the double quote, so the result fits in element text and in double-quoted
// attributes; "a<b" becomes "a&lt;b". Apostrophes pass through unchanged.
std::string xml_escape(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    {
      switch (c)
        {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
        }
    }
  return out;
}

namespace
{
const char* const ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const ERRORS_NS = "http://schemas.microsoft.com/exchange/services/2006/errors";
const char* const EWS_PATH = "/EWS/Exchange.asmx";

// Compares ASCII letters without regard to case. The lengths must match first, so "Basic" never
// equals "Basic ".
bool iequals(const std::string& a, const std::string& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool starts_with_nocase(const std::string& s, const std::string& prefix)
{
  // True for "bearer xyz" with the prefix "Bearer ". A string shorter than the prefix is false
  // without comparing.
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string trim(const std::string& s)
{
  // Strips spaces, tabs, CR and LF from both ends. A string made only of these becomes empty.
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Uses the standard alphabet and stops at the first '='. It skips any other character outside the
// alphabet, such as line breaks. Each character adds 6 bits, and a byte is emitted once 8 are
// held, so four characters (24 bits) give three bytes. Leftover bits at the end are dropped.
std::string base64_decode(const std::string& in)
{
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int buf = 0;
  int bits = 0;
  for (char c : in)
    {
      if (c == '=')
        break;
      size_t v = chars.find(c);
      if (v == std::string::npos)
        continue;
      // buf is never masked. Each byte is taken by shifting right by the remaining bit count and
      // keeping the low 8 bits, so older high bits do not matter.
      buf = (buf << 6) | static_cast<unsigned int>(v);
      bits += 6;
      if (bits >= 8)
        {
          bits -= 8;
          out += static_cast<char>((buf >> bits) & 0xFF);
        }
    }
  return out;
}

// Decodes a chunked HTTP body; returns the input unchanged when it is not well formed.
std::string dechunk(const std::string& in)
{
  std::string out;
  size_t pos = 0;
  for (;;)
    {
      // Each chunk is a hex size line, the data, then CRLF; "5\r\nhello\r\n0\r\n\r\n" decodes to
      // "hello". strtoul stops at the first non-hex character, so a ";name" extension after the
      // size is ignored.
      size_t eol = in.find("\r\n", pos);
      if (eol == std::string::npos)
        return in;
      unsigned long n = std::strtoul(in.substr(pos, eol - pos).c_str(), nullptr, 16);
      pos = eol + 2;
      // A zero-size chunk ends the body, and any trailer headers after it are dropped.
      if (n == 0)
        return out;
      // A chunk claiming more bytes than remain means the body is not well formed, so the raw
      // input is returned.
      if (pos + n > in.size())
        return in;
      out.append(in, pos, n);
      // Skips the chunk data and the CRLF that follows it.
      pos += n + 2;
    }
}

// Codes without a listed phrase get the generic word "Status". The number before it is what
// carries the meaning.
const char* reason_phrase(int status)
{
  switch (status)
    {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
    }
}

// Builds a complete HTTP/1.1 response. extra_headers is inserted verbatim, so each header in it
// must end with CRLF. The Content-Type line is left out when content_type is empty, as for the
// bodiless 401. Connection: close matches the fact that these replies are always followed by
// closing the socket.
std::string http_reply(int status, const std::string& content_type, const std::string& body,
                       const std::string& extra_headers = "")
{
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  r += "Server: Microsoft-IIS/10.0\r\n";
  if (!content_type.empty())
    r += "Content-Type: " + content_type + "\r\n";
  r += extra_headers;
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: close\r\n\r\n";
  r += body;
  return r;
}

// The EWS error code appears twice: as the faultcode with the types-namespace prefix a, and as
// ResponseCode in the detail. The text is escaped in both places. detail_extra is inserted
// unescaped after the Message element.
std::string fault_envelope(const std::string& code, const std::string& text, const std::string& detail_extra)
{
  std::string body = "<s:Fault><faultcode xmlns:a=\"" + std::string(EWS_TYPES_NS) + "\">a:" + code +
                     "</faultcode><faultstring xml:lang=\"en-US\">" + xml_escape(text) +
                     "</faultstring><detail><e:ResponseCode xmlns:e=\"" + ERRORS_NS + "\">" + code +
                     "</e:ResponseCode><e:Message xmlns:e=\"" + ERRORS_NS + "\">" + xml_escape(text) + "</e:Message>" +
                     detail_extra + "</detail></s:Fault>";
  return ews_soap_envelope(body);
}

// ---- soap memory helpers ------------------------------------------------------------------------

template <class T>
T* soap_value(struct soap* s, T v)
{
  // Memory comes from the soap context, so it is released along with the request by soap_end,
  // which free_request_memory runs between requests. Returns null when allocation fails.
  T* p = static_cast<T*>(soap_malloc(s, sizeof(T)));
  if (p)
    *p = v;
  return p;
}

std::string* soap_string(struct soap* s, const std::string& v)
{
  // The string belongs to the soap context, like soap_value's memory, so it lives until that
  // request's memory is freed.
  std::string* p = soap_new_std__string(s);
  if (p)
    *p = v;
  return p;
}

// ResponseCode is always set. MessageText is added only when text is non-null, which is why
// success messages carry no text.
void set_status(struct soap* s, ewsmsg__ResponseMessageType* m, ewstype__ResponseClassType cls,
                ewsmsg__ResponseCodeType code, const char* text)
{
  m->ResponseClass = cls;
  m->__ResponseMessageType_sequence = soap_new___ewsmsg__ResponseMessageType_sequence(s);
  if (text)
    m->__ResponseMessageType_sequence->MessageText = soap_string(s, text);
  m->__ResponseMessageType_sequence->ResponseCode = soap_value(s, code);
}

void set_success(struct soap* s, ewsmsg__ResponseMessageType* m)
{
  set_status(s, m, ewstype__ResponseClassType__Success, ewsmsg__ResponseCodeType__NoError, nullptr);
}

void set_error(struct soap* s, ewsmsg__ResponseMessageType* m, ewsmsg__ResponseCodeType code, const char* text)
{
  set_status(s, m, ewstype__ResponseClassType__Error, code, text);
}

const char* const FOLDER_NOT_FOUND_TEXT = "The specified folder could not be found in the store.";
const char* const PARENT_NOT_FOUND_TEXT = "The parent folder could not be found.";
const char* const ITEM_NOT_FOUND_TEXT = "The specified object was not found in the store.";
const char* const FOLDER_EXISTS_TEXT = "A folder with the specified name already exists.";

// The folder element of a folder choice, allocated as the kind `type` (1..5); null for another
// number.  Works for both folder-array unions, whose members are named alike.
template <class Union>
ewstype__BaseFolderType* new_folder_choice(struct soap* s, int type, Union& u)
{
  switch (type)
    {
    case 1:
      return u.Folder = soap_new_ewstype__FolderType(s);
    case 2:
      return u.CalendarFolder = soap_new_ewstype__CalendarFolderType(s);
    case 3:
      return u.ContactsFolder = soap_new_ewstype__ContactsFolderType(s);
    case 4:
      return u.SearchFolder = soap_new_ewstype__SearchFolderType(s);
    case 5:
      return u.TasksFolder = soap_new_ewstype__TasksFolderType(s);
    default:
      return nullptr;
    }
}

// The reading counterpart of new_folder_choice, with the same numbers 1..5. It returns the member
// the choice number selects, or null for any other number.
template <class Union>
const ewstype__BaseFolderType* folder_of_choice(int type, const Union& u)
{
  switch (type)
    {
    case 1:
      return u.Folder;
    case 2:
      return u.CalendarFolder;
    case 3:
      return u.ContactsFolder;
    case 4:
      return u.SearchFolder;
    case 5:
      return u.TasksFolder;
    default:
      return nullptr;
    }
}

// The numbering matches Ews_Test_Item::type: message() sets 2, which selects Message, and
// UploadItems stores 1, a plain Item. An unknown number returns null, and the caller falls back to
// 1.
ewstype__ItemType* new_item_choice(struct soap* s, int type, _ewstype__union_ArrayOfRealItemsType& u)
{
  switch (type)
    {
    case 1:
      return u.Item = soap_new_ewstype__ItemType(s);
    case 2:
      return u.Message = soap_new_ewstype__MessageType(s);
    case 3:
      return u.CalendarItem = soap_new_ewstype__CalendarItemType(s);
    case 4:
      return u.Contact = soap_new_ewstype__ContactItemType(s);
    case 5:
      return u.DistributionList = soap_new_ewstype__DistributionListType(s);
    case 6:
      return u.MeetingMessage = soap_new_ewstype__MeetingMessageType(s);
    case 7:
      return u.MeetingRequest = soap_new_ewstype__MeetingRequestMessageType(s);
    case 8:
      return u.MeetingResponse = soap_new_ewstype__MeetingResponseMessageType(s);
    case 9:
      return u.MeetingCancellation = soap_new_ewstype__MeetingCancellationMessageType(s);
    case 10:
      return u.Task = soap_new_ewstype__TaskType(s);
    case 11:
      return u.PostItem = soap_new_ewstype__PostItemType(s);
    default:
      return nullptr;
    }
}

// ChangeKey stays null when empty, so the serialized FolderId then carries only the Id attribute.
ewstype__FolderIdType* new_folder_id(struct soap* s, const std::string& id, const std::string& change_key)
{
  ewstype__FolderIdType* f = soap_new_ewstype__FolderIdType(s);
  f->Id = id;
  if (!change_key.empty())
    f->ChangeKey = soap_string(s, change_key);
  return f;
}

ewstype__ItemIdType* new_item_id(struct soap* s, const std::string& id, const std::string& change_key)
{
  ewstype__ItemIdType* i = soap_new_ewstype__ItemIdType(s);
  i->Id = id;
  if (!change_key.empty())
    i->ChangeKey = soap_string(s, change_key);
  return i;
}

// True when the restriction is the one that keeps visible folders: IsEqualTo on the extended
// property with tag 0x10F4 (PR_ATTR_HIDDEN, Boolean) against the constant "false".
bool is_visible_folders_restriction(const ewstype__RestrictionType* r)
{
  // Exactly one top-level condition is required, so an And or Or combination never counts as the
  // visible-folders filter, even if it contains it.
  if (!r || r->__union_RestrictionType.size() != 1)
    return false;
  const __ewstype__union_RestrictionType& c = r->__union_RestrictionType[0];
  if (c.__union_RestrictionType != SOAP_UNION__ewstype__union_RestrictionType_IsEqualTo ||
      !c.union_RestrictionType.IsEqualTo)
    return false;
  const ewstype__IsEqualToType* eq = c.union_RestrictionType.IsEqualTo;
  if (eq->__union_TwoOperandExpressionType.size() != 1)
    return false;
  const __ewstype__union_TwoOperandExpressionType& path = eq->__union_TwoOperandExpressionType[0];
  if (path.__union_TwoOperandExpressionType != SOAP_UNION__ewstype__union_TwoOperandExpressionType_ExtendedFieldURI)
    return false;
  const ewstype__PathToExtendedFieldType* ext = path.union_TwoOperandExpressionType.ExtendedFieldURI;
  if (!ext || !ext->PropertyTag || ext->PropertyType != ewstype__MapiPropertyTypeType__Boolean)
    return false;
  // The tag is accepted as decimal "4340", which is 0x10F4 in base ten, or as hex in either letter
  // case.
  if (*ext->PropertyTag != "4340" && !iequals(*ext->PropertyTag, "0x10f4"))
    return false;
  const ewstype__FieldURIOrConstantType* value = eq->FieldURIOrConstant;
  if (!value || value->__union_FieldURIOrConstantType != SOAP_UNION__ewstype__union_FieldURIOrConstantType_Constant ||
      !value->union_FieldURIOrConstantType.Constant)
    return false;
  // The constant is compared without case, so "False" matches as well.
  return iequals(value->union_FieldURIOrConstantType.Constant->Value, "false");
}

// seq is taken from next_seq when the item is added. It only breaks ties between items with the
// same creation time.
struct Item_Entry
{
  Ews_Test_Item item;
  unsigned long seq = 0;
};

// Newest first: by creation time, then the later added first.
bool newer_first(const Item_Entry* a, const Item_Entry* b)
{
  // An item without a creation time counts as time 0, so it sorts after every item with a positive
  // time. Example: created 100 with seq 1 comes before created 100 with seq 0? No: with equal
  // times, seq 2 comes before seq 1.
  time_t ta = a->item.created.value_or(0);
  time_t tb = b->item.created.value_or(0);
  if (ta != tb)
    return ta > tb;
  return a->seq > b->seq;
}

std::once_flag g_process_setup;

// Runs once per process through call_once from start, however many servers a test creates.
void process_setup()
{
  // A peer that goes away must not kill the test process through SIGPIPE, on the server's side
  // or on the client's.
  std::signal(SIGPIPE, SIG_IGN);
  // Initialises gSOAP's TLS support once. Servers and clients in the same process share it.
  soap_ssl_init();
}
}  // namespace

// ---- replies and helpers ------------------------------------------------------------------------

Ews_Test_Item Ews_Test_Item::message(const std::string& subject, const std::string& data, std::optional<time_t> created)
{
  Ews_Test_Item i;
  // Type 2 selects the Message element when FindItem lists the item.
  i.type = 2;
  i.subject = subject;
  i.data = data;
  i.created = created;
  return i;
}

// Only the delay is set, so the kind stays the default, and after the wait the request is answered
// normally.
Ews_Reply Ews_Reply::delay(int ms)
{
  Ews_Reply r;
  r.delay_ms = ms;
  return r;
}

Ews_Reply Ews_Reply::server_busy(int back_off_ms)
{
  // The back-off value ends up as BackOffMilliseconds in the fault detail, built by
  // ews_server_busy_fault.
  Ews_Reply r = of_kind(Kind::SERVER_BUSY);
  r.back_off_ms = back_off_ms;
  return r;
}

Ews_Reply Ews_Reply::raw(int status, const std::string& body, const std::string& content_type)
{
  Ews_Reply r = of_kind(Kind::RAW);
  r.status = status;
  r.body = body;
  r.content_type = content_type;
  return r;
}

// Copies this reply and replaces only its delay. server_busy(500).after(100) waits 100 ms and then
// sends the busy fault.
Ews_Reply Ews_Reply::after(int ms) const
{
  Ews_Reply r = *this;
  r.delay_ms = ms;
  return r;
}

std::string ews_server_busy_fault(int back_off_ms)
{
  // The fault detail carries a MessageXml element with one Value named BackOffMilliseconds holding
  // back_off_ms as a decimal number.
  return fault_envelope("ErrorServerBusy", "The server cannot service this request right now. Try again later.",
                        "<t:MessageXml xmlns:t=\"" + std::string(EWS_TYPES_NS) +
                          "\"><t:Value Name=\"BackOffMilliseconds\">" + std::to_string(back_off_ms) +
                          "</t:Value></t:MessageXml>");
}

std::string ews_internal_error_fault()
{
  return fault_envelope("ErrorInternalServerError", "An internal server error occurred. The operation failed.", "");
}

std::string ews_soap_envelope(const std::string& body_xml, const std::string& header_xml)
{
  // The envelope declares the s, m and t prefixes once. Fragments from ews_response_message and
  // ews_response can therefore use m: and t: without declaring them.
  std::string r = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  r += "<s:Envelope xmlns:s=\"" + std::string(ENVELOPE_NS) + "\" xmlns:m=\"" + EWS_MESSAGES_NS + "\" xmlns:t=\"" +
       EWS_TYPES_NS + "\">";
  if (!header_xml.empty())
    r += "<s:Header>" + header_xml + "</s:Header>";
  r += "<s:Body>" + body_xml + "</s:Body></s:Envelope>";
  return r;
}

// With with_messages false the response element is empty, for example
// "<m:FindItemResponse></m:FindItemResponse>".
std::string ews_response(const std::string& operation, const std::string& messages_xml, bool with_messages)
{
  std::string body = "<m:" + operation + "Response>";
  if (with_messages)
    body += "<m:ResponseMessages>" + messages_xml + "</m:ResponseMessages>";
  body += "</m:" + operation + "Response>";
  return ews_soap_envelope(body);
}

std::string ews_response_message(const std::string& element, const std::string& response_class, const std::string& code,
                                 const std::string& text, const std::string& inner_xml)
{
  // MessageText comes before ResponseCode. An empty text or code leaves that element out, and
  // inner_xml is appended unescaped.
  std::string r = "<m:" + element + " ResponseClass=\"" + response_class + "\">";
  if (!text.empty())
    r += "<m:MessageText>" + xml_escape(text) + "</m:MessageText>";
  if (!code.empty())
    r += "<m:ResponseCode>" + code + "</m:ResponseCode>";
  r += inner_xml;
  r += "</m:" + element + ">";
  return r;
}

// ---- the server ---------------------------------------------------------------------------------

namespace
{
class Connection_Service;
}

// Shared state of one server: the mailbox, auth settings, script and records under mu, and the
// open connections under conn_mu. Test threads reach it through Ews_Test_Server; connection
// threads reach it through Connection_Service and the socket hooks.
struct Ews_Test_Server_Impl
{
  Ews_Server_Options options;

  // Everything below up to the network part is guarded by `mu`.
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // folder_list keeps folders in creation order, and folder_index maps an id to its position.
  // push_back can move the vector, so Ews_Test_Folder pointers stay valid only until the next
  // folder is added.
  std::vector<Ews_Test_Folder> folder_list;  // creation order
  std::map<std::string, size_t> folder_index;
  // A std::map keeps its nodes in place on insert, so Item_Entry pointers from sorted_items stay
  // valid while mu is held.
  std::map<std::string, Item_Entry> item_map;
  // One counter feeds folder ids, item ids and change keys. initial_tree never resets it, so ids
  // made after reset_mailbox never repeat earlier ones.
  unsigned long next_number = 1;
  unsigned long next_seq = 1;
  // Zero or less means FindItem pages are not capped.
  int page_limit = 0;

  // With both basic_user and bearer_token empty, every request counts as authorized.
  std::string basic_user, basic_password, bearer_token;

  // queue holds one-shot replies used in order. every is the standing reply once the queue is
  // empty; a default Ews_Reply means answer normally.
  std::deque<Ews_Reply> queue;
  Ews_Reply every;

  std::vector<Ews_Recorded_Request> recorded;
  // Counts accepted connections. Its value after the increment is the number stored in each record
  // from that connection, starting at 1.
  size_t connections = 0;

  // Network.
  struct soap* master = nullptr;
  int port = 0;
  // A self-pipe. stop writes one byte to wake[1], and the acceptor's poll on wake[0] then returns.
  int wake[2] = { -1, -1 };
  std::thread acceptor;

  // done is written last by serve_connection, so reap and stop may join the thread once it is set.
  // socket is cleared by registered_close before the descriptor is closed.
  struct Connection
  {
    std::thread thread;
    SOAP_SOCKET socket = SOAP_INVALID_SOCKET;  // guarded by conn_mu
    std::atomic<bool> done{ false };
  };
  std::mutex conn_mu;
  std::list<std::unique_ptr<Connection>> conns;

  // ---- mailbox (callers hold `mu`) ----
  std::string new_id(const char* kind)
  {
    char buf[64];
    // With next_number at 1, new_id("Fold") gives "AAMkFold000001" and the following change key
    // "CQAAAB000002".
    std::snprintf(buf, sizeof buf, "AAMk%s%06lu", kind, next_number++);
    return buf;
  }

  std::string new_change_key()
  {
    char buf[64];
    std::snprintf(buf, sizeof buf, "CQAAAB%06lu", next_number++);
    return buf;
  }

  Ews_Test_Folder* find_folder(const std::string& id)
  {
    auto it = folder_index.find(id);
    return it == folder_index.end() ? nullptr : &folder_list[it->second];
  }

  Ews_Test_Folder* find_distinguished(const std::string& name)
  {
    for (Ews_Test_Folder& f : folder_list)
      if (f.distinguished == name)
        return &f;
    return nullptr;
  }

  // The index is stored before push_back, so it equals the new element's position. The push can
  // move folder_list and invalidate earlier folder pointers.
  std::string add_folder_locked(const std::string& parent, const std::string& name, int type, bool hidden,
                                const std::string& distinguished = "")
  {
    Ews_Test_Folder f;
    f.id = new_id("Fold");
    f.change_key = new_change_key();
    f.parent_id = parent;
    f.display_name = name;
    f.type = type;
    f.hidden = hidden;
    f.distinguished = distinguished;
    folder_index[f.id] = folder_list.size();
    folder_list.push_back(f);
    return f.id;
  }

  std::string add_item_locked(const std::string& folder_id, Ews_Test_Item item)
  {
    // A caller-supplied id is kept as is. item_map[item.id] replaces any entry with the same id,
    // which is why add_item rejects taken ids first.
    if (item.id.empty())
      item.id = new_id("Item");
    if (item.change_key.empty())
      item.change_key = new_change_key();
    item.folder_id = folder_id;
    Item_Entry& e = item_map[item.id];
    e.item = std::move(item);
    e.seq = next_seq++;
    return e.item.id;
  }

  // Clears folders and items only. Counters, scripts, records and credentials survive. The root
  // has an empty parent id, and seven standard folders sit directly under it. Their type numbers
  // follow new_folder_choice: 2 calendar, 3 contacts, 5 tasks.
  void initial_tree()
  {
    folder_list.clear();
    folder_index.clear();
    item_map.clear();
    std::string root = add_folder_locked("", "Top of Information Store", 1, false, "msgfolderroot");
    add_folder_locked(root, "Inbox", 1, false, "inbox");
    add_folder_locked(root, "Sent Items", 1, false, "sentitems");
    add_folder_locked(root, "Deleted Items", 1, false, "deleteditems");
    add_folder_locked(root, "Drafts", 1, false, "drafts");
    add_folder_locked(root, "Calendar", 2, false, "calendar");
    add_folder_locked(root, "Contacts", 3, false, "contacts");
    add_folder_locked(root, "Tasks", 5, false, "tasks");
  }

  std::vector<const Item_Entry*> sorted_items(const std::string& folder_id) const
  {
    std::vector<const Item_Entry*> v;
    for (const auto& kv : item_map)
      if (kv.second.item.folder_id == folder_id)
        v.push_back(&kv.second);
    // The pointers refer to nodes in item_map, sorted newest first by newer_first.
    std::sort(v.begin(), v.end(), newer_first);
    return v;
  }

  size_t count_items(const std::string& folder_id) const
  {
    size_t n = 0;
    for (const auto& kv : item_map)
      if (kv.second.item.folder_id == folder_id)
        ++n;
    return n;
  }

  size_t count_children(const std::string& folder_id) const
  {
    size_t n = 0;
    for (const Ews_Test_Folder& f : folder_list)
      if (f.parent_id == folder_id && !f.id.empty())
        ++n;
    return n;
  }

  // The mailbox folder a folder-id choice names; null when there is none.
  Ews_Test_Folder* resolve(struct soap* s, int choice, const ewstype__FolderIdType* id,
                           const ewstype__DistinguishedFolderIdType* distinguished)
  {
    // Choice 1 looks up a FolderId by id, and choice 2 a distinguished name. Any other choice, or
    // a null member, gives null.
    if (choice == 1 && id)
      return find_folder(id->Id);
    if (choice == 2 && distinguished)
      {
        // The generated function turns the enum into its XML name, such as "inbox", which is then
        // matched against the names given in initial_tree.
        const char* name = soap_ewstype__DistinguishedFolderIdNameType2s(s, distinguished->Id);
        return name ? find_distinguished(name) : nullptr;
      }
    return nullptr;
  }

  // ---- scripting and records ----
  Ews_Reply next_reply()
  {
    // One-shot replies win over the standing one, and each is removed as it is used.
    std::lock_guard<std::mutex> lock(mu);
    if (!queue.empty())
      {
        Ews_Reply r = queue.front();
        queue.pop_front();
        return r;
      }
    return every;
  }

  // Waits `ms` milliseconds; false when the server stops meanwhile.
  bool wait_ms(int ms)
  {
    std::unique_lock<std::mutex> lock(mu);
    // wait_for with a predicate returns the predicate's value, so a true result means stopping was
    // set, and this returns false. A timeout without stopping returns true.
    return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  bool authorized(const Ews_Recorded_Request& r) const
  {
    std::lock_guard<std::mutex> lock(mu);
    if (basic_user.empty() && bearer_token.empty())
      return true;
    // With require_basic("u","p"), a Basic header decoding to "u:p" passes. When both kinds are
    // configured, a match on either one is enough.
    if (!basic_user.empty() && r.has_basic && r.basic_user == basic_user && r.basic_password == basic_password)
      return true;
    if (!bearer_token.empty() && r.has_bearer && r.bearer_token == bearer_token)
      return true;
    return false;
  }

  void add_record(Ews_Recorded_Request r)
  {
    std::lock_guard<std::mutex> lock(mu);
    recorded.push_back(std::move(r));
  }

  // ---- network ----
  void start();
  void stop();
  void accept_loop();
  void serve_connection(struct soap* c, Connection* conn, size_t number);
  void reap();
};

namespace
{
// What one connection has seen of the request in progress.
struct Connection_State
{
  // The original gSOAP callbacks are saved here so the hooks can forward to them. raw and headers
  // build up the current request until take_record empties them. recorded tells dispatch whether a
  // handler already stored the request.
  Ews_Test_Server_Impl* impl = nullptr;
  Ews_Test_Server_Impl::Connection* conn = nullptr;
  size_t number = 0;
  size_t (*frecv)(struct soap*, char*, size_t) = nullptr;
  int (*fparsehdr)(struct soap*, const char*, const char*) = nullptr;
  int (*fclosesocket)(struct soap*, SOAP_SOCKET) = nullptr;
  std::string raw;
  std::vector<std::pair<std::string, std::string>> headers;
  bool recorded = false;
};

Connection_State& state_of(struct soap* s)
{
  // user points at the Connection_State on the connection thread's stack, set in serve_connection
  // before serving starts.
  return *static_cast<Connection_State*>(s->user);
}

size_t recording_recv(struct soap* s, char* buf, size_t len)
{
  Connection_State& st = state_of(s);
  // Appends exactly the bytes the original receiver returned, so raw mirrors the wire, TLS already
  // decrypted.
  size_t n = st.frecv(s, buf, len);
  st.raw.append(buf, n);
  return n;
}

int recording_parsehdr(struct soap* s, const char* key, const char* val)
{
  Connection_State& st = state_of(s);
  // A null key or value is stored as an empty string. The pair is still forwarded, so gSOAP's own
  // header handling is unchanged.
  st.headers.emplace_back(key ? key : "", val ? val : "");
  return st.fparsehdr(s, key, val);
}

// Closing the socket forgets it first, so that stopping the server never shuts down a socket
// number that has been reused meanwhile.
int registered_close(struct soap* s, SOAP_SOCKET sk)
{
  Connection_State& st = state_of(s);
  {
    // The registration is cleared under conn_mu before the close. stop() therefore sees either a
    // socket that is still open or none at all.
    std::lock_guard<std::mutex> lock(st.impl->conn_mu);
    if (st.conn->socket == sk)
      st.conn->socket = SOAP_INVALID_SOCKET;
  }
  return st.fclosesocket(s, sk);
}

int free_request_memory(struct soap* s)
{
  // Installed as fserveloop, so it runs between keep-alive requests and frees each request's
  // deserialized objects and soap_malloc memory.
  soap_destroy(s);
  soap_end(s);
  return SOAP_OK;
}

// Takes what the connection has seen of the current request into a record, and starts afresh.
Ews_Recorded_Request take_record(struct soap* s, const std::string& operation)
{
  Connection_State& st = state_of(s);
  Ews_Recorded_Request r;
  r.operation = operation;
  r.connection = st.number;
  bool chunked = false;
  for (const auto& h : st.headers)
    {
      if (iequals(h.first, "SOAPAction"))
        {
          std::string v = trim(h.second);
          // A value wrapped in double quotes loses them, and an unquoted value is kept as trimmed.
          if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
          r.soap_action = v;
        }
      else if (iequals(h.first, "Authorization"))
        {
          r.authorization = trim(h.second);
          if (starts_with_nocase(r.authorization, "Basic "))
            {
              // The six characters of "Basic " are skipped. A decoded "user:pass" gives user
              // "user" and password "pass". The split is at the first colon, so a password may
              // contain colons. Without any colon, everything is the user and the password is
              // empty.
              std::string decoded = base64_decode(trim(r.authorization.substr(6)));
              size_t colon = decoded.find(':');
              r.has_basic = true;
              r.basic_user = decoded.substr(0, colon);
              r.basic_password = colon == std::string::npos ? "" : decoded.substr(colon + 1);
            }
          else if (starts_with_nocase(r.authorization, "Bearer "))
            {
              r.has_bearer = true;
              // The seven characters of "Bearer " are skipped.
              r.bearer_token = trim(r.authorization.substr(7));
            }
        }
      else if (iequals(h.first, "Transfer-Encoding") && starts_with_nocase(trim(h.second), "chunked"))
        chunked = true;
    }
  size_t line_end = st.raw.find("\r\n");
  // From "POST /EWS/Exchange.asmx HTTP/1.1" this takes method "POST" and path
  // "/EWS/Exchange.asmx". A line without a space leaves both empty.
  std::string line = st.raw.substr(0, line_end);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  if (sp1 != std::string::npos)
    {
      r.method = line.substr(0, sp1);
      r.path = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    }
  size_t header_end = st.raw.find("\r\n\r\n");
  if (header_end != std::string::npos)
    {
      // The body is everything after the first blank line, decoded first when the request was sent
      // chunked.
      r.body = st.raw.substr(header_end + 4);
      if (chunked)
        r.body = dechunk(r.body);
    }
  if (s->header)
    {
      // Only the gSOAP-parsed SOAP header is read here. The version is stored as its enum name, or
      // empty when the value has none.
      if (const _ewstype__RequestServerVersion* v = s->header->ewstype__RequestServerVersion)
        {
          const char* name = soap_ewstype__ExchangeVersionType2s(s, v->Version);
          r.server_version = name ? name : "";
        }
      if (const ewstype__ExchangeImpersonationType* imp = s->header->ewstype__ExchangeImpersonation)
        {
          r.has_impersonation = true;
          if (const ewstype__ConnectingSIDType* sid = imp->ConnectingSID)
            {
              const std::string* value = nullptr;
              // Choices 1 to 4 name the four ways of identifying the impersonated account. For any
              // other choice the kind and value stay empty.
              switch (sid->__union_ConnectingSIDType)
                {
                case 1:
                  r.impersonation_kind = "PrincipalName";
                  value = sid->union_ConnectingSIDType.PrincipalName;
                  break;
                case 2:
                  r.impersonation_kind = "SID";
                  value = sid->union_ConnectingSIDType.SID;
                  break;
                case 3:
                  r.impersonation_kind = "PrimarySmtpAddress";
                  value = sid->union_ConnectingSIDType.PrimarySmtpAddress;
                  break;
                case 4:
                  r.impersonation_kind = "SmtpAddress";
                  value = sid->union_ConnectingSIDType.SmtpAddress;
                  break;
                default:
                  break;
                }
              if (value)
                r.impersonated = *value;
            }
        }
    }
  // Emptying these makes the next request on a keep-alive connection start fresh. recorded stops
  // dispatch and serve_connection from storing it a second time.
  st.raw.clear();
  st.headers.clear();
  st.recorded = true;
  return r;
}

std::string local_name(const char* tag)
{
  if (!tag)
    return "";
  // "m:FindFolder" gives "FindFolder"; a tag without a prefix is returned whole.
  const char* colon = std::strrchr(tag, ':');
  return colon ? colon + 1 : tag;
}

// The generated service over one accepted connection; the five mailbox operations answer from
// the mailbox, or as the script says.
class Connection_Service : public ExchangeServiceBindingService
{
public:
  // Serves one connection on the soap copy s. The mailbox and script are shared through impl.
  Connection_Service(struct soap* s, Ews_Test_Server_Impl& impl) : ExchangeServiceBindingService(s), impl_(impl) {}

  using ExchangeServiceBindingService::dispatch;

  // Each request resets recorded, reads the operation name, and lets the generated dispatch call a
  // handler. When no handler stored a record, this stores one with status 500.
  int dispatch() override
  {
    Connection_State& st = state_of(soap);
    st.recorded = false;
    (void)soap_peek_element(soap);
    std::string operation = local_name(soap->tag);
    int rc = ExchangeServiceBindingService::dispatch();
    if (!st.recorded)
      {
        // An operation the server does not implement, or a request it could not read: the runtime
        // answers with a fault.
        Ews_Recorded_Request r = take_record(soap, operation);
        r.status = 500;
        impl_.add_record(std::move(r));
      }
    return rc;
  }

  int FindFolder(ewsmsg__FindFolderType* req, __ewsmsg__FindFolderResponse& resp) override
  {
    // Each of the five operations passes its mailbox answer to handle, which decides from the
    // script whether that answer is used at all.
    return handle("FindFolder", [&] { return find_folder(req, resp); });
  }

  int FindItem(ewsmsg__FindItemType* req, __ewsmsg__FindItemResponse& resp) override
  {
    return handle("FindItem", [&] { return find_item(req, resp); });
  }

  int ExportItems(ewsmsg__ExportItemsType* req, __ewsmsg__ExportItemsResponse& resp) override
  {
    return handle("ExportItems", [&] { return export_items(req, resp); });
  }

  int UploadItems(ewsmsg__UploadItemsType* req, __ewsmsg__UploadItemsResponse& resp) override
  {
    return handle("UploadItems", [&] { return upload_items(req, resp); });
  }

  int CreateFolder(ewsmsg__CreateFolderType* req, __ewsmsg__CreateFolderResponse& resp) override
  {
    return handle("CreateFolder", [&] { return create_folder(req, resp); });
  }

private:
  Ews_Test_Server_Impl& impl_;

  // The bytes bypass gSOAP's serializer. keep_alive 0 and SOAP_STOP end the serve loop, so the
  // socket closes right after.
  int send_raw_and_close(const std::string& bytes)
  {
    if (!bytes.empty())
      (void)soap->fsend(soap, bytes.data(), bytes.size());
    soap->keep_alive = 0;
    return SOAP_STOP;
  }

  template <class Answer>
  int handle(const char* operation, Answer answer)
  {
    Ews_Recorded_Request rec = take_record(soap, operation);
    Ews_Reply reply = impl_.next_reply();
    // When the server stops during the delay, the request is stored with status 0 and nothing is
    // sent.
    if (reply.delay_ms > 0 && !impl_.wait_ms(reply.delay_ms))
      {
        rec.status = 0;
        impl_.add_record(std::move(rec));
        return send_raw_and_close("");
      }
    // Credentials are checked only for normal answers. Any scripted failure is sent even when the
    // request would be refused.
    if (reply.kind == Ews_Reply::Kind::NORMAL && !impl_.authorized(rec))
      reply.kind = Ews_Reply::Kind::HTTP_401;

    std::string bytes;
    switch (reply.kind)
      {
      case Ews_Reply::Kind::NORMAL:
        {
          // The reply header is set before the answer is built, so it is serialized with the
          // response in place of the parsed request header.
          set_reply_header();
          int rc = answer();
          // A handler returning anything but SOAP_OK, such as bad_request's fault, is stored as
          // status 500.
          rec.status = rc == SOAP_OK ? 200 : 500;
          impl_.add_record(std::move(rec));
          return rc;
        }
      case Ews_Reply::Kind::HTTP_503:
        rec.status = 503;
        bytes = http_reply(503, "text/html", "<html><body><h1>Service Unavailable</h1></body></html>");
        break;
      case Ews_Reply::Kind::SERVER_BUSY:
        rec.status = 500;
        bytes = http_reply(500, "text/xml; charset=utf-8", ews_server_busy_fault(reply.back_off_ms));
        break;
      case Ews_Reply::Kind::INTERNAL_ERROR:
        rec.status = 500;
        bytes = http_reply(500, "text/xml; charset=utf-8", ews_internal_error_fault());
        break;
      case Ews_Reply::Kind::NON_SOAP_500:
        rec.status = 500;
        bytes = http_reply(500, "text/html",
                           "<html><head><title>Runtime Error</title></head><body><h1>Server Error in '/EWS' "
                           "Application.</h1></body></html>");
        break;
      case Ews_Reply::Kind::HTTP_401:
        rec.status = 401;
        // The 401 has an empty body, no Content-Type, and a Basic challenge.
        bytes = http_reply(401, "text/html", "", "WWW-Authenticate: Basic realm=\"127.0.0.1\"\r\n");
        break;
      case Ews_Reply::Kind::DROP:
        // Nothing is sent; send_raw_and_close with empty bytes only closes, and the client sees
        // the connection end.
        rec.status = 0;
        break;
      case Ews_Reply::Kind::TRUNCATED:
        {
          rec.status = 200;
          std::string body = ews_response(operation, ews_response_message(std::string(operation) + "ResponseMessage",
                                                                          "Success", "NoError"));
          std::string full = http_reply(200, "text/xml; charset=utf-8", body);
          // Announce the whole body, send the headers and the body into the middle of the response
          // element, then close.  (gSOAP clients read a reply that ends before the SOAP Body as a
          // failure with the HTTP status; one that ends inside the Body as SOAP_EOF.)
          size_t cut = body.find("<m:ResponseMessages>") + 10;
          bytes = full.substr(0, full.size() - body.size() + cut);
          break;
        }
      case Ews_Reply::Kind::RAW:
        rec.status = reply.status;
        bytes = http_reply(reply.status, reply.content_type, reply.body);
        break;
      }
    impl_.add_record(std::move(rec));
    return send_raw_and_close(bytes);
  }

  // Replies carry the ServerVersionInfo header, as Exchange sends it, instead of echoing the
  // request's header.
  void set_reply_header()
  {
    // soap->header at this point holds the parsed request header. Replacing it keeps the request's
    // header out of the reply.
    SOAP_ENV__Header* h = soap_new_SOAP_ENV__Header(soap);
    _ewstype__ServerVersionInfo* v = soap_new__ewstype__ServerVersionInfo(soap);
    v->MajorVersion = soap_value(soap, 14);
    v->MinorVersion = soap_value(soap, 3);
    v->MajorBuildNumber = soap_value(soap, 123);
    v->MinorBuildNumber = soap_value(soap, 4);
    v->Version = soap_string(soap, "Exchange2010_SP2");
    h->ewstype__ServerVersionInfo = v;
    soap->header = h;
  }

  // A sender fault from the gSOAP runtime. Its non-OK return makes handle store status 500.
  int bad_request(const char* text) { return soap_sender_fault(soap, text, nullptr); }

  // The choice number is the folder's type. An unknown type falls back to 1, a plain Folder. Only
  // FolderId and DisplayName are filled here; callers add the counts.
  ewstype__BaseFolderType* put_folder(__ewstype__union_ArrayOfFoldersType& choice, const Ews_Test_Folder& f)
  {
    choice.__union_ArrayOfFoldersType = f.type;
    ewstype__BaseFolderType* e = new_folder_choice(soap, f.type, choice.union_ArrayOfFoldersType);
    if (!e)
      {
        choice.__union_ArrayOfFoldersType = 1;
        e = new_folder_choice(soap, 1, choice.union_ArrayOfFoldersType);
      }
    e->FolderId = new_folder_id(soap, f.id, f.change_key);
    e->DisplayName = soap_string(soap, f.display_name);
    return e;
  }

  int find_folder(ewsmsg__FindFolderType* req, __ewsmsg__FindFolderResponse& resp)
  {
    // Each parent id gets its own response message in request order. An unknown parent gets
    // ErrorFolderNotFound without affecting the others.
    if (!req || !req->ParentFolderIds)
      return bad_request("FindFolder without ParentFolderIds");
    // Any other restriction is ignored, and all folders are returned as if there were none.
    bool visible_only = is_visible_folders_restriction(req->Restriction);
    bool deep = req->Traversal == ewstype__FolderQueryTraversalType__Deep;
    ewsmsg__FindFolderResponseType* r = soap_new_ewsmsg__FindFolderResponseType(soap);
    r->ResponseMessages = soap_new_ewsmsg__ArrayOfResponseMessagesType(soap);
    std::lock_guard<std::mutex> lock(impl_.mu);
    for (const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType& p :
         req->ParentFolderIds->__union_NonEmptyArrayOfBaseFolderIdsType)
      {
        ewsmsg__FindFolderResponseMessageType* m = soap_new_ewsmsg__FindFolderResponseMessageType(soap);
        const Ews_Test_Folder* parent = impl_.resolve(soap, p.__union_NonEmptyArrayOfBaseFolderIdsType,
                                                      p.union_NonEmptyArrayOfBaseFolderIdsType.FolderId,
                                                      p.union_NonEmptyArrayOfBaseFolderIdsType.DistinguishedFolderId);
        if (!parent)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorFolderNotFound, FOLDER_NOT_FOUND_TEXT);
        else
          {
            set_success(soap, m);
            std::vector<const Ews_Test_Folder*> found;
            // A breadth-first walk. A shallow search returns only direct children. A deep one
            // returns all descendants level by level, each level in creation order.
            std::vector<std::string> pending{ parent->id };
            while (!pending.empty())
              {
                std::string pid = pending.front();
                pending.erase(pending.begin());
                for (const Ews_Test_Folder& f : impl_.folder_list)
                  {
                    if (f.parent_id != pid || f.id.empty())
                      continue;
                    // A hidden folder is left out with its subtree.
                    if (visible_only && f.hidden)
                      continue;
                    found.push_back(&f);
                    if (deep)
                      pending.push_back(f.id);
                  }
              }
            m->RootFolder = soap_new_ewstype__FindFolderParentType(soap);
            m->RootFolder->Folders = soap_new_ewstype__ArrayOfFoldersType(soap);
            for (const Ews_Test_Folder* f : found)
              {
                __ewstype__union_ArrayOfFoldersType choice;
                ewstype__BaseFolderType* e = put_folder(choice, *f);
                // Both counts cover hidden folders too, whatever filter the request used.
                e->TotalCount = soap_value(soap, static_cast<int>(impl_.count_items(f->id)));
                e->ChildFolderCount = soap_value(soap, static_cast<int>(impl_.count_children(f->id)));
                m->RootFolder->Folders->__union_ArrayOfFoldersType.push_back(choice);
              }
            int n = static_cast<int>(found.size());
            // The whole result is one page, so the offset equals the count and
            // IncludesLastItemInRange is true.
            m->RootFolder->IndexedPagingOffset = soap_value(soap, n);
            m->RootFolder->TotalItemsInView = soap_value(soap, n);
            m->RootFolder->IncludesLastItemInRange = soap_value(soap, true);
          }
        __ewsmsg__union_ArrayOfResponseMessagesType entry;
        entry.__union_ArrayOfResponseMessagesType =
          SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindFolderResponseMessage;
        entry.union_ArrayOfResponseMessagesType.FindFolderResponseMessage = m;
        r->ResponseMessages->__union_ArrayOfResponseMessagesType.push_back(entry);
      }
    resp.ewsmsg__FindFolderResponse = r;
    return SOAP_OK;
  }

  int find_item(ewsmsg__FindItemType* req, __ewsmsg__FindItemResponse& resp)
  {
    if (!req || !req->ParentFolderIds)
      return bad_request("FindItem without ParentFolderIds");
    // Only an IndexedPageItemView is honored. Any other view choice is treated as no view: every
    // item, from offset 0.
    const ewstype__IndexedPageViewType* view =
      req->__union_FindItemType == SOAP_UNION__ewsmsg__union_FindItemType_IndexedPageItemView
        ? req->union_FindItemType.IndexedPageItemView
        : nullptr;
    ewsmsg__FindItemResponseType* r = soap_new_ewsmsg__FindItemResponseType(soap);
    r->ResponseMessages = soap_new_ewsmsg__ArrayOfResponseMessagesType(soap);
    std::lock_guard<std::mutex> lock(impl_.mu);
    for (const __ewstype__union_NonEmptyArrayOfBaseFolderIdsType& p :
         req->ParentFolderIds->__union_NonEmptyArrayOfBaseFolderIdsType)
      {
        ewsmsg__FindItemResponseMessageType* m = soap_new_ewsmsg__FindItemResponseMessageType(soap);
        const Ews_Test_Folder* parent = impl_.resolve(soap, p.__union_NonEmptyArrayOfBaseFolderIdsType,
                                                      p.union_NonEmptyArrayOfBaseFolderIdsType.FolderId,
                                                      p.union_NonEmptyArrayOfBaseFolderIdsType.DistinguishedFolderId);
        // Checks run in order: missing folder, negative offset, then MaxEntriesReturned below 1.
        // Each failure leaves the folder's items out.
        if (!parent)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorFolderNotFound, FOLDER_NOT_FOUND_TEXT);
        else if (view && view->Offset < 0)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorInvalidIndexedPagingParameters,
                    "The offset for indexed paging must be zero or positive.");
        else if (view && view->MaxEntriesReturned && *view->MaxEntriesReturned < 1)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorInvalidPagingMaxRows,
                    "MaxEntriesReturned must be greater than zero.");
        else
          {
            set_success(soap, m);
            std::vector<const Item_Entry*> all = impl_.sorted_items(parent->id);
            long total = static_cast<long>(all.size());
            // max defaults to every item. page_limit caps it further, so with a limit of 2 a
            // request for 10 returns 2.
            long max = view && view->MaxEntriesReturned ? *view->MaxEntriesReturned : total;
            if (impl_.page_limit > 0)
              max = std::min<long>(max, impl_.page_limit);
            long offset = view ? view->Offset : 0;
            long begin, end;
            // From the end, with total 5, offset 1 and max 2: end is 4 and begin is 2, the third
            // and fourth newest. From the start with the same numbers: begin 1, end 3. An offset
            // of 7 gives begin = end = 5, an empty page.
            if (view && view->BasePoint == ewstype__IndexBasePointType__End)
              {
                end = std::max(0L, total - offset);
                begin = std::max(0L, end - max);
              }
            else
              {
                begin = std::min(total, offset);
                end = std::min(total, begin + max);
              }
            m->RootFolder = soap_new_ewstype__FindItemParentType(soap);
            m->RootFolder->__union_FindItemParentType = SOAP_UNION__ewstype__union_FindItemParentType_Items;
            ewstype__ArrayOfRealItemsType* items = soap_new_ewstype__ArrayOfRealItemsType(soap);
            m->RootFolder->union_FindItemParentType.Items = items;
            for (long i = begin; i < end; ++i)
              {
                const Ews_Test_Item& it = all[i]->item;
                __ewstype__union_ArrayOfRealItemsType choice;
                // An unknown item type falls back to choice 1, a plain Item.
                choice.__union_ArrayOfRealItemsType = it.type;
                ewstype__ItemType* e = new_item_choice(soap, it.type, choice.union_ArrayOfRealItemsType);
                if (!e)
                  {
                    choice.__union_ArrayOfRealItemsType = 1;
                    e = new_item_choice(soap, 1, choice.union_ArrayOfRealItemsType);
                  }
                e->ItemId = new_item_id(soap, it.id, it.change_key);
                e->ParentFolderId = new_folder_id(soap, parent->id, parent->change_key);
                if (!it.subject.empty())
                  e->Subject = soap_string(soap, it.subject);
                if (it.created)
                  e->DateTimeCreated = soap_value(soap, *it.created);
                if (it.received)
                  e->DateTimeReceived = soap_value(soap, *it.received);
                if (it.modified)
                  e->LastModifiedTime = soap_value(soap, *it.modified);
                // Size is the length of the stored data in bytes.
                e->Size = soap_value(soap, static_cast<int>(it.data.size()));
                if (!it.display_name.empty())
                  {
                    // DisplayName exists only on the contact (4) and distribution list (5)
                    // elements, so it is dropped for other kinds.
                    if (choice.__union_ArrayOfRealItemsType == 4)
                      choice.union_ArrayOfRealItemsType.Contact->DisplayName = soap_string(soap, it.display_name);
                    else if (choice.__union_ArrayOfRealItemsType == 5)
                      choice.union_ArrayOfRealItemsType.DistributionList->DisplayName =
                        soap_string(soap, it.display_name);
                  }
                items->__union_ArrayOfRealItemsType.push_back(choice);
              }
            // The offset reported is end, where the next page starts. IncludesLastItemInRange is
            // true once end reaches total.
            m->RootFolder->IndexedPagingOffset = soap_value(soap, static_cast<int>(end));
            m->RootFolder->TotalItemsInView = soap_value(soap, static_cast<int>(total));
            m->RootFolder->IncludesLastItemInRange = soap_value(soap, end >= total);
          }
        __ewsmsg__union_ArrayOfResponseMessagesType entry;
        entry.__union_ArrayOfResponseMessagesType =
          SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_FindItemResponseMessage;
        entry.union_ArrayOfResponseMessagesType.FindItemResponseMessage = m;
        r->ResponseMessages->__union_ArrayOfResponseMessagesType.push_back(entry);
      }
    resp.ewsmsg__FindItemResponse = r;
    return SOAP_OK;
  }

  int export_items(ewsmsg__ExportItemsType* req, __ewsmsg__ExportItemsResponse& resp)
  {
    if (!req || !req->ItemIds)
      return bad_request("ExportItems without ItemIds");
    ewsmsg__ExportItemsResponseType* r = soap_new_ewsmsg__ExportItemsResponseType(soap);
    r->ResponseMessages = soap_new_ewsmsg__ArrayOfResponseMessagesType(soap);
    std::lock_guard<std::mutex> lock(impl_.mu);
    // One response message per requested id, in order. A null id or an unknown one gives
    // ErrorItemNotFound.
    for (const ewstype__ItemIdType* id : req->ItemIds->ItemId)
      {
        ewsmsg__ExportItemsResponseMessageType* m = soap_new_ewsmsg__ExportItemsResponseMessageType(soap);
        auto it = id ? impl_.item_map.find(id->Id) : impl_.item_map.end();
        if (it == impl_.item_map.end())
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorItemNotFound, ITEM_NOT_FOUND_TEXT);
        else
          {
            const Ews_Test_Item& item = it->second.item;
            set_success(soap, m);
            m->ItemId = new_item_id(soap, item.id, item.change_key);
            m->Data = soap_new_xsd__base64Binary(soap);
            m->Data->__size = static_cast<int>(item.data.size());
            // One extra byte keeps the allocation nonzero for empty data, while __size keeps the
            // real length.
            m->Data->__ptr = static_cast<unsigned char*>(soap_malloc(soap, item.data.size() + 1));
            if (m->Data->__ptr)
              std::memcpy(m->Data->__ptr, item.data.data(), item.data.size());
          }
        __ewsmsg__union_ArrayOfResponseMessagesType entry;
        entry.__union_ArrayOfResponseMessagesType =
          SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_ExportItemsResponseMessage;
        entry.union_ArrayOfResponseMessagesType.ExportItemsResponseMessage = m;
        r->ResponseMessages->__union_ArrayOfResponseMessagesType.push_back(entry);
      }
    resp.ewsmsg__ExportItemsResponse = r;
    return SOAP_OK;
  }

  int upload_items(ewsmsg__UploadItemsType* req, __ewsmsg__UploadItemsResponse& resp)
  {
    if (!req || !req->Items)
      return bad_request("UploadItems without Items");
    ewsmsg__UploadItemsResponseType* r = soap_new_ewsmsg__UploadItemsResponseType(soap);
    r->ResponseMessages = soap_new_ewsmsg__ArrayOfResponseMessagesType(soap);
    std::lock_guard<std::mutex> lock(impl_.mu);
    // For each upload: an unknown parent fails. Then an existing item is replaced unless the
    // action is CreateNew. An Update with no existing item fails. Otherwise a new item is created.
    for (const ewstype__UploadItemType* up : req->Items->Item)
      {
        ewsmsg__UploadItemsResponseMessageType* m = soap_new_ewsmsg__UploadItemsResponseMessageType(soap);
        // The parent is looked up by FolderId only; distinguished names are not resolved for
        // uploads.
        const Ews_Test_Folder* parent = up && up->ParentFolderId ? impl_.find_folder(up->ParentFolderId->Id) : nullptr;
        std::string bytes;
        if (up && up->Data.__ptr && up->Data.__size > 0)
          bytes.assign(reinterpret_cast<const char*>(up->Data.__ptr), static_cast<size_t>(up->Data.__size));
        auto existing = up && up->ItemId ? impl_.item_map.find(up->ItemId->Id) : impl_.item_map.end();
        if (!parent)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorParentFolderNotFound, PARENT_NOT_FOUND_TEXT);
        else if (up->CreateAction != ewstype__CreateActionType__CreateNew && existing != impl_.item_map.end())
          {
            Ews_Test_Item& item = existing->second.item;
            item.data = bytes;
            item.folder_id = parent->id;
            // Replacing an item moves it to the given parent and gives it a new change key and
            // modified time; its id and created time stay.
            item.change_key = impl_.new_change_key();
            item.modified = std::time(nullptr);
            set_success(soap, m);
            m->ItemId = new_item_id(soap, item.id, item.change_key);
          }
        else if (up->CreateAction == ewstype__CreateActionType__Update)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorItemNotFound, ITEM_NOT_FOUND_TEXT);
        else
          {
            // A new upload is always a plain Item (type 1) created now. Its id and change key come
            // from the shared counter.
            Ews_Test_Item item;
            item.type = 1;
            item.data = bytes;
            item.created = std::time(nullptr);
            std::string id = impl_.add_item_locked(parent->id, item);
            // Looks up the entry add_item_locked just stored, to return its generated id and
            // change key.
            const Ews_Test_Item& added = impl_.item_map[id].item;
            set_success(soap, m);
            m->ItemId = new_item_id(soap, added.id, added.change_key);
          }
        __ewsmsg__union_ArrayOfResponseMessagesType entry;
        entry.__union_ArrayOfResponseMessagesType =
          SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_UploadItemsResponseMessage;
        entry.union_ArrayOfResponseMessagesType.UploadItemsResponseMessage = m;
        r->ResponseMessages->__union_ArrayOfResponseMessagesType.push_back(entry);
      }
    resp.ewsmsg__UploadItemsResponse = r;
    return SOAP_OK;
  }

  int create_folder(ewsmsg__CreateFolderType* req, __ewsmsg__CreateFolderResponse& resp)
  {
    if (!req || !req->ParentFolderId || !req->Folders)
      return bad_request("CreateFolder without ParentFolderId or Folders");
    ewsmsg__CreateFolderResponseType* r = soap_new_ewsmsg__CreateFolderResponseType(soap);
    r->ResponseMessages = soap_new_ewsmsg__ArrayOfResponseMessagesType(soap);
    std::lock_guard<std::mutex> lock(impl_.mu);
    const ewstype__TargetFolderIdType* target = req->ParentFolderId;
    const Ews_Test_Folder* parent =
      impl_.resolve(soap, target->__union_TargetFolderIdType, target->union_TargetFolderIdType.FolderId,
                    target->union_TargetFolderIdType.DistinguishedFolderId);
    // The id is copied because add_folder_locked below can move folder_list and leave parent
    // dangling.
    std::string parent_id = parent ? parent->id : "";
    for (const __ewstype__union_NonEmptyArrayOfFoldersType& c : req->Folders->__union_NonEmptyArrayOfFoldersType)
      {
        ewsmsg__FolderInfoResponseMessageType* m = soap_new_ewsmsg__FolderInfoResponseMessageType(soap);
        // The choice number becomes the new folder's type, so a CalendarFolder request makes a
        // type-2 folder.
        int type = c.__union_NonEmptyArrayOfFoldersType;
        const ewstype__BaseFolderType* requested = folder_of_choice(type, c.union_NonEmptyArrayOfFoldersType);
        std::string name = requested && requested->DisplayName ? *requested->DisplayName : "";
        // When the parent is unknown, every requested folder gets ErrorParentFolderNotFound.
        if (parent_id.empty())
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorParentFolderNotFound, PARENT_NOT_FOUND_TEXT);
        else if (!requested)
          set_error(soap, m, ewsmsg__ResponseCodeType__ErrorInvalidRequest, "The request is invalid.");
        else
          {
            // Exchange compares folder names without regard to case, hidden folders included.
            bool exists = false;
            // Folders created earlier in the same request are already in folder_list, so two equal
            // names in one request give ErrorFolderExists for the second.
            for (const Ews_Test_Folder& f : impl_.folder_list)
              if (f.parent_id == parent_id && !f.id.empty() && iequals(f.display_name, name))
                exists = true;
            m->Folders = soap_new_ewstype__ArrayOfFoldersType(soap);
            if (exists)
              set_error(soap, m, ewsmsg__ResponseCodeType__ErrorFolderExists, FOLDER_EXISTS_TEXT);
            else
              {
                std::string id = impl_.add_folder_locked(parent_id, name, type, false);
                set_success(soap, m);
                __ewstype__union_ArrayOfFoldersType choice;
                Ews_Test_Folder created = *impl_.find_folder(id);
                ewstype__BaseFolderType* e = put_folder(choice, created);
                e->DisplayName = nullptr;  // Exchange returns only the new FolderId
                m->Folders->__union_ArrayOfFoldersType.push_back(choice);
              }
          }
        __ewsmsg__union_ArrayOfResponseMessagesType entry;
        entry.__union_ArrayOfResponseMessagesType =
          SOAP_UNION__ewsmsg__union_ArrayOfResponseMessagesType_CreateFolderResponseMessage;
        entry.union_ArrayOfResponseMessagesType.CreateFolderResponseMessage = m;
        r->ResponseMessages->__union_ArrayOfResponseMessagesType.push_back(entry);
      }
    resp.ewsmsg__CreateFolderResponse = r;
    return SOAP_OK;
  }
};
}  // namespace

// ---- network ------------------------------------------------------------------------------------

void Ews_Test_Server_Impl::start()
{
  std::call_once(g_process_setup, process_setup);
  // SOAP_C_UTFSTRING keeps strings as UTF-8. Keep-alive lets one connection carry several
  // requests, which is what the connection numbers in records show.
  master = soap_new1(SOAP_C_UTFSTRING | SOAP_IO_KEEPALIVE);
  if (!master)
    {
      ADD_FAILURE() << "EWS test server: no memory for the SOAP context";
      return;
    }
  // MSG_NOSIGNAL on sends adds to the SIGPIPE setting in process_setup.
  master->bind_flags = SO_REUSEADDR;
  master->socket_flags = MSG_NOSIGNAL;
  // Both timeouts are 30 seconds, so a silent client ties up its connection thread for at most
  // that long per read or write.
  master->recv_timeout = 30;
  master->send_timeout = 30;
  if (options.https)
    {
      const Test_Certs& certs = test_certs();
      std::string cert = certs.server_cert, key = certs.server_key;
      if (options.cert == Ews_Server_Cert::WRONG_HOST)
        cert = certs.wrong_host_cert, key = certs.wrong_host_key;
      else if (options.cert == Ews_Server_Cert::UNTRUSTED)
        cert = certs.untrusted_cert, key = certs.untrusted_key;
      // The TLS context does not ask clients for certificates. The chosen chain and key are then
      // loaded straight into master's SSL_CTX.
      if (soap_ssl_server_context(master, SOAP_SSL_NO_AUTHENTICATION, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr) != SOAP_OK ||
          !master->ctx || SSL_CTX_use_certificate_chain_file(master->ctx, cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(master->ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        {
          ADD_FAILURE() << "EWS test server: cannot set up TLS with " << cert;
          return;
        }
    }
  // Port 0 lets the kernel pick a free port; the backlog is 64.
  if (!soap_valid_socket(soap_bind(master, "127.0.0.1", 0, 64)))
    {
      ADD_FAILURE() << "EWS test server: cannot bind to 127.0.0.1";
      return;
    }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Reads back the port the kernel chose, which endpoint() and port() report.
  if (getsockname(master->master, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
      ADD_FAILURE() << "EWS test server: getsockname failed";
      return;
    }
  port = ntohs(addr.sin_port);
  if (pipe2(wake, O_CLOEXEC) != 0)
    {
      ADD_FAILURE() << "EWS test server: pipe failed";
      return;
    }
  // The acceptor starts only after every step succeeded. After any failure no thread runs, and
  // port may still be 0.
  acceptor = std::thread([this] { accept_loop(); });
}

void Ews_Test_Server_Impl::accept_loop()
{
  for (;;)
    {
      pollfd fds[2] = { { master->master, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
      // Blocks with no timeout until a client connects or stop writes to the pipe. A signal
      // interruption just polls again.
      int n = ::poll(fds, 2, -1);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          return;
        }
      if (fds[1].revents)
        return;
      if (!(fds[0].revents & POLLIN))
        continue;
      SOAP_SOCKET sk = soap_accept(master);
      if (!soap_valid_socket(sk))
        {
          // A failed accept does not end the loop; a lasting failure (no descriptors left) must not
          // spin it either.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
      // Finished connection threads are joined before a new one is added, so the list does not
      // grow with closed connections.
      reap();
      struct soap* c = soap_copy(master);
      // soap_accept left the new socket in master->socket. The copy now owns it, and master is
      // cleared so it no longer refers to it.
      master->socket = SOAP_INVALID_SOCKET;
      if (c)
        c->master = SOAP_INVALID_SOCKET;  // the copy must never close the listening socket
      if (!c)
        {
          ::close(sk);
          continue;
        }
      size_t number;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The number is taken under mu because connection_count reads it from the test thread.
        number = ++connections;
      }
      // The connection is registered with its socket before its thread starts, so stop() can
      // always shut it down. The thread's close hook waits on conn_mu until this block ends.
      std::lock_guard<std::mutex> lock(conn_mu);
      conns.emplace_back(new Connection);
      Connection* conn = conns.back().get();
      conn->socket = sk;
      conn->thread = std::thread([this, c, conn, number] { serve_connection(c, conn, number); });
    }
}

void Ews_Test_Server_Impl::serve_connection(struct soap* c, Connection* conn, size_t number)
{
  Connection_State st;
  st.impl = this;
  st.conn = conn;
  st.number = number;
  // The original callbacks are saved before the hooks replace them, since the hooks forward to
  // them.
  st.frecv = c->frecv;
  st.fparsehdr = c->fparsehdr;
  st.fclosesocket = c->fclosesocket;
  c->user = &st;
  c->frecv = recording_recv;
  c->fparsehdr = recording_parsehdr;
  c->fclosesocket = registered_close;
  c->fserveloop = free_request_memory;

  // With https, the TLS handshake must succeed; otherwise nothing is served and the socket is
  // closed below.
  if (!options.https || soap_ssl_accept(c) == SOAP_OK)
    {
      Connection_Service service(c, *this);
      service.serve();
      // Bytes left over with a complete header block belong to a request that reached no
      // operation, such as a GET.
      if (!st.raw.empty() && st.raw.find("\r\n\r\n") != std::string::npos)
        {
          // A request that never reached an operation (unreadable XML, a GET, ...).
          Ews_Recorded_Request r = take_record(c, "");
          // A gSOAP error between 100 and 599 is an HTTP status and is kept; anything else is
          // stored as 400.
          r.status = c->error >= 100 && c->error < 600 ? c->error : 400;
          add_record(std::move(r));
        }
      service.destroy();
    }
  c->keep_alive = 0;
  soap_closesock(c);
  // A socket still open after soap_closesock is closed through registered_close, so its
  // registration is cleared first.
  if (soap_valid_socket(c->socket))
    {
      registered_close(c, c->socket);
      c->socket = SOAP_INVALID_SOCKET;
    }
  soap_destroy(c);
  soap_end(c);
  soap_free(c);
  // Set only after all cleanup, so a thread joined by reap has nothing left to do.
  conn->done = true;
}

void Ews_Test_Server_Impl::reap()
{
  // Only threads marked done are joined, so reap never waits on an open connection.
  std::lock_guard<std::mutex> lock(conn_mu);
  for (auto it = conns.begin(); it != conns.end();)
    {
      if ((*it)->done)
        {
          (*it)->thread.join();
          it = conns.erase(it);
        }
      else
        ++it;
    }
}

void Ews_Test_Server_Impl::stop()
{
  {
    std::lock_guard<std::mutex> lock(mu);
    // stopping is set under mu and then announced, so a scripted delay in wait_ms ends at once.
    stopping = true;
  }
  stop_cv.notify_all();
  if (acceptor.joinable())
    {
      char b = 1;
      if (::write(wake[1], &b, 1) < 0)
        {
          // the pipe cannot be full: one byte is ever written
        }
      acceptor.join();
    }
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(conn_mu);
    for (auto& conn : conns)
      if (soap_valid_socket(conn->socket))
        ::shutdown(conn->socket, SHUT_RDWR);
    // The list is swapped out so the joins run without conn_mu held; the exiting threads take
    // conn_mu in registered_close.
    all.swap(conns);
  }
  for (auto& conn : all)
    conn->thread.join();
  // master is freed only after every connection thread has been joined.
  if (master)
    {
      soap_destroy(master);
      soap_end(master);
      soap_free(master);
      master = nullptr;
    }
  for (int& fd : wake)
    if (fd >= 0)
      {
        ::close(fd);
        fd = -1;
      }
}

// ---- the public face ----------------------------------------------------------------------------

Ews_Test_Server::Ews_Test_Server(const Ews_Server_Options& options) : impl_(new Ews_Test_Server_Impl)
{
  // The mailbox is built before start, so the first accepted request already sees the standard
  // folders.
  impl_->options = options;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->initial_tree();
  }
  impl_->start();
}

Ews_Test_Server::~Ews_Test_Server()
{
  // Stopping joins every thread before the shared state is destroyed.
  impl_->stop();
}

std::string Ews_Test_Server::endpoint() const
{
  // Uses the address the server binds to. endpoint_localhost gives the same port by name, for
  // tests of host name checks.
  return std::string(impl_->options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) +
         EWS_PATH;
}

std::string Ews_Test_Server::endpoint_localhost() const
{
  return std::string(impl_->options.https ? "https" : "http") + "://localhost:" + std::to_string(impl_->port) +
         EWS_PATH;
}

int Ews_Test_Server::port() const
{
  return impl_->port;
}

void Ews_Test_Server::require_basic(const std::string& user, const std::string& password)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->basic_user = user;
  // An empty user turns off Basic auth, and the password is cleared with it.
  impl_->basic_password = user.empty() ? "" : password;
}

void Ews_Test_Server::require_bearer(const std::string& token)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->bearer_token = token;
}

std::string Ews_Test_Server::root_id() const
{
  return distinguished_folder_id("msgfolderroot");
}

std::string Ews_Test_Server::distinguished_folder_id(const std::string& name) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  const Ews_Test_Folder* f = impl_->find_distinguished(name);
  return f ? f->id : "";
}

std::string Ews_Test_Server::add_folder(const std::string& parent_id, const std::string& display_name, int type,
                                        bool hidden)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Adding under an unknown parent records a test failure and returns an empty id instead of
  // creating an orphan.
  if (!impl_->find_folder(parent_id))
    {
      ADD_FAILURE() << "EWS test server: no folder '" << parent_id << "' to add '" << display_name << "' to";
      return "";
    }
  return impl_->add_folder_locked(parent_id, display_name, type, hidden);
}

std::string Ews_Test_Server::add_item(const std::string& folder_id, Ews_Test_Item item)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->find_folder(folder_id))
    {
      ADD_FAILURE() << "EWS test server: no folder '" << folder_id << "' to add an item to";
      return "";
    }
  // A taken id is refused, because add_item_locked would silently replace that item.
  if (!item.id.empty() && impl_->item_map.count(item.id))
    {
      ADD_FAILURE() << "EWS test server: item id '" << item.id << "' is taken";
      return "";
    }
  return impl_->add_item_locked(folder_id, std::move(item));
}

// With count 3 and base_time T, this adds "Item 1" to "Item 3" created at T+1 to T+3, so items()
// lists "Item 3" first. It stops at the first failed add and returns the ids made so far.
std::vector<std::string> Ews_Test_Server::add_messages(const std::string& folder_id, int count, time_t base_time)
{
  std::vector<std::string> ids;
  for (int i = 1; i <= count; ++i)
    {
      std::string n = std::to_string(i);
      std::string id = add_item(folder_id, Ews_Test_Item::message("Item " + n, "data of item " + n, base_time + i));
      if (id.empty())
        break;
      ids.push_back(id);
    }
  return ids;
}

void Ews_Test_Server::reset_mailbox()
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Items, folders and ids made by tests are gone, but scripts, records and credentials remain.
  impl_->initial_tree();
}

std::vector<Ews_Test_Folder> Ews_Test_Server::folders() const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->folder_list;
}

std::vector<Ews_Test_Folder> Ews_Test_Server::child_folders(const std::string& parent_id) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<Ews_Test_Folder> out;
  // Only direct children are returned, hidden ones included; an empty parent id gives the root.
  for (const Ews_Test_Folder& f : impl_->folder_list)
    if (f.parent_id == parent_id)
      out.push_back(f);
  return out;
}

std::optional<Ews_Test_Folder> Ews_Test_Server::folder(const std::string& id) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  const Ews_Test_Folder* f = impl_->find_folder(id);
  if (!f)
    return std::nullopt;
  return *f;
}

std::vector<Ews_Test_Item> Ews_Test_Server::items(const std::string& folder_id) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<Ews_Test_Item> out;
  // Newest first, in the same order FindItem pages through.
  for (const Item_Entry* e : impl_->sorted_items(folder_id))
    out.push_back(e->item);
  return out;
}

std::optional<Ews_Test_Item> Ews_Test_Server::item(const std::string& id) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->item_map.find(id);
  if (it == impl_->item_map.end())
    return std::nullopt;
  return it->second.item;
}

std::string Ews_Test_Server::item_data(const std::string& id) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->item_map.find(id);
  // An unknown id and an item with empty data both give an empty string.
  return it == impl_->item_map.end() ? "" : it->second.item.data;
}

size_t Ews_Test_Server::item_count() const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->item_map.size();
}

void Ews_Test_Server::set_find_item_page_limit(int limit)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Zero turns the cap off again.
  impl_->page_limit = limit;
}

void Ews_Test_Server::script(const Ews_Reply& reply)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Appended after any replies still waiting, so scripts add up across calls.
  impl_->queue.push_back(reply);
}

void Ews_Test_Server::script(const std::vector<Ews_Reply>& replies)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queue.insert(impl_->queue.end(), replies.begin(), replies.end());
}

void Ews_Test_Server::script_every(const Ews_Reply& reply)
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Used for every request once the one-shot queue is empty, until it is changed or clear_script
  // runs.
  impl_->every = reply;
}

void Ews_Test_Server::clear_script()
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queue.clear();
  // A default reply means later requests are answered normally from the mailbox.
  impl_->every = Ews_Reply();
}

size_t Ews_Test_Server::scripted_left() const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->queue.size();
}

std::vector<Ews_Recorded_Request> Ews_Test_Server::requests() const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A copy taken under the lock, so it stays stable while connection threads keep adding records.
  return impl_->recorded;
}

size_t Ews_Test_Server::request_count() const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->recorded.size();
}

std::vector<Ews_Recorded_Request> Ews_Test_Server::requests_of(const std::string& operation) const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<Ews_Recorded_Request> out;
  for (const Ews_Recorded_Request& r : impl_->recorded)
    if (r.operation == operation)
      out.push_back(r);
  return out;
}

void Ews_Test_Server::clear_requests()
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->recorded.clear();
}

size_t Ews_Test_Server::connection_count() const
{
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connections;
}
}  // namespace test_support
