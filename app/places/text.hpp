#pragma once
// Text helpers of the place clients that must not depend on the process locale: GTK sets it, and
// "48,85" must never reach a query or a cache key.
#include <optional>
#include <string>
#include <string_view>

namespace places {

// Full Unicode lower-casing; invalid UTF-8 is replaced first.
std::string lower(std::string_view text);
// The number with exactly that many decimals, always with a decimal point.
std::string fixed(double value, int decimals);
// A decimal number that fills the whole text ("48.8566", "-0.5", "1e3"); no "inf" or "nan".
std::optional<double> parse_decimal(std::string_view text);

}  // namespace places
