#include "exif_core/json.hpp"

namespace exif_core {

namespace {

struct TooDeep {};

}  // namespace

Result<nlohmann::json, std::string> parse_json_limited(std::string_view text,
                                                       const JsonObserver& observe) {
    // The callback's depth counts the containers around the event; a container starting at the
    // limit would be one level too many.
    auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if ((ev == E::object_start || ev == E::array_start) && depth >= kMaxJsonDepth)
            throw TooDeep{};
        return observe ? observe(ev, parsed) : true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), cb);
    } catch (const TooDeep&) {
        return fail(std::string("nesting too deep"));
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string(e.what()));
    }
}

nlohmann::json parse_json_or_discarded(std::string_view text) {
    auto parsed = parse_json_limited(text);
    if (!parsed) return nlohmann::json(nlohmann::json::value_t::discarded);
    return std::move(parsed).value();
}

}  // namespace exif_core
