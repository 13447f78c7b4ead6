// Fuzz target of the viewer's names reader: arbitrary bytes as a names file, checked as the
// viewer reads one. A refusal is one line; every name read is non-empty, has no line break and
// no blank at either end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "view/bounded_read.h"
#include "view/column_names.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> names;
  try {
    check_text(text, "names.txt", "names file");
    names = parse_column_names(text, "names.txt");
  } catch (const ViewError& e) {
    require(e.status == 1 && !e.message.empty() && e.message.find('\n') == std::string::npos);
    return 0;
  }
  require(!names.empty());
  for (const std::string& s : names) {
    require(!s.empty() && s.find('\n') == std::string::npos);
    require(s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t' && s.back() != '\r');
  }
  require(column_name(names, 1) == names[0]);
  require(column_name(names, static_cast<int>(names.size()) + 1) == "var " + std::to_string(names.size() + 1));
  return 0;
}
