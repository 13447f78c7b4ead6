// The names file: one name per data-file column, one per line, blanks at either end dropped.
#include "view/column_names.h"

#include "view/bounded_read.h"

std::vector<std::string> parse_column_names(const std::string& text, const std::string& file) {
  std::vector<std::string> names;
  int empty_line = 0;  // first empty line not yet followed by a name
  int line = 0;
  std::size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // editors may start UTF-8 text with a mark
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string s = text.substr(pos, end - pos);
    pos = end + 1;
    line++;
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) {
      if (!empty_line) empty_line = line;
      continue;
    }
    // An empty line between names would shift every later name to the wrong column.
    if (empty_line)
      throw ViewError{file + ":" + std::to_string(empty_line) +
                      ": empty name; the names file has one name per data-file column, one per line"};
    std::size_t b = s.find_last_not_of(" \t\r");
    names.push_back(s.substr(a, b - a + 1));
  }
  if (names.empty()) throw ViewError{file + ": the names file holds no name"};
  return names;
}

std::vector<std::string> read_column_names(const std::string& path) {
  return parse_column_names(read_text_file(path, "names file"), path);
}

void check_names_cover(const std::vector<std::string>& names, const std::string& file, const Report& r) {
  for (const TreeRow& row : r.nodes)
    if (!row.terminal() && row.var > static_cast<int>(names.size()))
      throw ViewError{file + ": " + std::to_string(names.size()) + " names, but the tree in " + r.file +
                      " splits on data-file column " + std::to_string(row.var) + " (line " +
                      std::to_string(row.line) + ")"};
}

std::string column_name(const std::vector<std::string>& names, int var) {
  if (var >= 1 && var <= static_cast<int>(names.size())) return names[var - 1];
  return "var " + std::to_string(var);
}
