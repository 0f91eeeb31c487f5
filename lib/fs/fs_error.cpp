#include "lib/fs/fs.h"

#include <string>

namespace fs {

namespace {

class FsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "fs"; }
  std::string message(int value) const override {
    switch (static_cast<ErrorKind>(value)) {
      case ErrorKind::none: return "success";
      case ErrorKind::notFound: return "no such file or directory";
      case ErrorKind::permission: return "permission denied";
      case ErrorKind::other: return "file system error";
    }
    return "unknown fs error";
  }
};

}  // namespace

const std::error_category& fsCategory() {
  static const FsCategory category;
  return category;
}

}  // namespace fs
