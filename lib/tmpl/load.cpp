// Building a set: the files (or in-memory texts) parsed into the set in
// order.
#include <exception>

#include "lib/tmpl/ast.h"
#include "lib/tmpl/file_text.h"

namespace tmpl {

using namespace detail;

namespace {

std::string_view baseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Parses the sources `next` yields, in order, into one set. `next` fills in
// a name and text (both living in the arena it is given) and returns false
// when there are no more, or an error.
template <class Next>
base::Result<TemplateSet> parseSet(Next&& next) try {
  auto set = std::make_shared<SetImpl>();
  ParseScratch scratch;
  scratch.nodes.reserve(64);
  scratch.cmds.reserve(8);
  scratch.args.reserve(16);
  scratch.vars.reserve(8);
  scratch.defined.reserve(8);
  for (;;) {
    Source* src = set->arena.make<Source>();
    base::Result<bool> more = next(*src, set->arena);
    if (!more) return more.error();
    if (!*more) break;
    if (set->first.empty()) set->first = std::string(src->name);
    ++set->sources;
    base::Status st = parseSource(*set, *src, scratch);
    if (!st) return st.error();
  }
  if (set->sources == 0) return base::makeError("template: no files named");
  return TemplateSet::wrap(std::move(set));
} catch (const std::exception& e) {
  return base::makeError(std::string("template: ") + e.what());
}

base::Result<TemplateSet> parseFiles(const std::vector<std::string>& paths, std::string_view root) {
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  return parseFiles(std::span<const std::string_view>(views), root);
}

base::Result<TemplateSet> parseFiles(std::span<const std::string_view> paths, std::string_view root) {
  // The files are read together, then parsed in order; the first failure in
  // that order is the answer, as if each were read just before its parse.
  std::vector<base::Result<std::string_view>> texts;
  size_t i = 0;
  return parseSet([&](Source& src, Arena& arena) -> base::Result<bool> {
    if (i == 0) texts = readFileTexts(root, paths, arena);
    if (i == paths.size()) return false;
    std::string_view path = paths[i];
    auto& text = texts[i++];
    if (!text) return text.error();
    src.path = arena.copy(path);
    src.name = baseName(src.path);
    src.text = *text;
    return true;
  });
}

base::Result<TemplateSet> parseStrings(const std::vector<std::pair<std::string, std::string>>& files) {
  size_t i = 0;
  return parseSet([&](Source& src, Arena& arena) -> base::Result<bool> {
    if (i == files.size()) return false;
    src.name = arena.copy(std::string_view(files[i].first));
    src.path = src.name;
    src.text = arena.copy(std::string_view(files[i].second));
    ++i;
    return true;
  });
}

}  // namespace tmpl
