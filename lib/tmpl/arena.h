// Storage for the many small pieces of one parsed template set (or of one
// escaping check): handed out from large blocks by moving a pointer, freed
// all at once with the arena. Only objects without destructors live here, so
// nothing has to be visited when the arena goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tmpl::detail {

class Arena {
 public:
  // `first` (optional) is the first block, owned by the caller: a set keeps
  // one inside itself so that a small page needs no further allocation.
  Arena() = default;
  Arena(void* first, size_t size) : cur_(static_cast<char*>(first)), end_(cur_ + size) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (blocks_) {
      Block* next = blocks_->next;
      ::operator delete(blocks_);
      blocks_ = next;
    }
  }

  void* allocate(size_t size, size_t align) {
    uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
    if (cur_ == nullptr || p + size > reinterpret_cast<uintptr_t>(end_)) return grow(size, align);
    cur_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
  }

  // A copy of `items` that lives as long as the arena.
  template <class T>
  std::span<T> copy(std::span<const T> items) {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    T* p = static_cast<T*>(allocate(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), sizeof(T) * items.size());
    return {p, items.size()};
  }

  // `n` value-initialised objects.
  template <class T>
  std::span<T> array(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    T* p = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (p + i) T();
    return {p, n};
  }

  char* chars(size_t n) { return static_cast<char*>(allocate(n == 0 ? 1 : n, 1)); }

  // Gives back the end of the last allocation: `p` of `size` bytes becomes
  // `used` bytes long. Anything else is left as it is.
  void shrinkLast(char* p, size_t size, size_t used) {
    if (p + size == cur_ && used <= size) cur_ = p + used;
  }

  std::string_view copy(std::string_view s) {
    char* p = chars(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

 private:
  struct Block {
    Block* next;
  };

  void* grow(size_t size, size_t align) {
    size_t want = size + align + sizeof(Block);
    size_t blockSize = want > next_ ? want : next_;
    if (next_ < kMaxBlock) next_ *= 2;
    auto* b = static_cast<Block*>(::operator new(blockSize));
    b->next = blocks_;
    blocks_ = b;
    cur_ = reinterpret_cast<char*>(b + 1);
    end_ = reinterpret_cast<char*>(b) + blockSize;
    return allocate(size, align);
  }

  static constexpr size_t kMaxBlock = 256 * 1024;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  Block* blocks_ = nullptr;
  size_t next_ = 16 * 1024;
};

}  // namespace tmpl::detail
