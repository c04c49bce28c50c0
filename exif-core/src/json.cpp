#include "exif_core/json.hpp"

namespace exif_core {

namespace {

struct TooDeep {};

// nlohmann's own tree builder with the depth check in it: without an observer, a callback per
// event would only cost time (a metadata read parses a reply of thousands of members).
class LimitedDom : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

  public:
    explicit LimitedDom(nlohmann::json& result) : Base(result, true) {}

    bool start_object(std::size_t elements) {
        enter();
        return Base::start_object(elements);
    }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) {
        enter();
        return Base::start_array(elements);
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

  private:
    // The depth counts the containers around the one starting, as the callback's does.
    void enter() {
        if (depth_ >= kMaxJsonDepth) throw TooDeep{};
        ++depth_;
    }
    int depth_ = 0;
};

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
        if (!observe) {
            nlohmann::json result;
            LimitedDom dom(result);
            nlohmann::json::sax_parse(text.begin(), text.end(), &dom);
            return result;
        }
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
