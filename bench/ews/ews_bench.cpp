// How much the library adds to the generated proxy on the two heavy roads of a backup:
//
//  1. ExportItems of one batch of 50 items of 1 MiB: EWS_Client::export_items (matching every
//     message to its request, detaching the decoded bytes into the requests) against the bare
//     proxy merely reading the same reply; and the peak memory of one such export against the
//     decoded bytes of the batch, each measured in a fresh process of its own.
//  2. FindItem of one page of 1000 items: EWS_Client::list_items (reading and converting every
//     item) against the bare proxy reading the same reply; and the memory that a client keeps
//     of its listings in its SOAP context, per listed item.
//
// A loopback HTTP server in this process replays one pre-rendered reply per operation, so both
// sides read identical bytes.  The runs of both sides alternate, and the medians are compared.
//
//   ews_bench [runs]             (default 15 export runs; the listing runs twice as many)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <ace/Log_Msg.h>

#include "soapExchangeServiceBindingProxy.h"
#include "soapH.h"

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_params.h"

namespace
{
// Batch size of the export: the reply carries this many messages, and Library::export_batch asks
// for exactly these ids, item_id(0) to item_id(49).
const int EXPORT_ITEMS = 50;
// Decoded size of each exported item, 1 MiB, so one batch decodes to 50 MiB, the figure the peak
// memory is compared with.
const std::size_t ITEM_BYTES = std::size_t(1) << 20;
const int PAGE_ITEMS = 1000;

const char* const MSG_NS = "http://schemas.microsoft.com/exchange/services/2006/messages";
const char* const TYPES_NS = "http://schemas.microsoft.com/exchange/services/2006/types";

// ---- replies ---------------------------------------------------------------------------------

std::string base64(const unsigned char* p, std::size_t n)
{
  // The loop takes whole 3-byte groups. For ITEM_BYTES = 1,048,576 = 3 × 349,525 + 1 it stops at i
  // = 1,048,575, so the one-byte tail branch adds two characters and "==".
  static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output length: for n = 1,048,576, (n + 2) / 3 × 4 = 1,398,104 characters, so the string
  // never regrows.
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < n; i += 3)
    {
      // Packs three bytes into 24 bits, which the next four lines cut into four 6-bit indices into
      // T.
      const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
      out += T[v >> 18];
      out += T[(v >> 12) & 63];
      out += T[(v >> 6) & 63];
      out += T[v & 63];
    }
  // One byte is left over: it yields two characters, padded with "==".
  if (i + 1 == n)
    {
      const unsigned v = p[i] << 16;
      out += T[v >> 18];
      out += T[(v >> 12) & 63];
      out += "==";
    }
  else if (i + 2 == n)
    {
      // Two bytes are left over: they yield three characters, padded with one '='.
      const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
      out += T[v >> 18];
      out += T[(v >> 12) & 63];
      out += T[(v >> 6) & 63];
      out += '=';
    }
  return out;
}

// Wraps a body in a SOAP envelope with a ServerVersionInfo header, so both sides parse the same
// header before the body.
std::string envelope(const std::string& body)
{
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                     "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                     "<s:Header><h:ServerVersionInfo MajorVersion=\"14\" MinorVersion=\"3\" MajorBuildNumber=\"123\" "
                     "MinorBuildNumber=\"3\" Version=\"Exchange2010_SP2\" xmlns:h=\"") +
         TYPES_NS + "\"/></s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Builds a fixed-shape id around a six-digit number. The export reply, the FindItem reply and both
// clients' requests all call it with the same n, so the ids in requests match those in replies.
std::string item_id(int n)
{
  char id[160];
  std::snprintf(id, sizeof id, "AAMkAGI2TG93AAA=%06d-AQAAAAAAAA0VAAAAAAAAA2vvAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                n);
  return id;
}

// Renders the whole ExportItems reply once. Each of the 50 messages carries 1 MiB of pseudo-random
// bytes in base64, so the XML is roughly 50 × 1.4 MB.
std::string export_reply()
{
  std::string body =
    std::string("<m:ExportItemsResponse xmlns:m=\"") + MSG_NS + "\" xmlns:t=\"" + TYPES_NS + "\"><m:ResponseMessages>";
  std::vector<unsigned char> bytes(ITEM_BYTES);
  // The generator state runs on across all items, so each item gets different bytes. A fixed start
  // makes every rendering identical.
  unsigned long long x = 88172645463325252ull;
  for (int n = 0; n < EXPORT_ITEMS; ++n)
    {
      for (unsigned char& b : bytes)
        {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          b = static_cast<unsigned char>(x);
        }
      body += "<m:ExportItemsResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
              "<m:ItemId Id=\"" +
              item_id(n) + "\" ChangeKey=\"CQAAABYAAAA" + std::to_string(n) + "\"/><m:Data>" +
              base64(bytes.data(), bytes.size()) + "</m:Data></m:ExportItemsResponseMessage>";
    }
  body += "</m:ResponseMessages></m:ExportItemsResponse>";
  return envelope(body);
}

// Renders one FindItem page of PAGE_ITEMS messages, each with its id, subject, sender, flags and
// three timestamps, to give list_items a realistic amount of converting per item.
std::string find_item_reply()
{
  std::string body = std::string("<m:FindItemResponse xmlns:m=\"") + MSG_NS + "\" xmlns:t=\"" + TYPES_NS +
                     "\"><m:ResponseMessages><m:FindItemResponseMessage ResponseClass=\"Success\">"
                     "<m:ResponseCode>NoError</m:ResponseCode><m:RootFolder IndexedPagingOffset=\"1000\" "
                     "TotalItemsInView=\"5000\" IncludesLastItemInRange=\"false\"><t:Items>";
  for (int n = 0; n < PAGE_ITEMS; ++n)
    {
      // 1024 bytes hold the formatted timestamp and flag elements of one message; the numbers
      // printed have at most four digits each.
      char times[1024];
      std::snprintf(
        times, sizeof times,
        "<t:DateTimeReceived>2023-05-%02dT10:%02d:%02dZ</t:DateTimeReceived><t:Size>%d</t:Size>"
        "<t:Importance>Normal</t:Importance><t:IsSubmitted>false</t:IsSubmitted><t:IsDraft>false</t:IsDraft>"
        "<t:IsFromMe>false</t:IsFromMe><t:IsResend>false</t:IsResend><t:IsUnmodified>true</t:IsUnmodified>"
        "<t:DateTimeSent>2023-05-%02dT10:%02d:%02dZ</t:DateTimeSent>"
        "<t:DateTimeCreated>2023-05-%02dT10:%02d:%02dZ</t:DateTimeCreated>"
        "<t:HasAttachments>false</t:HasAttachments>",
        1 + n % 28, n % 60, n % 59, 2000 + n, 1 + n % 28, n % 60, n % 59, 1 + n % 28, n % 60, n % 58);
      body += "<t:Message><t:ItemId Id=\"" + item_id(n) + "\" ChangeKey=\"CQAAABYAAAA" + std::to_string(n) +
              "\"/><t:ParentFolderId Id=\"AAMkAGI2TG93AAAuAAAAAAA=\" ChangeKey=\"AQAAAA==\"/>"
              "<t:ItemClass>IPM.Note</t:ItemClass><t:Subject>Quarterly report, revision " +
              std::to_string(n) + "</t:Subject><t:Sensitivity>Normal</t:Sensitivity>" + times +
              "<t:From><t:Mailbox><t:Name>Ann Example</t:Name><t:EmailAddress>ann@example.com</t:EmailAddress>"
              "<t:RoutingType>SMTP</t:RoutingType></t:Mailbox></t:From><t:IsRead>true</t:IsRead></t:Message>";
    }
  body += "</t:Items></m:RootFolder></m:FindItemResponseMessage></m:ResponseMessages></m:FindItemResponse>";
  return envelope(body);
}

// Content-Length together with "Connection: close" lets the client know where the body ends, and
// tells it not to reuse the connection.
std::string http_reply(const std::string& body)
{
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Bytes the allocator has handed out and not got back, mapped blocks included.
std::size_t heap_in_use()
{
  // uordblks counts bytes in use from the main heap and hblkhd bytes in separately mapped blocks;
  // large blocks such as the 1 MiB items end up in the latter.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// ---- the replaying server --------------------------------------------------------------------

class Replay_Server
{
public:
  // Binds to port 0 on loopback so the kernel picks a free port. getsockname then reads that port
  // back for endpoint().
  Replay_Server(std::string export_reply, std::string find_item_reply)
    : export_(std::move(export_reply)), find_item_(std::move(find_item_reply))
  {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Any bind or listen failure ends the whole program, since neither side can be measured
    // without the server.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
      {
        std::perror("bench server");
        std::exit(1);
      }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The serving thread is started last, once fd_ and port_ are set, because run() reads fd_.
    thread_ = std::thread([this] { run(); });
  }

  // Setting stop_ before shutdown matters: shutdown makes a blocked accept fail, and run() then
  // sees stop_ and leaves the loop, so join returns.
  ~Replay_Server()
  {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/EWS/Exchange.asmx"; }

private:
  // Serves one connection at a time, so the bare client, the library client and a measuring child
  // are answered strictly in turn.
  void run()
  {
    while (!stop_)
      {
        const int c = accept(fd_, nullptr, nullptr);
        // A failed accept, including the one caused by the destructor's shutdown, just goes back
        // to the stop_ test.
        if (c < 0)
          continue;
        serve(c);
        close(c);
      }
  }

  // Reads one request (Content-Length or chunked) and answers by its SOAPAction.
  void serve(int c)
  {
    std::string in;
    char buf[65536];
    std::size_t header_end;
    // Reads until the end of the headers. If the peer closes first, nothing is answered.
    while ((header_end = in.find("\r\n\r\n")) == std::string::npos)
      {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
          return;
        in.append(buf, static_cast<std::size_t>(n));
      }
    std::string head = in.substr(0, header_end);
    // Lowercasing makes the header names and the routing test below case-insensitive.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
    const std::size_t length_at = head.find("content-length:");
    const bool chunked = head.find("transfer-encoding: chunked") != std::string::npos;
    const std::size_t body_start = header_end + 4;
    for (;;)
      {
        bool complete;
        if (chunked)
          complete = in.find("\r\n0\r\n\r\n", body_start - 2) != std::string::npos;
        else
          complete = length_at == std::string::npos ||
                     in.size() - body_start >= std::strtoull(head.c_str() + length_at + 15, nullptr, 10);
        if (complete)
          break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
          return;
        in.append(buf, static_cast<std::size_t>(n));
      }
    // Routes on the lowercased headers, typically the SOAPAction. Anything not naming ExportItems
    // gets the FindItem reply.
    const std::string& reply = head.find("/exportitems") != std::string::npos ? export_ : find_item_;
    for (std::size_t sent = 0; sent < reply.size();)
      {
        // MSG_NOSIGNAL keeps a client that closed early from killing the process with SIGPIPE. A
        // failed send simply drops the rest.
        const ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
          return;
        sent += static_cast<std::size_t>(n);
      }
    // Shutting down the write side marks the end of the reply before run() closes the socket.
    shutdown(c, SHUT_WR);
  }

  const std::string export_;
  const std::string find_item_;
  // The listening socket is shared with the destructor, whose shutdown wakes the serving thread.
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on the main thread while run() reads it on the serving
  // thread.
  std::atomic<bool> stop_{ false };
  std::thread thread_;
};

// ---- the two sides -------------------------------------------------------------------------

typedef std::chrono::steady_clock Clock;

double ms_since(Clock::time_point t0)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  // For an even count the median averages the two middle values, e.g. {1, 2, 4, 9} gives 3. main
  // never passes an empty vector, since runs is at least 3.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void fail(const char* what)
{
  std::fprintf(stderr, "ews_bench: %s\n", what);
  std::exit(1);
}

// The bare generated proxy, set up as EWS_Client::init sets up its own: the same mode, TLS
// context and time-outs, and the same header and credentials on every request.
struct Bare
{
  // The proxy gets a pointer into endpoint_, which is declared before proxy and so is constructed
  // first.
  explicit Bare(const std::string& endpoint) : endpoint_(endpoint), proxy(endpoint_.c_str(), SOAP_C_UTFSTRING)
  {
    version.Version = ewstype__ExchangeVersionType__Exchange2010_USCORESP1;
    if (soap_ssl_client_context(proxy.soap, SOAP_SSL_DEFAULT, NULL, NULL, NULL, NULL, NULL) != SOAP_OK)
      fail("soap_ssl_client_context failed");
    proxy.soap->send_timeout = EWS_Params::send_timeout();
    proxy.soap->recv_timeout = EWS_Params::recv_timeout();
    proxy.soap->connect_timeout = EWS_Params::conn_timeout();
    proxy.soap->connect_retry = EWS_Params::conn_retry_times();
  }

  void headers()
  {
    // Credentials and the version header are set again before each request, since release() runs
    // destroy on the proxy between runs.
    proxy.soap->userid = "bench@example.com";
    proxy.soap->passwd = "bench";
    proxy.soap_header(NULL, NULL, NULL, &version, NULL, NULL);
  }

  // One ExportItems of the batch; the reply is read and nothing else is done with it.
  void export_batch()
  {
    headers();
    ewstype__NonEmptyArrayOfItemIdsType ids;
    for (int n = 0; n < EXPORT_ITEMS; ++n)
      {
        // The ids are made in the proxy's SOAP context, so they live until release() at the end of
        // the run.
        ewstype__ItemIdType* id = soap_new_ewstype__ItemIdType(proxy.soap);
        id->Id = item_id(n);
        ids.ItemId.push_back(id);
      }
    ewsmsg__ExportItemsType request;
    request.ItemIds = &ids;
    __ewsmsg__ExportItemsResponse response;
    // Success also requires one response message per requested id, so a short or failed reply
    // cannot pass for a fast one.
    if (proxy.ExportItems(&request, response) != SOAP_OK || response.ewsmsg__ExportItemsResponse == NULL ||
        response.ewsmsg__ExportItemsResponse->ResponseMessages->__union_ArrayOfResponseMessagesType.size() !=
          static_cast<std::size_t>(EXPORT_ITEMS))
      fail("bare ExportItems failed");
  }

  // The reply is read into a response of its own, made and dropped within the run.
  void find_page()
  {
    headers();
    // The folder id and its holder are made in the SOAP context. The rest of the request lives on
    // this stack frame only for the duration of the call.
    __ewstype__union_NonEmptyArrayOfBaseFolderIdsType* parent =
      soap_new___ewstype__union_NonEmptyArrayOfBaseFolderIdsType(proxy.soap);
    parent->__union_NonEmptyArrayOfBaseFolderIdsType =
      SOAP_UNION__ewstype__union_NonEmptyArrayOfBaseFolderIdsType_FolderId;
    parent->union_NonEmptyArrayOfBaseFolderIdsType.FolderId = soap_new_ewstype__FolderIdType(proxy.soap);
    parent->union_NonEmptyArrayOfBaseFolderIdsType.FolderId->Id = "AAMkAGI2TG93AAAuAAAAAAA=";

    ewstype__ItemResponseShapeType shape;
    shape.BaseShape = ewstype__DefaultShapeNamesType__Default;
    // Asks for one page of PAGE_ITEMS items, newest created first, from the start of the folder.
    int max = PAGE_ITEMS;
    ewstype__IndexedPageViewType view;
    view.MaxEntriesReturned = &max;
    view.BasePoint = ewstype__IndexBasePointType__Beginning;
    ewstype__PathToUnindexedFieldType created;
    created.FieldURI = ewstype__UnindexedFieldURIType__item_x003aDateTimeCreated;
    __ewstype__union_FieldOrderType path;
    path.__union_FieldOrderType = SOAP_UNION__ewstype__union_FieldOrderType_FieldURI;
    path.union_FieldOrderType.FieldURI = &created;
    ewstype__FieldOrderType order;
    order.Order = ewstype__SortDirectionType__Descending;
    order.__union_FieldOrderType.push_back(path);
    ewstype__NonEmptyArrayOfFieldOrdersType sort;
    sort.FieldOrder.push_back(&order);
    ewstype__NonEmptyArrayOfBaseFolderIdsType parents;
    // The union element is copied into the array, whose FolderId pointer still refers to the
    // context-allocated id.
    parents.__union_NonEmptyArrayOfBaseFolderIdsType.push_back(*parent);

    ewsmsg__FindItemType request;
    request.ItemShape = &shape;
    request.__union_FindItemType = SOAP_UNION__ewsmsg__union_FindItemType_IndexedPageItemView;
    request.union_FindItemType.IndexedPageItemView = &view;
    request.SortOrder = &sort;
    request.ParentFolderIds = &parents;
    __ewsmsg__FindItemResponse response;
    if (proxy.FindItem(&request, response) != SOAP_OK || response.ewsmsg__FindItemResponse == NULL)
      fail("bare FindItem failed");
  }

  void release() { proxy.destroy(); }

  std::string endpoint_;
  ExchangeServiceBindingProxy proxy;
  _ewstype__RequestServerVersion version;
};

struct Library
{
  explicit Library(const std::string& endpoint)
  {
    // Both clients use the same credentials as the bare proxy, so the requests are alike.
    if (!client.init(endpoint, "bench@example.com", secure_string("bench"), nullptr, nullptr))
      fail("EWS_Client::init failed");
  }

  void export_batch(EWS_Export_Requests& requests)
  {
    // Resets the caller's vector to 50 fresh requests, so no data from an earlier run is carried
    // over.
    requests.assign(EXPORT_ITEMS, EWS_Export_Request());
    for (int n = 0; n < EXPORT_ITEMS; ++n)
      requests[n].id = item_id(n);
    if (!client.export_items(requests))
      fail("export_items failed");
  }

  // Each page goes into a vector of its own, made and dropped within the run, as the bare side's
  // reply is.
  void find_page()
  {
    EWS_Items items;
    // The count check makes sure the whole page was converted, not only read.
    if (!client.list_items(std::string("AAMkAGI2TG93AAAuAAAAAAA="), std::back_inserter(items), 0, PAGE_ITEMS) ||
        items.size() != static_cast<std::size_t>(PAGE_ITEMS))
      fail("list_items failed");
  }

  // What the host may do between operations: free the replies kept in the SOAP context.
  void release() { client.proxy()->destroy(); }

  EWS_Client client;
};

// ---- peak memory, in a process of its own ----------------------------------------------------

long status_kib(const char* field)
{
  // Returns the number after the given field name in kB, e.g. "VmHWM:   81234 kB" gives 81234, or
  // -1 if the field is absent.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::strlen(field), field) == 0)
      return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Child mode: one export; prints the peak resident size above the size before the export.
int measure(const std::string& side, const std::string& endpoint)
{
  // The baseline is taken after the client is built, so only the export's own growth counts. VmHWM
  // is the process's high-water mark, so peak − before is the rise during the export.
  long before = 0, peak = 0;
  if (side == "library")
    {
      Library lib(endpoint);
      EWS_Export_Requests requests;
      before = status_kib("VmRSS:");
      lib.export_batch(requests);
      peak = status_kib("VmHWM:");
      // Checks that each request received its full 1 MiB of detached bytes, so the peak belongs to
      // a complete export.
      for (const EWS_Export_Request& r : requests)
        if (r.data.size != static_cast<int>(ITEM_BYTES))
          fail("an exported item has the wrong size");
    }
  else
    {
      Bare bare(endpoint);
      before = status_kib("VmRSS:");
      bare.export_batch();
      peak = status_kib("VmHWM:");
    }
  std::printf("%ld\n", peak - before);
  return 0;
}

double measured_peak_mib(const std::string& side, const std::string& endpoint)
{
  // readlink does not end the name with a null, so one byte is kept free for it.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    fail("cannot find this program");
  self[n] = '\0';
  // Re-runs this program in child mode against the parent's server. The quotes keep a path with
  // spaces in one argument.
  const std::string command = "'" + std::string(self) + "' --measure " + side + " " + endpoint;
  FILE* out = popen(command.c_str(), "r");
  long kib = -1;
  // A child that fails prints no number, so the scan fails and the whole benchmark stops.
  if (out == NULL || std::fscanf(out, "%ld", &kib) != 1)
    fail("the measuring process failed");
  pclose(out);
  return kib / 1024.0;
}

void quiet_logging()
{
  // Keeps only warnings and worse, so client logging is not written to the output during the timed
  // runs.
  ACE_LOG_MSG->priority_mask(LM_WARNING | LM_ERROR | LM_CRITICAL | LM_ALERT | LM_EMERGENCY, ACE_Log_Msg::PROCESS);
}
}

int main(int argc, char* argv[])
{
  quiet_logging();
  // Child mode is checked first, so a measuring child neither renders replies nor starts a server
  // of its own.
  if (argc == 4 && std::strcmp(argv[1], "--measure") == 0)
    return measure(argv[2], argv[3]);

  // At least three runs; a user-given count below that is raised to three.
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

  std::printf("Rendering the replies ...\n");
  const std::string export_body = export_reply();
  // Both replies are rendered before any timing, so rendering never falls inside a run.
  Replay_Server server(http_reply(export_body), http_reply(find_item_reply()));
  std::printf("ExportItems reply: %.1f MiB of XML for %d items of %.1f MiB\n\n", export_body.size() / 1048576.0,
              EXPORT_ITEMS, ITEM_BYTES / 1048576.0);

  Bare bare(server.endpoint());
  Library lib(server.endpoint());

  // Export: bare and library in turn, the order swapped every run; one warm-up of each.
  std::vector<double> bare_ms, lib_ms;
  EWS_Export_Requests requests;
  // Run −1 is the unrecorded warm-up.
  for (int r = -1; r < runs; ++r)
    {
      for (int side = 0; side < 2; ++side)
        {
          // Alternates which side goes first. For r = −1, −1 % 2 is −1, so the bare side goes
          // first; at r = 0 the library goes first, at r = 1 the bare side, and so on.
          const bool library_now = (side == 0) == (r % 2 == 0);
          const Clock::time_point t0 = Clock::now();
          if (library_now)
            {
              // Clearing the requests and releasing the context are timed on both sides, so each
              // run includes freeing what it made.
              lib.export_batch(requests);
              requests.clear();
              lib.release();
            }
          else
            {
              bare.export_batch();
              bare.release();
            }
          // Only runs from 0 on are recorded, so each vector holds exactly runs times.
          if (r >= 0)
            (library_now ? lib_ms : bare_ms).push_back(ms_since(t0));
        }
    }
  const double bare_export = median(bare_ms), lib_export = median(lib_ms);
  std::printf("ExportItems, one batch of %d items of 1 MiB, median of %d runs each:\n", EXPORT_ITEMS, runs);
  std::printf("  bare proxy        %9.2f ms\n", bare_export);
  std::printf("  export_items      %9.2f ms\n", lib_export);
  std::printf("  ratio             %9.3fx   (target at most 1.10x)\n\n", lib_export / bare_export);

  // 50 items × 1 MiB = 50.0 MiB of decoded bytes.
  const double decoded = EXPORT_ITEMS * ITEM_BYTES / 1048576.0;
  // Each peak comes from a fresh child process, so neither side's high-water mark is raised by the
  // earlier runs in this process.
  const double lib_peak = measured_peak_mib("library", server.endpoint());
  const double bare_peak = measured_peak_mib("bare", server.endpoint());
  std::printf("Peak memory of one export batch, each in a fresh process (resident size above the start):\n");
  std::printf("  decoded bytes     %9.1f MiB\n", decoded);
  std::printf("  export_items      %9.1f MiB   ratio %.3fx   (target at most 1.30x)\n", lib_peak, lib_peak / decoded);
  std::printf("  bare proxy        %9.1f MiB   ratio %.3fx   (for comparison)\n\n", bare_peak, bare_peak / decoded);

  // Listing: one page of 1000 items, twice as many runs.
  bare_ms.clear();
  lib_ms.clear();
  // Listing uses 2 × runs recorded runs plus one warm-up, with the same alternation as the export.
  for (int r = -1; r < 2 * runs; ++r)
    {
      for (int side = 0; side < 2; ++side)
        {
          const bool library_now = (side == 0) == (r % 2 == 0);
          const Clock::time_point t0 = Clock::now();
          if (library_now)
            {
              lib.find_page();
              lib.release();
            }
          else
            {
              bare.find_page();
              bare.release();
            }
          if (r >= 0)
            (library_now ? lib_ms : bare_ms).push_back(ms_since(t0));
        }
    }
  const double bare_find = median(bare_ms), lib_find = median(lib_ms);
  std::printf("FindItem, one page of %d items read and converted, median of %d runs each:\n", PAGE_ITEMS, 2 * runs);
  std::printf("  bare proxy        %9.2f ms\n", bare_find);
  std::printf("  list_items        %9.2f ms\n", lib_find);
  std::printf("  ratio             %9.3fx   (target at most 1.20x)\n", lib_find / bare_find);

  // What a client keeps of its listings: every reply stays in its SOAP context until the client
  // goes (or the host frees it), whatever became of the records.
  {
    const int pages = 10;
    // A fresh client that never releases, so every FindItem reply it reads stays in its SOAP
    // context and shows up in the heap.
    Library keeper(server.endpoint());
    const std::size_t before = heap_in_use();
    for (int p = 0; p < pages; ++p)
      keeper.find_page();
    const std::size_t after = heap_in_use();
    std::printf("\nMemory a client keeps of its listings, %d pages of %d items:\n", pages, PAGE_ITEMS);
    // Heap growth over 10 pages, divided by 10 × 1000 listed items, gives KB per item.
    std::printf("  SOAP context      %9.2f KB per listed item\n",
                (after - before) / 1024.0 / (static_cast<double>(pages) * PAGE_ITEMS));
  }

  // Called after all clients and measurements are done, as the last step before exit.
  EWS_Params::close_instance();
  return 0;
}
