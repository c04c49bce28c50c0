#pragma once
// The account commands: the page's only way into the account. Each answers the fresh
// `AccountState` (null for `account_cancel` and `account_reset_password`) or an error string.
// `account_peek` and `account_cancel` run on the main thread and never touch the vault or the
// network; the others run as tasks off the main thread.
#include "account/account.hpp"

#include <exif_core/result.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quarlo::account {

using CommandResult = exif_core::Result<nlohmann::ordered_json, std::string>;

CommandResult account_peek(Account& account);
CommandResult account_state(Account& account);
CommandResult account_sign_in(Account& account, const std::string& provider,
                              const std::optional<std::string>& lang);
CommandResult account_cancel(Account& account);
CommandResult account_email(Account& account, const std::string& email, const std::string& password,
                            bool create);
CommandResult account_reset_password(Account& account, const std::string& email,
                                     const std::optional<std::string>& lang);
CommandResult account_sign_out(Account& account);
CommandResult account_delete(Account& account, const std::optional<std::string>& lang,
                             const std::optional<std::string>& password);

}  // namespace quarlo::account
