// Writes and reads a folder tree of 1,000,000 items in 10,000 folders with dump_ews_folders and
// load_ews_folders, and does the same work with RapidJSON as a competent user of it would:
//
//   dump: records -> rapidjson::Document (string values copied into the document's allocator,
//         keys as references to the literals) -> rapidjson::Writer into a rapidjson::StringBuffer
//         -> the text copied into the destination std::string;
//   load: text -> rapidjson::Document (Parse, not in situ) -> records, every member looked up by
//         its key and its kind checked, as load_ews_folders does.
//
// Each step starts with a fresh destination (an empty string, an empty vector) and ends with the
// intermediates gone.  The runs of the two sides alternate, the side that goes first swapping every
// run.  The baseline's text must carry the same JSON value as ours (compared as RapidJSON documents:
// the layout of our text is the JSON writer's, not the library's) and its tree must be the one
// loaded by load_ews_folders.  Prints per step the median time of each side and their ratio, the
// peak memory of the step above its start (the largest of the runs) of each side and their ratio,
// and that peak in units of the text: for the dump, the memory it takes beyond the tree, the text
// it writes included.
//
//   folder_json_bench [folders [items per folder [runs]]]      (default 10000 100 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

#include <rapidjson/document.h>
#include <rapidjson/rapidjson.h>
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

// What the text carries of two trees is equal (item data and times are not written).
bool same_tree(const EWS_Folders& a, const EWS_Folders& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    {
      const EWS_Folder& x = a[i];
      const EWS_Folder& y = b[i];
      if (x.id != y.id || x.change_key != y.change_key || x.display_name != y.display_name ||
          x.items_count != y.items_count || x.subfolders_count != y.subfolders_count || x.type != y.type ||
          x.items.size() != y.items.size() || !same_tree(x.subfolders, y.subfolders))
        return false;
      for (size_t j = 0; j < x.items.size(); ++j)
        {
          const EWS_Item& p = x.items[j];
          const EWS_Item& q = y.items[j];
          if (p.id != q.id || p.change_key != q.change_key || p.subject != q.subject ||
              p.display_name != q.display_name || p.type != q.type)
            return false;
        }
    }
  return true;
}

// ---- the RapidJSON baseline -------------------------------------------------------------------

typedef rapidjson::Document::AllocatorType Allocator;

rapidjson::Value rj_string(const std::string& s, Allocator& alloc)
{
  return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), alloc);
}

// Members in ascending key order, that of json_spirit::Object (the texts are compared as values,
// so the order does not matter).
void rj_folders(const EWS_Folders& folders, rapidjson::Value& arr, Allocator& alloc)
{
  arr.Reserve(static_cast<rapidjson::SizeType>(folders.size()), alloc);
  for (const EWS_Folder& f : folders)
    {
      rapidjson::Value items(rapidjson::kArrayType);
      items.Reserve(static_cast<rapidjson::SizeType>(f.items.size()), alloc);
      for (const EWS_Item& it : f.items)
        {
          rapidjson::Value item(rapidjson::kObjectType);
          item.AddMember("change_key", rj_string(it.change_key, alloc), alloc);
          item.AddMember("display_name", rj_string(it.display_name, alloc), alloc);
          item.AddMember("id", rj_string(it.id, alloc), alloc);
          item.AddMember("subject", rj_string(it.subject, alloc), alloc);
          item.AddMember("type", static_cast<int>(it.type), alloc);
          items.PushBack(item, alloc);
        }
      rapidjson::Value subfolders(rapidjson::kArrayType);
      rj_folders(f.subfolders, subfolders, alloc);

      rapidjson::Value folder(rapidjson::kObjectType);
      folder.AddMember("change_key", rj_string(f.change_key, alloc), alloc);
      folder.AddMember("display_name", rj_string(f.display_name, alloc), alloc);
      folder.AddMember("id", rj_string(f.id, alloc), alloc);
      folder.AddMember("items", items, alloc);
      folder.AddMember("items_count", f.items_count, alloc);
      folder.AddMember("subfolders", subfolders, alloc);
      folder.AddMember("subfolders_count", f.subfolders_count, alloc);
      folder.AddMember("type", static_cast<int>(f.type), alloc);
      arr.PushBack(folder, alloc);
    }
}

bool rj_dump(const EWS_Folders& folders, std::string& data)
{
  rapidjson::Document doc(rapidjson::kArrayType);
  rj_folders(folders, doc, doc.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  if (!doc.Accept(writer))
    return false;
  data.assign(buffer.GetString(), buffer.GetSize());
  return true;
}

// Whether two texts carry the same JSON value as RapidJSON reads them: objects are equal when they
// have the same members, whatever their order.
bool same_json(const std::string& a, const std::string& b)
{
  rapidjson::Document x;
  x.Parse(a.c_str());
  rapidjson::Document y;
  y.Parse(b.c_str());
  return !x.HasParseError() && !y.HasParseError() && x == y;
}

bool rj_get(const rapidjson::Value& obj, const char* key, std::string& out)
{
  rapidjson::Value::ConstMemberIterator m = obj.FindMember(key);
  if (m == obj.MemberEnd() || !m->value.IsString())
    return false;
  out.assign(m->value.GetString(), m->value.GetStringLength());
  return true;
}

bool rj_get(const rapidjson::Value& obj, const char* key, int& out)
{
  rapidjson::Value::ConstMemberIterator m = obj.FindMember(key);
  if (m == obj.MemberEnd() || !m->value.IsInt64())
    return false;
  out = static_cast<int>(m->value.GetInt64());
  return true;
}

bool rj_folders(const rapidjson::Value& arr, EWS_Folders& folders)
{
  folders.clear();
  folders.resize(arr.Size());
  for (rapidjson::SizeType i = 0; i < arr.Size(); ++i)
    {
      const rapidjson::Value& obj = arr[i];
      EWS_Folder& f = folders[i];
      int type = 0;
      if (!obj.IsObject() || !rj_get(obj, "id", f.id) || !rj_get(obj, "change_key", f.change_key) ||
          !rj_get(obj, "display_name", f.display_name) || !rj_get(obj, "items_count", f.items_count) ||
          !rj_get(obj, "subfolders_count", f.subfolders_count) || !rj_get(obj, "type", type))
        return false;
      f.type = static_cast<EWS_Folder_Type>(type);
      rapidjson::Value::ConstMemberIterator subfolders = obj.FindMember("subfolders");
      rapidjson::Value::ConstMemberIterator items = obj.FindMember("items");
      if (subfolders == obj.MemberEnd() || !subfolders->value.IsArray() || items == obj.MemberEnd() ||
          !items->value.IsArray() || !rj_folders(subfolders->value, f.subfolders))
        return false;
      f.items.resize(items->value.Size());
      for (rapidjson::SizeType j = 0; j < items->value.Size(); ++j)
        {
          const rapidjson::Value& io = items->value[j];
          EWS_Item& it = f.items[j];
          int item_type = 0;
          if (!io.IsObject() || !rj_get(io, "id", it.id) || !rj_get(io, "change_key", it.change_key) ||
              !rj_get(io, "subject", it.subject) || !rj_get(io, "display_name", it.display_name) ||
              !rj_get(io, "type", item_type))
            return false;
          it.type = static_cast<EWS_Item_Type>(item_type);
        }
    }
  return true;
}

bool rj_load(const std::string& data, EWS_Folders& folders)
{
  rapidjson::Document doc;
  doc.Parse(data.c_str());
  return !doc.HasParseError() && doc.IsArray() && rj_folders(doc, folders);
}

// ---- measuring --------------------------------------------------------------------------------

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Step
{
  std::vector<double> seconds;
  long peak_kb = -1;

  double time() const { return median(seconds); }
  double peak_mb() const { return peak_kb / 1024.0; }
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
  step.seconds.push_back(seconds_since(start));
  if (reset)
    step.peak_kb = std::max(step.peak_kb, peak_kb() - before);
}

void fail(const char* what)
{
  std::fprintf(stderr, "folder_json_bench: %s\n", what);
  std::exit(1);
}

// The step's peak above its start in units of the text.
double in_texts(const Step& step, size_t text_size)
{
  return step.peak_kb * 1024.0 / static_cast<double>(text_size);
}

void print_row(const char* name, const Step& ours, const Step& theirs, size_t text_size)
{
  std::printf("%-5s %9.3f s %9.3f s %7.2fx   %9.1f MB %9.1f MB %7.2fx   %7.2fx %7.2fx\n", name, ours.time(),
              theirs.time(), ours.time() / theirs.time(), ours.peak_mb(), theirs.peak_mb(),
              static_cast<double>(ours.peak_kb) / theirs.peak_kb, in_texts(ours, text_size),
              in_texts(theirs, text_size));
}
}

int main(int argc, char** argv)
{
  size_t folders = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  size_t items = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  EWS_Folders tree = make_tree(folders, items);
  std::printf("tree: %zu folders, %zu items; median of %d runs%s\n", folders, count_items(tree), runs,
              runs < 5 ? " (fewer than 5: not a robust median)" : "");
  std::printf("baseline: RapidJSON %s, records -> Document -> Writer into a StringBuffer -> std::string,\n"
              "          and text -> Document (Parse) -> records\n",
              RAPIDJSON_VERSION_STRING);

  // The text that every dump of ours must write again, and the tree that every load must give.
  std::string expected;
  if (!dump_ews_folders(tree, expected, std::vector<std::string>()))
    fail("dump_ews_folders failed");
  EWS_Folders expected_tree;
  if (!load_ews_folders(expected, expected_tree) || !same_tree(expected_tree, tree))
    fail("load_ews_folders read another tree");

  // The baseline's text, once it is known to carry the same value as ours; later runs must write
  // it again.
  std::string rj_expected;
  Step our_dump, our_load, rj_dump_step, rj_load_step;
  for (int r = 0; r < runs; ++r)
    {
      for (int side = 0; side < 2; ++side)
        {
          const bool ours_now = (side == 0) == (r % 2 == 0);
          std::string data;
          measure(ours_now ? our_dump : rj_dump_step, [&] {
            if (!(ours_now ? dump_ews_folders(tree, data, std::vector<std::string>()) : rj_dump(tree, data)))
              fail(ours_now ? "dump_ews_folders failed" : "the RapidJSON dump failed");
          });
          if (ours_now)
            {
              if (data != expected)
                fail("dump_ews_folders wrote other text than before");
            }
          else if (rj_expected.empty())
            {
              if (!same_json(data, expected))
                fail("RapidJSON wrote another value than ours");
              rj_expected.swap(data);
            }
          else if (data != rj_expected)
            fail("RapidJSON wrote other text than before");
          std::string().swap(data);

          EWS_Folders loaded;
          measure(ours_now ? our_load : rj_load_step, [&] {
            if (!(ours_now ? load_ews_folders(expected, loaded) : rj_load(expected, loaded)))
              fail(ours_now ? "load_ews_folders failed" : "the RapidJSON load failed");
          });
          if (!same_tree(loaded, expected_tree))
            fail(ours_now ? "load_ews_folders read another tree" : "RapidJSON read another tree than ours");
        }
    }

  std::printf("text: %zu bytes (%.1f MB)\n\n", expected.size(), expected.size() / 1048576.0);
  std::printf("%-5s %11s %11s %8s   %12s %12s %8s   %8s %8s\n", "step", "ours", "RapidJSON", "ratio", "ours peak",
              "RJ peak", "ratio", "ours/txt", "RJ/txt");
  print_row("dump", our_dump, rj_dump_step, expected.size());
  print_row("load", our_load, rj_load_step, expected.size());
  std::printf("\n(time: median of the runs; peak: the largest resident memory above the step's start over the runs;\n"
              " the records of the tree and the expected text exist before every step and are not counted;\n"
              " /txt: that peak divided by the size of the text, so for the dump the memory it takes beyond\n"
              " the tree in units of its text, the text it writes included)\n");
  return 0;
}
