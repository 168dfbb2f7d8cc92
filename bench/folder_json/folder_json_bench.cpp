// Writes and reads a folder tree of 1,000,000 items in 10,000 folders with dump_ews_folders and
// load_ews_folders, and has RapidJSON parse the same text into its own Document and write it
// again, in the same run.  Prints the times, their ratios, the peak memory of each step and the
// size of the text.
//
//   folder_json_bench [folders [items per folder [rounds]]]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "exchange/ews/ews_folder.h"

namespace
{
typedef std::chrono::steady_clock Clock;

double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory in kB since the last reset (VmHWM), or -1 when unknown.
long peak_kb()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
  {
    if (line.compare(0, 6, "VmHWM:") == 0)
      return std::atol(line.c_str() + 6);
  }
  return -1;
}

long current_kb()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
  {
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later); false where not allowed.
bool reset_peak()
{
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// An id of the length and alphabet of EWS item and folder ids.
std::string ews_id(const char* kind, size_t n, size_t length)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string id = "AAMkA" + std::string(kind);
  uint64_t x = n * 0x9E3779B97F4A7C15ULL + 12345;
  while (id.size() < length - 1)
  {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    id += alphabet[x % 64];
  }
  return id + "=";
}

// folders folders, one top-level folder per 100 with the rest below it, each with items items.
EWS_Folders make_tree(size_t folders, size_t items)
{
  EWS_Folders top;
  size_t made = 0, item_no = 0;
  while (made < folders)
  {
    top.emplace_back();
    EWS_Folder& parent = top.back();
    size_t group = std::min<size_t>(100, folders - made);
    parent.subfolders.resize(group - 1);
    for (size_t i = 0; i < group; ++i)
    {
      EWS_Folder& f = i == 0 ? parent : parent.subfolders[i - 1];
      f.id = ews_id("F", made, 120);
      f.change_key = ews_id("C", made, 40);
      f.display_name = "Folder " + std::to_string(made) + " \xc3\xa4\xc3\xb6\xc3\xbc";
      f.type = EWS_FOLDER_TYPE_FOLDER;
      f.items_count = static_cast<int>(items);
      f.subfolders_count = static_cast<int>(f.subfolders.size());
      f.items.resize(items);
      for (EWS_Item& it : f.items)
      {
        it.id = ews_id("I", item_no, 152);
        it.change_key = ews_id("K", item_no, 40);
        it.subject = "Re: quarterly report \"draft\" #" + std::to_string(item_no);
        it.type = item_no % 10 == 0 ? EWS_ITEM_TYPE_CONTACT : EWS_ITEM_TYPE_MESSAGE;
        if (it.type == EWS_ITEM_TYPE_CONTACT)
          it.display_name = "Contact " + std::to_string(item_no);
        ++item_no;
      }
      ++made;
    }
  }
  return top;
}

size_t count_items(const EWS_Folders& folders)
{
  size_t n = 0;
  for (const EWS_Folder& f : folders)
    n += f.items.size() + count_items(f.subfolders);
  return n;
}

struct Step
{
  double best = 1e30;
  long peak_kb = -1;
};

template <typename F>
void measure(Step& step, F&& body)
{
  // Give freed memory back first, so that the growth of the resident set is this step's own.
  malloc_trim(0);
  bool reset = reset_peak();
  long before = current_kb();
  Clock::time_point start = Clock::now();
  body();
  step.best = std::min(step.best, seconds_since(start));
  if (reset)
    step.peak_kb = std::max(step.peak_kb, peak_kb() - before);
}

void print_row(const char* name, const Step& ours, const Step& theirs)
{
  std::printf("%-6s %10.3f s %10.3f s %8.2fx   %9.1f MB %9.1f MB\n", name, ours.best, theirs.best, ours.best / theirs.best,
              ours.peak_kb / 1024.0, theirs.peak_kb / 1024.0);
}
}

int main(int argc, char** argv)
{
  size_t folders = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  size_t items = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  EWS_Folders tree = make_tree(folders, items);
  std::printf("tree: %zu folders, %zu items; best of %d rounds\n", folders, count_items(tree), rounds);

  Step our_dump, our_load, rj_write, rj_parse;
  std::string text;
  for (int r = 0; r < rounds; ++r)
  {
    // Ours: records -> text -> records.
    measure(our_dump, [&] {
      if (!dump_ews_folders(tree, text, std::vector<std::string>()))
        std::abort();
    });
    measure(our_load, [&] {
      EWS_Folders loaded;
      if (!load_ews_folders(text, loaded) || loaded.size() != tree.size())
        std::abort();
    });

    // RapidJSON: the same text -> its Document -> text.
    rapidjson::Document doc;
    measure(rj_parse, [&] {
      doc.Parse(text.c_str());
      if (doc.HasParseError() || !doc.IsArray())
        std::abort();
    });
    std::string written;
    measure(rj_write, [&] {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      if (!doc.Accept(writer))
        std::abort();
      written.assign(buffer.GetString(), buffer.GetSize());
    });
    if (written != text)
    {
      std::fprintf(stderr, "RapidJSON wrote other text than dump_ews_folders\n");
      return 1;
    }
  }

  std::printf("text: %zu bytes (%.1f MB)\n\n", text.size(), text.size() / 1048576.0);
  std::printf("%-6s %12s %12s %9s   %12s %12s\n", "step", "ours", "RapidJSON", "ratio", "ours peak", "RJ peak");
  print_row("dump", our_dump, rj_write);
  print_row("load", our_load, rj_parse);
  Step ours_total, theirs_total;
  ours_total.best = our_dump.best + our_load.best;
  theirs_total.best = rj_write.best + rj_parse.best;
  ours_total.peak_kb = std::max(our_dump.peak_kb, our_load.peak_kb);
  theirs_total.peak_kb = std::max(rj_write.peak_kb, rj_parse.peak_kb);
  print_row("total", ours_total, theirs_total);
  std::printf("\n(peak: resident memory above the step's start; the records of the tree are not counted)\n");
  return 0;
}
