/*
 * Gives the Errc codes a std::error_category of their own, with a fixed text for each value and a
 * fallback for numbers outside the enum.
 */
#include "lib/fs/fs.h"

#include <string>

namespace fs {

namespace {

class FsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "fs"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::kNotFound: return "no such file or directory";
      case Errc::kPermission: return "permission denied";
      case Errc::kOther: return "file system error";
    }
    return "unknown fs error";
  }
};

}  // namespace

const std::error_category& fsCategory() {
  // error_code equality compares categories by address, so there must be one object.
  static const FsCategory category;
  return category;
}

}  // namespace fs
