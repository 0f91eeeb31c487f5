// The parsed form of a template set, shared by the parser, the escaping
// check and the executor. Not for the application.
//
// Everything lives in the set's arena: texts are views into the file texts
// (which the arena holds too), lists are arrays, nothing owns anything, so a
// set costs a few large allocations however many nodes it has.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/tmpl/arena.h"
#include "lib/tmpl/template.h"

namespace tmpl::detail {

// One file (or in-memory text) of the set; positions in the trees are byte
// offsets into `text`.
struct Source {
  std::string_view name;  // the template name of the file: its base file name
  std::string_view path;  // the file as it was named to the engine
  std::string_view text;
};

// "LINE:COL" of a byte offset, both counted from 1; the column in bytes.
std::string position(const Source& src, uint32_t offset);

// The same place for tools: the source's path, and the column in characters.
base::Place placeOf(const Source& src, uint32_t offset);

// The error "template: NAME:LINE:COL: msg" about `src` at `offset`, with its
// place and message also kept apart (Error::at, Error::reason).
base::Error errorAt(const Source& src, uint32_t offset, const std::string& msg);

enum class Func : int8_t {
  kNone = -1, kAnd, kOr, kNot, kLen, kIndex, kSlice, kPrint, kPrintln, kPrintf,
  kEq, kNe, kLt, kLe, kGt, kGe, kHtml, kJs, kUrlquery, kCount
};
extern const std::string_view kFuncNames[static_cast<int>(Func::kCount)];

struct Pipe;

enum class ArgKind : uint8_t { kDot, kVar, kParen, kFunc, kLiteral };

// One operand of a command: a term and the field names chained after it
// (".A.B" is kDot with fields A, B; "$x.A" is kVar with field A).
struct Arg {
  ArgKind kind = ArgKind::kDot;
  Func func = Func::kNone;  // kFunc
  bool nilLit = false;  // the literal nil (only valid as a function argument)
  int slot = 0;         // kVar
  uint32_t pos = 0, end = 0;
  Pipe* pipe = nullptr;        // kParen
  const Value* lit = nullptr;  // kLiteral (held by the set)
  // The chained field names as they stand in the source, without the
  // leading dot: "User.FullName" for .User.FullName. Empty: no fields.
  std::string_view chain;
};

struct Cmd {
  uint32_t pos = 0, end = 0;
  std::span<const Arg> args;  // args[0] is the function when it is a call
};

struct Pipe {
  uint32_t pos = 0, end = 0;
  bool assign = false;     // "=" rather than ":="
  std::span<int> decl;     // variable slots declared or assigned
  std::span<const Cmd> cmds;
};

enum class NodeKind : uint8_t { kText, kAction, kIf, kWith, kRange, kCall, kBreak, kContinue };

using NodeList = std::span<struct Node* const>;

struct Node {
  NodeKind kind = NodeKind::kText;
  uint32_t pos = 0, end = 0;  // end: of a call's text, for error texts
  int id = 0;                 // index of this node's entry in the per-context plan
  std::string_view text;      // Text
  std::string_view name;      // Call: the template called
  Pipe* pipe = nullptr;       // Action, If, With, Range, Call (may be null for Call)
  NodeList list, elseList;
};

struct Tree {
  std::string_view name;
  const Source* src = nullptr;
  NodeList root;
  int slots = 1;  // variable slots; slot 0 is $
  int texts = 0, actions = 0, calls = 0, loops = 0;
  bool empty = true;  // only white space and comments
  uint32_t pos = 0, endPos = 0;
};

struct SetImpl {
  // The first block of the arena sits inside the set: a page of the usual
  // size and its parsed trees fit without another allocation.
  alignas(16) char firstBlock[24 * 1024];
  Arena arena{firstBlock, sizeof firstBlock};
  ArenaResource room{arena};
  // Constants of the templates; Values have destructors, so a deque (kept
  // in the arena) rather than arena objects.
  std::pmr::deque<Value> literals{std::pmr::polymorphic_allocator<Value>(&room)};
  // Template names to trees: a set has a handful, so a short list.
  std::vector<std::pair<std::string_view, Tree*>> byName;
  std::string first;
  int sources = 0;

  SetImpl() { byName.reserve(8); }  // user-provided: the first block is left uninitialised
  SetImpl(const SetImpl&) = delete;
  SetImpl& operator=(const SetImpl&) = delete;

  const Tree* find(std::string_view name) const {
    for (const auto& [n, t] : byName) {
      if (n == name) return t;
    }
    return nullptr;
  }
};

// Scratch lists the parser reuses from file to file of one set. Their first
// room is in here: the lists of a page of the usual size need no allocation.
struct ParseScratch {
  alignas(16) std::byte room[4096];
  std::pmr::monotonic_buffer_resource memory{room, sizeof room};
  // (The allocators are spelled out: braces around a bare resource pointer
  // could be read as a list of one element.)
  std::pmr::vector<Node*> nodes{std::pmr::polymorphic_allocator<Node*>(&memory)};
  std::pmr::vector<Cmd> cmds{std::pmr::polymorphic_allocator<Cmd>(&memory)};
  std::pmr::vector<Arg> args{std::pmr::polymorphic_allocator<Arg>(&memory)};
  std::pmr::vector<std::pair<std::string_view, int>> vars{
      std::pmr::polymorphic_allocator<std::pair<std::string_view, int>>(&memory)};
  std::pmr::vector<Tree*> defined{std::pmr::polymorphic_allocator<Tree*>(&memory)};

  ParseScratch() {}  // user-provided: the room is left uninitialised
  ParseScratch(const ParseScratch&) = delete;
  ParseScratch& operator=(const ParseScratch&) = delete;
};

// Parses `src` (whose name and text live in the set's arena) into the set.
base::Status parseSource(SetImpl& set, const Source& src, ParseScratch& scratch);

}  // namespace tmpl::detail
