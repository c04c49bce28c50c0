#pragma once
// The device position and its authorisation from GeoClue 2 on the system bus.
#include <string>

#include "runner.hpp"

namespace map_bridge {

// Both run on the bridge thread and answer through finish exactly once (or, for a request that
// GeoClue never answers, when its deadline passes).
void locate(bool prompt, double timeout, Finish finish);
void location_status(Finish finish);

// The bridge's code for a failed GeoClue call, from the D-Bus error name and message.
std::string code_for(const std::string& dbus_error_name, const std::string& message);

}  // namespace map_bridge
