/*
 * Carries out HTTP exchanges through libcurl. HTTP_Session holds the target and its limits and one
 * easy handle made on first use. url() builds the address from session and request. exchange()
 * configures the handle afresh for each attempt, and on_header and on_body fill a CGI_Response
 * through a shared Exchange_State. HTTP_Session_Factory creates sessions and holds a process-wide
 * extra CA file behind a mutex.
 */
#include "vorlin/http_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "vorlin/cgi_response.h"
#include "vorlin/http_headers.h"
#include "vorlin/http_internal.h"
#include "vorlin/http_request.h"

namespace
{
// ca_file is read and written only under ca_mutex; the getter returns a copy.
std::mutex ca_mutex;
std::string ca_file;

void global_init()
{
  static std::once_flag once;
  // call_once makes concurrent first callers wait for a single curl_global_init.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the curl callbacks of one exchange fill.
struct Exchange_State
{
  CGI_Response* resp;
  int minor_version;
  size_t max_body;
  bool too_large;
  int last_id;  // the field of the previous header line, for folded continuation lines
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user)
{
  Exchange_State* st = static_cast<Exchange_State*>(user);
  const size_t n = size * nmemb;
  std::string& body = st->resp->body();
  // Written as a subtraction so it cannot overflow, since body.size() never exceeds max_body. With
  // max_body 10, a body of 8 and n = 3, 3 > 2 sets too_large, which exchange reports in place of
  // curl's text.
  if (n > st->max_body - body.size())
    {
      st->too_large = true;
      return 0;  // aborts the transfer
    }
  body.append(data, n);
  return n;
}

// curl passes each header line with its CR LF, which the end trim removes.
void trim(const char*& b, const char*& e)
{
  while (b < e && (*b == ' ' || *b == '\t'))
    ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n'))
    --e;
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user)
{
  Exchange_State* st = static_cast<Exchange_State*>(user);
  const size_t n = size * nmemb;
  const char* b = data;
  const char* e = data + n;

  if (n >= 5 && std::memcmp(b, "HTTP/", 5) == 0)
    {
      // A status line starts a new response (after an interim 1xx one, for instance).
      CGI_Response& resp = *st->resp;
      resp.headers().clear();
      resp.body().clear();
      st->last_id = -1;
      const std::string line(b, e);
      int major = 0;
      int minor = 0;
      int status = 0;
      int consumed = 0;
      // "HTTP/1.1 200 OK" gives minor 1, status 200 and the reason "OK"; "HTTP/2 200" takes the
      // second form with minor 0. When neither matches, status stays 0 and the reason is the whole
      // line.
      if (std::sscanf(line.c_str(), "HTTP/%d.%d %d%n", &major, &minor, &status, &consumed) >= 3)
        st->minor_version = minor;
      else if (std::sscanf(line.c_str(), "HTTP/%d %d%n", &major, &status, &consumed) >= 2)
        st->minor_version = 0;
      resp.status(status);
      const char* rb = line.c_str() + consumed;
      const char* re = line.c_str() + line.size();
      trim(rb, re);
      resp.status_string(std::string(rb, re).c_str());
      return n;
    }

  if (n > 0 && (*b == ' ' || *b == '\t'))
    {
      // A folded continuation of the previous field.
      trim(b, e);
      // Joined to the previous value with one space; after an unknown field (last_id -1) the
      // continuation is dropped.
      const char* prev = st->last_id >= 0 ? st->resp->headers().get(st->last_id, true) : NULL;
      if (prev != NULL && b < e)
        st->resp->headers().put(st->last_id, (std::string(prev) + " " + std::string(b, e)).c_str(), true);
      return n;
    }

  const char* colon = static_cast<const char*>(std::memchr(b, ':', n));
  if (colon == NULL)
    return n;  // the blank line at the end of the header
  const char* nb = b;
  const char* ne = colon;
  trim(nb, ne);
  const int id = http_header_id(std::string(nb, ne).c_str());
  // Set even for unknown names, so their continuation lines are dropped too.
  st->last_id = id;
  if (id < 0)
    return n;
  const char* vb = colon + 1;
  const char* ve = e;
  trim(vb, ve);
  st->resp->headers().put(id, std::string(vb, ve).c_str(), false);
  return n;
}

// curl calls this with the TLS context before the handshake; the file is added to its store beside
// the default authorities, and a load failure fails the transfer.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user)
{
  const std::string* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == NULL || X509_STORE_load_locations(store, path->c_str(), NULL) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct Slist
{
  curl_slist* list = NULL;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const char* s)
  {
    // On failure curl_slist_append returns NULL and leaves the old list, which the destructor
    // still frees.
    curl_slist* l = curl_slist_append(list, s);
    if (l == NULL)
      return false;
    list = l;
    return true;
  }
};

struct Url
{
  CURLU* h = curl_url();
  ~Url() { curl_url_cleanup(h); }
};
}

// A negative connect_retries becomes 0, and NULL host and proxy become empty strings; the curl
// handle is made on the first exchange.
HTTP_Session::HTTP_Session(const char* host, unsigned short port, bool ssl, const char* proxy, int connect_retries,
                           bool keep_alive, int connect_timeout, int timeout, size_t max_response_bytes)
  : ACE_Intrusive_Refcountable_T<HTTP_Session, ACE_Thread_Mutex>(0), host_(host != NULL ? host : ""), port_(port),
    ssl_(ssl), proxy_(proxy != NULL ? proxy : ""), connect_retries_(connect_retries > 0 ? connect_retries : 0),
    keep_alive_(keep_alive), connect_timeout_(connect_timeout), timeout_(timeout),
    max_response_bytes_(max_response_bytes), curl_(NULL)
{
}

HTTP_Session::~HTTP_Session()
{
  if (curl_ != NULL)
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string HTTP_Session::url(const HTTP_Request& req) const
{
  global_init();
  Url u;
  // An empty result makes exchange fail with "Invalid request URL".
  if (u.h == NULL || host_.empty())
    return std::string();
  char port[8];
  std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(port_));
  // An IPv6 address is written in brackets.
  const std::string host = host_.find(':') != std::string::npos && host_[0] != '[' ? "[" + host_ + "]" : host_;
  // A path without a leading slash gets one: "api" becomes "/api".
  const std::string path = req.uri()[0] == '/' ? std::string(req.uri()) : "/" + std::string(req.uri());
  if (curl_url_set(u.h, CURLUPART_SCHEME, ssl_ ? "https" : "http", 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_PORT, port, 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
    return std::string();
  if (*req.query_string() != 0 && curl_url_set(u.h, CURLUPART_QUERY, req.query_string(), 0) != CURLUE_OK)
    return std::string();
  char* text = NULL;
  if (curl_url_get(u.h, CURLUPART_URL, &text, 0) != CURLUE_OK || text == NULL)
    return std::string();
  std::string result(text);
  curl_free(text);
  return result;
}

bool HTTP_Session::exchange(const char* method, const HTTP_Request& req, const char* body, size_t body_len,
                            const char* content_type, CGI_Response& resp, int* minor_version)
{
  global_init();
  // Reset before any early return, so a failure leaves status 0 and minor 1.
  resp.clear();
  if (minor_version != NULL)
    *minor_version = 1;

  const std::string target = url(req);
  if (target.empty())
    {
      resp.status_string("Invalid request URL");
      return false;
    }
  // The handle is kept for the session's life, so later exchanges can reuse its connections.
  if (curl_ == NULL)
    curl_ = curl_easy_init();
  CURL* c = static_cast<CURL*>(curl_);
  if (c == NULL)
    {
      resp.status_string("Out of memory");
      return false;
    }

  Slist headers;
  std::string ctype;
  if (body != NULL && content_type != NULL)
    ctype = std::string("Content-Type: ") + content_type;
  // "Expect:" with no value stops curl from adding its own Expect header.
  if ((!ctype.empty() && !headers.add(ctype.c_str())) || !headers.add("Accept: application/json") ||
      !headers.add("Expect:"))
    {
      resp.status_string("Out of memory");
      return false;
    }

  // Read once, so every attempt uses the same path; SSL_CTX_DATA points at this local.
  const std::string extra_ca = HTTP_Session_Factory::extra_ca_file();
  Exchange_State st = { &resp, 1, max_response_bytes_, false, -1 };
  char errbuf[CURL_ERROR_SIZE];

  CURLcode rc = CURLE_OK;
  for (int attempt = 0;; ++attempt)
    {
      resp.clear();
      st.minor_version = 1;
      st.too_large = false;
      st.last_id = -1;
      errbuf[0] = 0;

      // curl_easy_reset drops every option but keeps open connections, so all options are set
      // again for each attempt.
      curl_easy_reset(c);
      curl_easy_setopt(c, CURLOPT_URL, target.c_str());
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
      // An empty string makes curl use no proxy, not even one from the environment.
      curl_easy_setopt(c, CURLOPT_PROXY, proxy_.c_str());
      curl_easy_setopt(c, CURLOPT_USERAGENT, "vorlin-http/1.0");
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
      curl_easy_setopt(c, CURLOPT_FORBID_REUSE, keep_alive_ ? 0L : 1L);
      if (connect_timeout_ > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_));
      if (timeout_ > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!extra_ca.empty())
        {
          curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
          curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra_ca);
        }

      // Without a body, NULL or "GET" is a GET, "HEAD" asks for no body, and any other name is
      // sent as given.
      if (body != NULL)
        {
          // The exact length lets bytes past a NUL be sent; curl does not copy POSTFIELDS, so body
          // must outlive the perform.
          curl_easy_setopt(c, CURLOPT_POST, 1L);
          curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_len));
          curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
          if (method != NULL && std::strcmp(method, "POST") != 0)
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
        }
      else if (method == NULL || std::strcmp(method, "GET") == 0)
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      else if (std::strcmp(method, "HEAD") == 0)
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      else
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);

      rc = curl_easy_perform(c);
      // Only a failed connect is retried: connect_retries_ 2 allows up to 3 attempts.
      if (rc == CURLE_COULDNT_CONNECT && attempt < connect_retries_)
        continue;
      break;
    }
  // Nothing of ours may be left in the handle once this call returns.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<const char*>(NULL));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(NULL));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char*>(NULL));
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, static_cast<void*>(NULL));
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, static_cast<void*>(NULL));

  // The reason is the size-limit text, else curl's detailed message, else the generic text for the
  // code; clearing resp drops any partial header or body.
  if (rc != CURLE_OK)
    {
      std::string reason;
      if (st.too_large)
        {
          char text[96];
          std::snprintf(text, sizeof text, "Response body exceeds %zu bytes", max_response_bytes_);
          reason = text;
        }
      else
        reason = errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc);
      resp.clear();
      resp.status_string(reason.c_str());
      return false;
    }
  // 0 when no status line was parsed; curl's own record of the code fills it.
  if (resp.status() == 0)
    {
      long code = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      resp.status(static_cast<int>(code));
    }
  // Written only on success; a failure keeps the 1 set at entry.
  if (minor_version != NULL)
    *minor_version = st.minor_version;
  return true;
}

HTTP_Session_var HTTP_Session_Factory::create(const char* host, unsigned short port, bool ssl, const char* proxy,
                                              int connect_retries, ACE_SSL_Context*, bool keep_alive,
                                              int connect_timeout, int timeout, int max_response_kb, unsigned int)
{
  // Zero or less means the default; 64 gives 65536 bytes.
  const size_t max_body =
    max_response_kb > 0 ? static_cast<size_t>(max_response_kb) * 1024 : static_cast<size_t>(DEFAULT_MAX_RESPONSE_BYTES);
  return HTTP_Session_var(new HTTP_Session(host, port, ssl, proxy, connect_retries, keep_alive, connect_timeout,
                                           timeout, max_body));
}

void HTTP_Session_Factory::extra_ca_file(const std::string& path)
{
  std::lock_guard<std::mutex> lock(ca_mutex);
  ca_file = path;
}

std::string HTTP_Session_Factory::extra_ca_file()
{
  std::lock_guard<std::mutex> lock(ca_mutex);
  return ca_file;
}
