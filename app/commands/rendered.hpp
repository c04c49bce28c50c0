#pragma once
// New image files the page rendered itself (watermarked copies), stored beside the user's files
// and, when asked, given the metadata of the file they were drawn from.
#include <filesystem>
#include <string>

#include "commands/write.hpp"

namespace quarlo::commands {

struct RenderedCopy {
    std::string source;       // the file the image was drawn from
    std::string dest;         // the wanted name; a free one like it is taken when it is in use
    std::string jpeg_base64;  // standard Base64 of the encoded image
    bool keep_metadata = false;
};

// Adds a written file to the paths the page may read.
using AllowOne = std::function<void(const std::filesystem::path&)>;

// Writes the image as a new file, never replacing one (also one that appears while it is being
// written), and copies the source's metadata into it without the tags the drawing made wrong:
// the embedded thumbnail and preview, the pixel sizes, and the orientation (the page draws the
// picture upright). The engine is used only for the metadata. When the metadata copy fails the
// new file stays, allow-listed, and the command fails with the engine's error.
exif_core::Result<FileResult, std::string> save_rendered(const EngineRun& run,
                                                         const AllowOne& allow,
                                                         const RenderedCopy& copy);

}  // namespace quarlo::commands
