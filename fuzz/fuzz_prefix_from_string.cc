// Fuzz target: building search lists from ':'-separated texts.
//
// The input is taken as one text (cut at its first NUL byte, as a C text
// would be). The list that prefix_from_string() builds is checked entry by
// entry against a separate model of the splitting rule: an element ends at
// each ':' and at the end of the text, an empty element becomes "./", an
// element that does not end in '/' gets one. max_prefix_len must be the
// longest entry. Then a prefix put in front with add_prefix_begin() must
// become the first entry and leave the rest in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "search/search.h"

namespace {

// The splitting rule, written from the elements' point of view: walk the
// text once, collecting characters until a ':' closes the element.
std::vector<std::string> model_entries(const std::string &text) {
  std::vector<std::string> out;
  std::string element;
  auto close_element = [&] {
    if (element.empty())
      out.push_back("./");
    else if (element.back() == '/')
      out.push_back(element);
    else
      out.push_back(element + "/");
    element.clear();
  };
  for (char c : text) {
    if (c == ':')
      close_element();
    else
      element += c;
  }
  close_element();
  return out;
}

// Lists are never released by the library (they live until exit); the
// fuzzer builds a fresh one per input, so it frees them itself.
void release(path_prefix *list) {
  prefix_entry *e = list->entries;
  while (e != nullptr) {
    prefix_entry *next = e->next;
    std::free(e->prefix);
    std::free(e);
    e = next;
  }
  list->entries = nullptr;
}

std::vector<std::string> entries_of(const path_prefix &list) {
  std::vector<std::string> out;
  for (const prefix_entry *e = list.entries; e != nullptr; e = e->next)
    out.emplace_back(e->prefix);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data),
                         strnlen(reinterpret_cast<const char *>(data), size));

  path_prefix list = {nullptr, 0};
  prefix_from_string(text.c_str(), &list);

  const std::vector<std::string> want = model_entries(text);
  const std::vector<std::string> got = entries_of(list);
  if (got != want)
    std::abort();
  std::size_t longest = 0;
  for (const std::string &s : want)
    longest = s.size() > longest ? s.size() : longest;
  if (static_cast<std::size_t>(list.max_prefix_len) != longest)
    std::abort();

  // A front entry is stored exactly as given, ahead of everything.
  const std::string front = text.substr(0, text.size() / 2);
  add_prefix_begin(&list, front.c_str());
  std::vector<std::string> with_front = entries_of(list);
  if (with_front.empty() || with_front.front() != front ||
      std::vector<std::string>(with_front.begin() + 1, with_front.end()) != want)
    std::abort();
  if (static_cast<std::size_t>(list.max_prefix_len) !=
      (front.size() > longest ? front.size() : longest))
    std::abort();

  release(&list);
  return 0;
}
