// Kind names of the failures that the LoTW uploader reports.
#include "uploads/upload_errors.h"

#include <filesystem>
#include <new>

#include "formats/settings.h"

namespace kavrel::uploads {

std::string error_kind_name(const std::exception& e) {
  if (auto* own = dynamic_cast<const UploadError*>(&e)) return own->kind();
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "FileSystemError";
  if (dynamic_cast<const formats::InterpolationError*>(&e)) return "InterpolationError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "InternalError";
}

}  // namespace kavrel::uploads
