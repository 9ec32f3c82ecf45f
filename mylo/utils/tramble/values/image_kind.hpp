// Recognition of image files by their leading bytes. Only kinds that the
// library's image reader (OpenCV) can decode are named, so "is an image"
// also means "can be read as one".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Bytes of a file's head that image_kind looks at, at most.
inline constexpr std::size_t kImageHeadSize = 32;

// Kind named by the leading bytes `head` ("png", "jpeg", "tiff", "bmp",
// "webp", "pbm", "pgm", "ppm", "pam", "pfm", "rast", "exr", "hdr", "jp2"),
// or nullopt when they carry none of them.
MYLO_API std::optional<std::string_view> image_kind(std::string_view head);

// image_kind of the file at `path`. Throws the file system's error when the
// file cannot be opened or read (FileNotFoundError, OSError) and ValueError
// for a path with a NUL character.
MYLO_API std::optional<std::string_view> image_kind_of_file(const std::string& path);

}  // namespace mylo
