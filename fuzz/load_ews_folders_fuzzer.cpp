// Feeds arbitrary text to load_ews_folders.  Besides finding crashes, leaks and hangs it checks
// two properties on every input:
// - text that loads_json accepts is written by JSON_Dump and read back into an equal value;
// - a folder tree that load_ews_folders accepts is written by dump_ews_folders and read back into
//   the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <ace/Log_Msg.h>

#include "exchange/ews/ews_folder.h"
#include "json_spirit/json.h"
#include "json_spirit/value.h"

namespace
{
bool same_items(const EWS_Items& a, const EWS_Items& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    {
      if (a[i].id != b[i].id || a[i].change_key != b[i].change_key || a[i].subject != b[i].subject ||
          a[i].display_name != b[i].display_name || a[i].type != b[i].type)
        return false;
    }
  return true;
}

bool same_tree(const EWS_Folders& a, const EWS_Folders& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    {
      if (a[i].id != b[i].id || a[i].change_key != b[i].change_key || a[i].display_name != b[i].display_name ||
          a[i].items_count != b[i].items_count || a[i].subfolders_count != b[i].subfolders_count ||
          a[i].type != b[i].type || !same_items(a[i].items, b[i].items) || !same_tree(a[i].subfolders, b[i].subfolders))
        return false;
    }
  return true;
}

void check(bool ok)
{
  if (!ok)
    std::abort();
}
}

// The JSON code is compiled into this program for coverage, and the library's static form brings
// the shared JSON library as well; the program's copy takes precedence over the shared one, which
// AddressSanitizer would otherwise report as a one-definition-rule violation.
extern "C" const char* __asan_default_options()
{
  return "detect_odr_violation=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool quiet = [] {
    // The failure lines of bad input are expected; keep the output readable.
    ACE_LOG_MSG->priority_mask(0, ACE_Log_Msg::PROCESS);
    return true;
  }();
  (void)quiet;

  const std::string text(reinterpret_cast<const char*>(data), size);

  json_spirit::Value value;
  if (loads_json(text.c_str(), value))
    {
      const std::string written = JSON_Dump(value, false).str();
      json_spirit::Value back;
      check(!written.empty() && loads_json(written.c_str(), back) && back == value);
    }

  EWS_Folders folders;
  if (load_ews_folders(text, folders) && !folders.empty())
    {
      std::string written;
      check(dump_ews_folders(folders, written, std::vector<std::string>()));
      EWS_Folders back;
      check(load_ews_folders(written, back) && same_tree(back, folders));
    }
  return 0;
}
