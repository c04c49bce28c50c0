#pragma once
// The thumbnail renderer: the native decoder for JPEG, PNG and WebP, the system image and video
// tools (as child processes, so a decoder crash never takes the app down), the EXIF thumbnail,
// the whole file for formats the web view shows itself, and ExifTool's previews last.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/picture.hpp"

namespace quarlo::thumbs {

// The extension of the file name, lower-cased ("" when there is none).
std::string ext(const std::filesystem::path& path);

enum class Tool { Image, Video };

struct ToolPrograms {
    std::filesystem::path image = "/usr/bin/vipsthumbnail";
    std::filesystem::path video = "/usr/bin/ffmpegthumbnailer";
};

// The private folder (mode 0700, made on first use, removed at exit) under which each tool run
// gets its own work folder; empty when it could not be made.
std::filesystem::path private_work_root();
// Removes that folder, for an orderly exit.
void remove_private_work_root();

// One run of a system tool, asked for output within the bound. Image tool: its JPEG as it is.
// Video tool: its PNG frame reduced and encoded like any other thumbnail.
std::optional<Bytes> system_scaled(const std::filesystem::path& path, Tool tool,
                                   const ToolPrograms& programs = {});

// The ExifTool arguments that ask for every embedded preview, cover art and picture of `path`.
std::vector<std::string> preview_args(const std::filesystem::path& path);

// The first JPEG of ExifTool's concatenated binary output; nothing unless it starts with FF D8.
std::optional<std::span<const std::uint8_t>> first_jpeg(std::span<const std::uint8_t> out);

struct Renderer {
    // The JPEG thumbnail in the file's EXIF block.
    std::function<std::optional<Bytes>(const std::filesystem::path&)> embedded;
    // One ExifTool request under the engine lock: its standard output, or nothing on any failure.
    std::function<std::optional<std::string>(const std::vector<std::string>&)> exiftool;
    ToolPrograms programs;

    std::optional<Bytes> operator()(const std::filesystem::path& path) const;
};

}  // namespace quarlo::thumbs
