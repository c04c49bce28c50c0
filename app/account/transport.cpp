#include "account/account.hpp"

namespace quarlo::account {

// Replaced by the shared HTTPS client once it is on the main line.
Transport https_transport() {
    return {};
}

}  // namespace quarlo::account
