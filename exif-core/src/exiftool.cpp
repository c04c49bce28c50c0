#include "exif_core/exiftool.hpp"

#include <cstring>
#include <system_error>

namespace exif_core {

struct ExifTool::Impl {
    Locator locator;
    std::string version;
    pid_t pid = 0;
    std::uint32_t counter = 0;
};

std::optional<Locator> Locator::from_path(const std::filesystem::path& path, std::string source) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return Locator{path, {}, std::move(source)};
}

ExifToolError ExifToolError::io_errno(int err) {
    return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

std::string ExifToolError::message() const {
    switch (kind) {
        case Kind::NotFound:
            return "ExifTool was not found";
        case Kind::Io:
            return "ExifTool I/O error: " + detail;
        case Kind::Stopped:
            return "ExifTool stopped: " + detail;
    }
    return {};
}

WriteSummary WriteSummary::parse(const Output&) {
    return {};
}

namespace exiftool {
std::optional<std::filesystem::path> find_in_path(std::string_view) {
    return std::nullopt;
}
std::string encode_arg(std::string_view arg) {
    return std::string(arg);
}
std::optional<std::size_t> strip_marker(std::string_view, std::string_view) {
    return std::nullopt;
}
}  // namespace exiftool

Result<ExifTool, ExifToolError> ExifTool::start(const Locator&) {
    return fail(ExifToolError::not_found());
}

ExifTool::ExifTool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExifTool::ExifTool(ExifTool&&) noexcept = default;
ExifTool& ExifTool::operator=(ExifTool&&) noexcept = default;
ExifTool::~ExifTool() = default;

Result<Output, ExifToolError> ExifTool::run(const std::vector<std::string>&) {
    return fail(ExifToolError::stopped("not running"));
}

void ExifTool::stop() {
    impl_.reset();
}

const std::string& ExifTool::version() const {
    static const std::string empty;
    return impl_ ? impl_->version : empty;
}

const Locator& ExifTool::locator() const {
    static const Locator empty;
    return impl_ ? impl_->locator : empty;
}

pid_t ExifTool::pid() const {
    return impl_ ? impl_->pid : 0;
}
std::uint32_t ExifTool::counter() const {
    return impl_ ? impl_->counter : 0;
}

}  // namespace exif_core
