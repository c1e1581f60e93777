#pragma once

// A product image as a product document keeps it: the interface draws the chosen picture onto a
// 512 x 512 white canvas and hands over that canvas as PNG; here it becomes one WebP data URL,
// encoded at quality 82 and, when that is longer than a document image may be, again at 55.
// The browser engine of the windows cannot encode WebP itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexul::product_image {

inline constexpr int side_pixels = 512;
// The longest data URL a product document accepts for one image.
inline constexpr std::size_t image_limit_characters = 220'000;

inline constexpr std::string_view unprepared = "Não foi possível preparar a imagem.";
inline constexpr std::string_view too_detailed = "Imagem muito detalhada. Escolha uma imagem menor.";

// `png` is a data URL "data:image/png;base64,..." of a 512 x 512 picture. Answers
// "data:image/webp;base64,..." of at most image_limit_characters; Failure(unprepared) when the
// text is no such picture or the encoder fails, Failure(too_detailed) when even quality 55 is too
// long.
std::string encode_product_image(std::string_view png);
// The same under another limit, so the fall back to quality 55 can be seen with any picture.
std::string encode_product_image(std::string_view png, std::size_t limit_characters);

}  // namespace vexul::product_image
