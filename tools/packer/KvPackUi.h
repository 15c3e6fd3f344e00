#pragma once
// The tuning GUI's images of a packed game: each "ui\" file of the game folder
// decoded as the runtime decodes it and stored as {u32 width; u32 height;
// width x height A8R8G8B8 pixels, top row first}, one resource per image.

#include "core/KvTypes.h"

#include <filesystem>
#include <string>
#include <vector>

namespace KvPackUi {

// Decodes every UI image below gameFolder, in load order. False (with a line
// in messages for each image that failed) when any is missing or undecodable:
// a packed game without them cannot start. Needs the General Pool.
bool Collect(const std::filesystem::path& gameFolder, std::vector<std::vector<u8>>* images,
             std::vector<std::string>* messages);

}
