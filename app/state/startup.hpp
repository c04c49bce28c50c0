#pragma once
// The fixed facts of start-up: the application's identity, the window, the rules the page runs
// under, and where the shipped ExifTool is looked for.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::startup {

inline constexpr std::string_view kProductName = "Quarlo";
inline constexpr std::string_view kAppId = QUARLO_APP_ID;
inline constexpr std::string_view kVersion = "1.0.0";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Quarlo";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 780;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 560;

inline constexpr std::string_view kBuildFailure = "error while building Quarlo";
inline constexpr int kContextFailureStatus = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

inline constexpr int kWarmUpDelayMs = 400;
// How long the final exit waits for an ExifTool request in progress before ending the process.
inline constexpr int kExitGraceMs = 3000;

// The page's own scheme and the scheme of thumbnails and file bytes.
inline constexpr std::string_view kAppScheme = "quarlo";
inline constexpr std::string_view kMediaScheme = "media";
// Every page document lives under this prefix; bridge messages from anywhere else are refused.
inline constexpr std::string_view kAppOrigin = "quarlo://localhost";
inline constexpr std::string_view kStartDocument = "quarlo://localhost/index.html";
inline constexpr std::string_view kMediaBase = "media://localhost/";

// Hosts the map services need, by use; empty until a map provider is configured for the build.
// `script_eval` adds 'unsafe-eval' to the scripts: the Google Maps script evaluates code it
// builds at run time, with or without a nonce.
struct MapHosts {
    std::vector<std::string> script;
    std::vector<std::string> tiles_and_services;
    std::vector<std::string> fonts;
    std::vector<std::string> styles;
    std::vector<std::string> frames;
    bool script_eval = false;
};

// Splits a build setting's space-separated list of hosts.
std::vector<std::string> host_list(std::string_view text);

// One directive of the page's content security policy and its sources.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<CspDirective> csp_table(const MapHosts& hosts = {});
std::string csp_header(const std::vector<CspDirective>& table);

// The folder of the shipped ExifTool: the first candidate holding a regular file "exiftool" or
// "exiftool.exe". Unknown bases are passed as empty paths and skipped.
std::optional<std::filesystem::path> included_engine_dir(const std::filesystem::path& resource_dir,
                                                         const std::filesystem::path& exe_dir,
                                                         const std::filesystem::path& project_dir);

// The WebDriver session and the test seams exist only with this flag.
inline constexpr std::string_view kAutomationFlag = "--automation";

}  // namespace quarlo::startup
