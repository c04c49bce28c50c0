#pragma once
// What a command receives besides its JSON arguments.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "exif_core/result.hpp"

namespace quarlo {
class AppState;
namespace account {
class Account;
}
}  // namespace quarlo

namespace quarlo::commands {

// Events pushed to the page ("progress", "open-intent"). Thread-safe. Events of one emitting
// thread reach the page in the order emitted, and a command's answer given after an event on the
// same thread reaches the page after it: the shell delivers both through one queue.
class Events {
  public:
    virtual ~Events() = default;
    virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

// Drops every event; for tests and for code running without a window.
class NoEvents final : public Events {
  public:
    void emit(std::string_view, nlohmann::ordered_json) override {}
};

// A command's answer: its JSON result or its error string, nothing else.
using CommandResult = exif_core::Result<nlohmann::ordered_json, std::string>;

struct Context {
    AppState& state;
    // Set once the account service exists; commands of the account read it, no one else.
    account::Account* account = nullptr;
    Events& events;
    Runtime& runtime;
};

}  // namespace quarlo::commands
