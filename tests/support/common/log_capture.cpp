/*
 * Collects every ACE log record in memory so tests can check exact log lines. One backend, created
 * on first use, becomes ACE's custom message backend, opens logging with CUSTOM and enables every
 * priority for the process. Each Log_Capture clears that shared backend when constructed and reads
 * copies of its lines, taken under its mutex. With EWS_TEST_LOG_ECHO set, each line is also
 * printed to stderr as it arrives.
 */
#include "tests/support/common/log_capture.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>

namespace test_support
{
namespace
{
class Capture_Backend : public ACE_Log_Msg_Backend
{
public:
  int open(const ACE_TCHAR*) override { return 0; }
  int reset() override { return 0; }
  int close() override { return 0; }

  // The record's type is its priority, and msg_data() is the formatted text, trailing newline
  // included. The echo runs outside the lock, so lines from several threads can interleave on
  // stderr.
  ssize_t log(ACE_Log_Record& record) override
  {
    Log_Line line{ static_cast<ACE_Log_Priority>(record.type()), record.msg_data() };
    if (echo_)
      std::fprintf(stderr, "[%s] %s", priority_name(line.priority), line.text.c_str());
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(std::move(line));
    return 0;
  }

  void clear()
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
  }

  // Returns a copy, so callers iterate without holding the lock while other threads keep logging.
  std::vector<Log_Line> lines()
  {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

  bool echo_ = std::getenv("EWS_TEST_LOG_ECHO") != nullptr;

private:
  std::mutex mutex_;
  std::vector<Log_Line> lines_;
};

Capture_Backend& backend()
{
  // Never destroyed: threads may still log while the process exits.
  static Capture_Backend* b = [] {
    Capture_Backend* p = new Capture_Backend;
    // The backend is handed to ACE before open is called with CUSTOM, which routes records to it.
    ACE_Log_Msg::msg_backend(p);
    ACE_LOG_MSG->open(ACE_TEXT("ews-tests"), ACE_Log_Msg::CUSTOM);
    // The mask is set per process, so records from every thread, debug included, reach the
    // backend.
    ACE_LOG_MSG->priority_mask(LM_SHUTDOWN | LM_TRACE | LM_DEBUG | LM_INFO | LM_NOTICE | LM_WARNING | LM_STARTUP |
                                 LM_ERROR | LM_CRITICAL | LM_ALERT | LM_EMERGENCY,
                               ACE_Log_Msg::PROCESS);
    return p;
  }();
  return *b;
}
}

// Any value that is not a single listed priority reads as "?".
const char* priority_name(ACE_Log_Priority p)
{
  switch (p)
    {
    case LM_SHUTDOWN:
      return "SHUTDOWN";
    case LM_TRACE:
      return "TRACE";
    case LM_DEBUG:
      return "DEBUG";
    case LM_INFO:
      return "INFO";
    case LM_NOTICE:
      return "NOTICE";
    case LM_WARNING:
      return "WARNING";
    case LM_STARTUP:
      return "STARTUP";
    case LM_ERROR:
      return "ERROR";
    case LM_CRITICAL:
      return "CRITICAL";
    case LM_ALERT:
      return "ALERT";
    case LM_EMERGENCY:
      return "EMERGENCY";
    default:
      return "?";
    }
}

// All captures share one backend, so constructing one drops earlier lines and only what follows
// counts.
Log_Capture::Log_Capture()
{
  backend().clear();
}

void Log_Capture::clear()
{
  backend().clear();
}

std::vector<Log_Line> Log_Capture::lines() const
{
  return backend().lines();
}

std::vector<std::string> Log_Capture::texts(ACE_Log_Priority p) const
{
  std::vector<std::string> out;
  for (const Log_Line& l : lines())
    if (l.priority == p)
      out.push_back(l.text);
  return out;
}

size_t Log_Capture::count(ACE_Log_Priority p) const
{
  return texts(p).size();
}

bool Log_Capture::contains(ACE_Log_Priority p, const std::string& text) const
{
  for (const Log_Line& l : lines())
    if (l.priority == p && l.text == text)
      return true;
  return false;
}

bool Log_Capture::contains_fragment(ACE_Log_Priority p, const std::string& fragment) const
{
  for (const Log_Line& l : lines())
    if (l.priority == p && l.text.find(fragment) != std::string::npos)
      return true;
  return false;
}

bool Log_Capture::any_contains(const std::string& fragment) const
{
  for (const Log_Line& l : lines())
    if (l.text.find(fragment) != std::string::npos)
      return true;
  return false;
}

std::string Log_Capture::dump() const
{
  std::string out;
  for (const Log_Line& l : lines())
    {
      out += "[";
      out += priority_name(l.priority);
      out += "] ";
      out += l.text;
      // A newline is added only when a record lacks one, so each record stays on its own line.
      if (out.empty() || out.back() != '\n')
        out += '\n';
    }
  return out;
}
}
