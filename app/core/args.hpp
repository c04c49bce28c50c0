#pragma once
// Strict decoding of a command's named JSON arguments. A required key that is absent, a value of
// the wrong JSON type or an integer outside its width throws `ArgError`, which the dispatcher
// answers with a text naming the command and the key; the command's body never runs. Keys a
// command does not know are ignored; an optional argument that is absent or null is not given.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarlo::commands {

using Json = nlohmann::json;

class ArgError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Args {
  public:
    // `args` is the call's arguments value; anything but an object (or null, taken as {}) makes
    // every required key missing.
    // Keeps a reference: `args` must outlive the decoder.
    Args(std::string_view command, const Json& args);
    Args(std::string_view command, Json&& args) = delete;

    std::string_view command() const { return command_; }

    std::string string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    double number(std::string_view key) const;
    std::int32_t i32(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::vector<std::string> strings(std::string_view key) const;

    std::optional<std::string> opt_string(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    std::optional<std::int32_t> opt_i32(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;

    // A record through its nlohmann `from_json`; a decoding failure names the key.
    template <class T>
    T record(std::string_view key) const {
        const Json& v = required(key);
        try {
            return v.get<T>();
        } catch (const std::exception& e) {
            throw error(key, e.what());
        }
    }
    template <class T>
    std::optional<T> opt_record(std::string_view key) const {
        const Json* v = optional(key);
        if (!v) return std::nullopt;
        try {
            return v->get<T>();
        } catch (const std::exception& e) {
            throw error(key, e.what());
        }
    }

    // The raw value of a required key, for commands with their own decoding.
    const Json& required(std::string_view key) const;
    // The raw value, or nullptr when absent or null.
    const Json* optional(std::string_view key) const;

    ArgError error(std::string_view key, std::string_view what) const;

  private:
    template <class T>
    T integer(std::string_view key, const Json& v, const char* width) const;

    std::string command_;
    const Json* args_;
};

}  // namespace quarlo::commands
