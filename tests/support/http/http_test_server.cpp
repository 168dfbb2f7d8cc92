/*
 * Runs an httplib server on a loopback ephemeral port, with its accept loop in a background
 * thread, and sends every method and path through one serve function. serve records the request,
 * then looks up a handler registered by the test under the exact method and raw path, falling back
 * to the path "*". One mutex guards the routes, the records and the stopping flag. The condition
 * variable lets stop() cut short any reply delay that is still waiting. start() needs server
 * already set by a constructor, and stop() raises the flag before ending the loop and joining the
 * thread.
 */
#include "tests/support/http/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace test_support
{
// Scans in the order the headers were stored, so with a repeated field the first value wins;
// strcasecmp lets "content-type" match "Content-Type".
std::string Http_Request_Record::header(const std::string& name) const
{
  for (size_t i = 0; i < headers.size(); ++i)
    if (strcasecmp(headers[i].first.c_str(), name.c_str()) == 0)
      return headers[i].second;
  return std::string();
}

bool Http_Request_Record::has_header(const std::string& name) const
{
  for (size_t i = 0; i < headers.size(); ++i)
    if (strcasecmp(headers[i].first.c_str(), name.c_str()) == 0)
      return true;
  return false;
}

struct Http_Test_Server::Impl
{
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  // Keyed by (method, raw path); a "*" path is the wildcard for its method, tried only after the
  // exact path misses.
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<Http_Request_Record> records;

  void start()
  {
    const httplib::Server::Handler handler = [this](const httplib::Request& req, httplib::Response& res) {
      serve(req, res);
    };
    // Every path: routing is ours, on the raw target.
    const std::string any = "[\\s\\S]*";
    server->Get(any, handler);
    server->Post(any, handler);
    server->Put(any, handler);
    server->Patch(any, handler);
    server->Delete(any, handler);
    server->Options(any, handler);
    // Binding to port 0 lets the kernel pick the port, and the chosen port is returned here; a
    // non-positive result aborts, since no test can run without a listening socket.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
      {
        std::fprintf(stderr, "http test server: cannot bind to 127.0.0.1\n");
        std::abort();
      }
    // The socket listens from here on; connections wait in its backlog until the loop runs.
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() only reaches a running loop: wait for it.
    for (int i = 0; !server->is_running(); ++i)
      {
        if (i == 10000)
          {
            std::fprintf(stderr, "http test server: the accept loop does not start\n");
            std::abort();
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
  }

  void stop()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    stopping_cv.notify_all();
    server->stop();
    if (thread.joinable())
      thread.join();
  }

  void serve(const httplib::Request& req, httplib::Response& res)
  {
    Http_Request_Record rec;
    rec.method = req.method;
    rec.target = req.target;
    // "/a?b=1" gives path "/a" and query "b=1"; with no '?', q is npos and substr(0, npos) keeps
    // the whole target as the path.
    const size_t q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    for (httplib::Headers::const_iterator it = req.headers.begin(); it != req.headers.end(); ++it)
      rec.headers.push_back(*it);
    rec.body = req.body;

    // The request is stored before routing, so unrouted requests are recorded too. The handler is
    // copied out under the lock and called after it is released, so handlers run at once on
    // several threads and may call on() or requests() without deadlock.
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      records.push_back(rec);
      std::map<std::pair<std::string, std::string>, Handler>::const_iterator r =
        routes.find(std::make_pair(rec.method, rec.path));
      if (r == routes.end())
        r = routes.find(std::make_pair(rec.method, std::string("*")));
      if (r != routes.end())
        handler = r->second;
    }

    Http_Reply reply;
    if (handler)
      reply = handler(rec);
    else
      reply = Http_Reply::json("{\"error\":\"not scripted\"}", 404);

    // wait_for releases the mutex while waiting and returns early once stopping is true, so a long
    // scripted delay does not hold up the destructor.
    if (reply.delay.count() > 0)
      {
        std::unique_lock<std::mutex> lock(mutex);
        stopping_cv.wait_for(lock, reply.delay, [this] { return stopping; });
      }
    res.status = reply.status;
    for (size_t i = 0; i < reply.headers.size(); ++i)
      res.set_header(reply.headers[i].first.c_str(), reply.headers[i].second);
    res.set_content(reply.body, reply.content_type.c_str());
  }
};

Http_Test_Server::Http_Test_Server() : impl_(new Impl)
{
  impl_->server.reset(new httplib::Server());
  impl_->start();
}

Http_Test_Server::Http_Test_Server(const std::string& cert_file, const std::string& key_file) : impl_(new Impl)
{
  httplib::SSLServer* s = new httplib::SSLServer(cert_file.c_str(), key_file.c_str());
  impl_->server.reset(s);
  // is_valid() is false when the PEM files cannot be loaded; aborting here stops a test from
  // running against a server that cannot answer TLS.
  if (!s->is_valid())
    {
      std::fprintf(stderr, "http test server: cannot load %s / %s\n", cert_file.c_str(), key_file.c_str());
      std::abort();
    }
  impl_->tls = true;
  impl_->start();
}

Http_Test_Server::~Http_Test_Server()
{
  impl_->stop();
}

unsigned short Http_Test_Server::port() const
{
  return static_cast<unsigned short>(impl_->port);
}

bool Http_Test_Server::tls() const
{
  return impl_->tls;
}

std::string Http_Test_Server::url(const std::string& host) const
{
  return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

void Http_Test_Server::on(const std::string& method, const std::string& path, const Http_Reply& reply)
{
  // The reply is captured by value, so each request gets the same copy even if the caller's object
  // changes later.
  on(method, path, Handler([reply](const Http_Request_Record&) { return reply; }));
}

void Http_Test_Server::on(const std::string& method, const std::string& path, Handler handler)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[std::make_pair(method, path)] = std::move(handler);
}

std::vector<Http_Request_Record> Http_Test_Server::requests() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->records;
}

size_t Http_Test_Server::request_count() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->records.size();
}

void Http_Test_Server::clear_requests()
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->records.clear();
}

// Binds port 0 on loopback so the kernel picks a free port, reads the port back with getsockname,
// then closes the socket so nothing listens on it.
unsigned short Http_Test_Server::closed_port()
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    {
      std::perror("socket");
      std::abort();
    }
  sockaddr_in addr = sockaddr_in();
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
      std::perror("bind");
      std::abort();
    }
  ::close(fd);
  // sin_port is in network byte order; ntohs turns it into the host number.
  return ntohs(addr.sin_port);
}
}
