// The page template engine: parse a set of templates, check how every value
// lands in the HTML, then execute with a tree of values into a sink.
//
//   auto set = tmpl::parseFiles({"quorval/main.html", "quorval/templates/backend_head.html"});
//   if (!set) return fail(set.error());
//   tmpl::Map data;
//   data["User"] = tmpl::Value::from(user);          // a struct with TMPL_RECORD next to it
//   data["CurrentYear"] = 2025;
//   base::Status st = set->execute(tmpl::Value(std::move(data)),
//                                  [&](std::string_view chunk) { return writer.write(chunk); });
//
// The check runs before the first byte is written: a template that is called
// but defined nowhere, or a value whose place in the HTML cannot be escaped,
// fails with nothing written. An error during execution stops there; what was
// produced before it has already reached the sink.
//
// A TemplateSet is immutable once parsed; executing it from several threads at
// once is safe. The engine keeps no global mutable state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/result.h"

namespace tmpl {

class Value;
struct Record;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

namespace detail {
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsTextMap : std::false_type {};
template <class V, class C, class A>
struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One node of the data tree a template reads. Copying is cheap for lists,
// maps and records (shared, immutable); text is held by value.
class Value {
 public:
  enum class Kind : uint8_t { kNil, kBool, kInt, kFloat, kText, kList, kMap, kRecord };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(std::in_place_index<1>, b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : v_(std::in_place_index<2>, static_cast<int64_t>(i)) {}
  Value(double d) : v_(std::in_place_index<3>, d) {}
  Value(float f) : v_(std::in_place_index<3>, static_cast<double>(f)) {}
  Value(std::string s) : v_(std::in_place_index<4>, std::move(s)) {}
  Value(std::string_view s) : v_(std::in_place_index<4>, std::string(s)) {}
  Value(const char* s) : v_(std::in_place_index<4>, std::string(s)) {}
  Value(List l) : v_(std::in_place_index<5>, std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : v_(std::in_place_index<6>, std::make_shared<const Map>(std::move(m))) {}
  Value(std::shared_ptr<const Record> r) : v_(std::in_place_index<7>, std::move(r)) {}

  // Converts an application value: text, numbers, booleans, vectors, maps
  // with text keys, optionals, and structs that have TMPL_RECORD beside them.
  template <class T> static Value from(const T& v);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNil() const { return kind() == Kind::kNil; }
  bool asBool() const { return std::get<1>(v_); }
  int64_t asInt() const { return std::get<2>(v_); }
  double asFloat() const { return std::get<3>(v_); }
  const std::string& asText() const { return std::get<4>(v_); }
  const List& asList() const { return *std::get<5>(v_); }
  const Map& asMap() const { return *std::get<6>(v_); }
  const Record& asRecord() const { return *std::get<7>(v_); }

  // Truth as {{if}} sees it: false, 0, 0.0, "", empty list or map and no
  // value are false; everything else, every record included, is true.
  bool truth() const;
  // The text form print uses: "<no value>", "[a b]", "map[k:v]", "{v1 v2}".
  std::string text() const;
  // The type name shown in error texts ("string", "int", "UserInfo", ...).
  std::string typeName() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const List>,
               std::shared_ptr<const Map>, std::shared_ptr<const Record>>
      v_;
};

// A record: a named type with named fields in a fixed order.
struct Record {
  const char* type = "";
  std::vector<std::pair<std::string_view, Value>> fields;  // names are string literals
  const Value* field(std::string_view name) const;
};

template <class T>
Value Value::from(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Value(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Value(std::string_view(v));
  } else if constexpr (detail::IsVector<T>::value) {
    List l;
    l.reserve(v.size());
    for (const auto& e : v) l.push_back(from(e));
    return Value(std::move(l));
  } else if constexpr (detail::IsTextMap<T>::value) {
    Map m;
    for (const auto& [k, e] : v) m.emplace(k, from(e));
    return Value(std::move(m));
  } else if constexpr (detail::IsOptional<T>::value) {
    return v ? from(*v) : Value();
  } else {
    // Declared by TMPL_RECORD next to the struct; found by argument lookup.
    return tmplRecordValue(v);
  }
}

// Where output goes as it is produced. Returning false stops the execution
// (the reader went away); the execution then reports a write error.
using Sink = std::function<bool(std::string_view)>;
// The same, for a sink that may take the bytes instead of reading them: it is
// given the buffer and may move its contents away (leaving it empty), so
// output that only waits somewhere else is not copied there.
using TakingSink = std::function<bool(std::string&)>;

namespace detail {
struct SetImpl;
}

class TemplateSet {
 public:
  // Runs the set's first template (the first file's) with `data` as dot.
  base::Status execute(const Value& data, const Sink& sink) const;
  // Runs the template of that name.
  base::Status execute(std::string_view name, const Value& data, const Sink& sink) const;
  // Runs the first template into a sink that may take the output's bytes.
  base::Status executeTaking(const Value& data, const TakingSink& sink) const;
  // Convenience for tests and small callers: the whole output, or the error.
  // On an execution error `partial` (when given) receives what was written.
  base::Result<std::string> render(std::string_view name, const Value& data,
                                   std::string* partial = nullptr) const;

  bool has(std::string_view name) const;
  const std::string& firstName() const;

 private:
  template <class Next>
  friend base::Result<TemplateSet> parseSet(Next&& next);
  static TemplateSet wrap(std::shared_ptr<const detail::SetImpl> impl);
  // Checks and runs the named template into one of the two sinks.
  base::Status run(std::string_view name, const Value& data, const Sink* sink, const TakingSink* take) const;
  std::shared_ptr<const detail::SetImpl> impl_;
};

// Reads and parses the files in order; each is a template named by its base
// file name. Stops at the first file that is missing, unreadable or malformed.
// With a root, the paths are opened inside that folder, and error texts still
// name them as given ("open quorval/templates/x.html: ...").
base::Result<TemplateSet> parseFiles(std::span<const std::string_view> paths, std::string_view root = {});
base::Result<TemplateSet> parseFiles(const std::vector<std::string>& paths, std::string_view root = {});
// The same from (name, text) pairs held in memory.
base::Result<TemplateSet> parseStrings(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tmpl

// TMPL_RECORD(UserInfo, UserID, UserName, FullName) beside the struct (in its
// namespace) lets Value::from turn it, and vectors and maps of it, into records
// whose fields the templates reach by name. Up to 16 fields.
#define TMPL_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
#define TMPL_PP_NARGS(...) \
  TMPL_PP_NARGS_(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TMPL_PP_CAT_(a, b) a##b
#define TMPL_PP_CAT(a, b) TMPL_PP_CAT_(a, b)
#define TMPL_FE_1(m, x) m(x)
#define TMPL_FE_2(m, x, ...) m(x) TMPL_FE_1(m, __VA_ARGS__)
#define TMPL_FE_3(m, x, ...) m(x) TMPL_FE_2(m, __VA_ARGS__)
#define TMPL_FE_4(m, x, ...) m(x) TMPL_FE_3(m, __VA_ARGS__)
#define TMPL_FE_5(m, x, ...) m(x) TMPL_FE_4(m, __VA_ARGS__)
#define TMPL_FE_6(m, x, ...) m(x) TMPL_FE_5(m, __VA_ARGS__)
#define TMPL_FE_7(m, x, ...) m(x) TMPL_FE_6(m, __VA_ARGS__)
#define TMPL_FE_8(m, x, ...) m(x) TMPL_FE_7(m, __VA_ARGS__)
#define TMPL_FE_9(m, x, ...) m(x) TMPL_FE_8(m, __VA_ARGS__)
#define TMPL_FE_10(m, x, ...) m(x) TMPL_FE_9(m, __VA_ARGS__)
#define TMPL_FE_11(m, x, ...) m(x) TMPL_FE_10(m, __VA_ARGS__)
#define TMPL_FE_12(m, x, ...) m(x) TMPL_FE_11(m, __VA_ARGS__)
#define TMPL_FE_13(m, x, ...) m(x) TMPL_FE_12(m, __VA_ARGS__)
#define TMPL_FE_14(m, x, ...) m(x) TMPL_FE_13(m, __VA_ARGS__)
#define TMPL_FE_15(m, x, ...) m(x) TMPL_FE_14(m, __VA_ARGS__)
#define TMPL_FE_16(m, x, ...) m(x) TMPL_FE_15(m, __VA_ARGS__)
#define TMPL_FOR_EACH(m, ...) TMPL_PP_CAT(TMPL_FE_, TMPL_PP_NARGS(__VA_ARGS__))(m, __VA_ARGS__)
#define TMPL_RECORD_FIELD_(f) tmpl_r_->fields.emplace_back(std::string_view(#f), ::tmpl::Value::from(tmpl_v_.f));
#define TMPL_RECORD(Type, ...)                                                     \
  [[maybe_unused]] inline ::tmpl::Value tmplRecordValue(const Type& tmpl_v_) {     \
    auto tmpl_r_ = std::make_shared<::tmpl::Record>();                            \
    tmpl_r_->type = #Type;                                                          \
    tmpl_r_->fields.reserve(TMPL_PP_NARGS(__VA_ARGS__));                            \
    TMPL_FOR_EACH(TMPL_RECORD_FIELD_, __VA_ARGS__)                                  \
    return ::tmpl::Value(std::shared_ptr<const ::tmpl::Record>(std::move(tmpl_r_))); \
  }
