#pragma once
// Plugs the account into the shell: the setup hook creates the one `Account` of the process.
namespace quarlo::account {

// Called once from the shell's hook installation, before the event loop starts.
void install_account_hooks();

}  // namespace quarlo::account
