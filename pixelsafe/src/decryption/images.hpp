#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pixelsafe::decryption::images {

// The text carried by the Base64 image, read upright, flipped, and turned both ways, in that
// order; nothing when no orientation carries one.
std::optional<std::string> image_to_text(std::string_view base64_image);

// The same, decoding the image over the caller's Base64 text, which is left in no particular
// state: no second buffer of the image's size is touched.
std::optional<std::string> image_to_text_in_place(std::span<char> base64_image);

// The text carried by the Base64 image in its upright orientation, or nothing.
std::optional<std::string> test_and_return(std::string_view base64_image);

}  // namespace pixelsafe::decryption::images
