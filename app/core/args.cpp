/*
 * Turns a command's JSON arguments into typed C++ values, or throws an ArgError naming the key and
 * the command. Reads go through two lookups: one throws for an absent key, the other maps both
 * absent and null to nullptr. The optional readers ask the second lookup first and then hand over
 * to the required reader of the same type, so both forms share one type check. The integer readers
 * funnel into a single template that holds the range rules.
 */
#include "core/args.hpp"

#include <limits>

namespace quarlo::commands {

namespace {
// Stands in for arguments that are not an object, so args_ is never null and lookups need no
// special case. Static storage lets a decoder keep pointing to it.
const Json kEmpty = Json::object();
}

Args::Args(std::string_view command, const Json& args)
    : command_(command), args_(args.is_object() ? &args : &kEmpty) {}

ArgError Args::error(std::string_view key, std::string_view what) const {
    return ArgError("invalid args `" + std::string(key) + "` for command `" + command_ +
                    "`: " + std::string(what));
}

// A key that is present with null passes here; the typed readers then reject it through their type
// check.
const Json& Args::required(std::string_view key) const {
    auto it = args_->find(key);
    if (it == args_->end()) throw error(key, "missing required key");
    return *it;
}

const Json* Args::optional(std::string_view key) const {
    auto it = args_->find(key);
    if (it == args_->end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Args::string(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_string()) throw error(key, "expected a string");
    return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_boolean()) throw error(key, "expected a boolean");
    return v.get<bool>();
}

// Whole numbers pass too, so 3 is read as 3.0; integers beyond 2 to the 53rd may lose their last
// digits in a double.
double Args::number(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_number()) throw error(key, "expected a number");
    return v.get<double>();
}

template <class T>
T Args::integer(std::string_view key, const Json& v, const char* width) const {
    auto bad = [&] { return error(key, std::string("expected a ") + width + " integer"); };
    // A JSON number written with a fraction or exponent (1.5, 1e3) is never an integer argument.
    if (v.is_number_unsigned()) {
        // The JSON parser stores non-negative integers as unsigned, and is_number_integer is true
        // for them as well, so this case has to come first. Reading 2147483648 as i32 compares it
        // with 2147483647 and throws.
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw bad();
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // Must precede the cast below: -1 as std::uint64_t is 18446744073709551615, which u64
            // would accept as its maximum.
            if (i < 0) throw bad();
            if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) throw bad();
        } else {
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) throw bad();
        }
        return static_cast<T>(i);
    }
    throw bad();
}

std::int32_t Args::i32(std::string_view key) const {
    return integer<std::int32_t>(key, required(key), "32-bit signed");
}
std::uint32_t Args::u32(std::string_view key) const {
    return integer<std::uint32_t>(key, required(key), "32-bit unsigned");
}
std::int64_t Args::i64(std::string_view key) const {
    return integer<std::int64_t>(key, required(key), "64-bit signed");
}
std::uint64_t Args::u64(std::string_view key) const {
    return integer<std::uint64_t>(key, required(key), "64-bit unsigned");
}

std::vector<std::string> Args::strings(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_array()) throw error(key, "expected a list of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    // One item that is not a string fails the whole list; an empty array gives an empty vector.
    for (const auto& item : v) {
        if (!item.is_string()) throw error(key, "expected a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> Args::opt_string(std::string_view key) const {
    if (!optional(key)) return std::nullopt;
    return string(key);
}
std::optional<bool> Args::opt_boolean(std::string_view key) const {
    if (!optional(key)) return std::nullopt;
    return boolean(key);
}
std::optional<double> Args::opt_number(std::string_view key) const {
    if (!optional(key)) return std::nullopt;
    return number(key);
}
std::optional<std::int32_t> Args::opt_i32(std::string_view key) const {
    if (!optional(key)) return std::nullopt;
    return i32(key);
}
std::optional<std::vector<std::string>> Args::opt_strings(std::string_view key) const {
    if (!optional(key)) return std::nullopt;
    return strings(key);
}

}  // namespace quarlo::commands
