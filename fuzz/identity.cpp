// Replies of the identity and token services as a sign-in, a session renewal and the start-up
// restore read them: the first byte picks the status, the rest is the body of every reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "account/account.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarlo::account;
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "quarlo-fuzz-XXXXXX").string();
        return fs::path(::mkdtemp(tmpl.data()));
    }();
    if (size == 0) return 0;
    const long status = data[0] < 0xC0 ? 200 : 400;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    Account::Parts parts;
    parts.config.firebase_config = R"({"apiKey":"fuzz-key"})";
    parts.config.identity_base = "http://127.0.0.1:9/v1";
    parts.config.token_endpoint = "http://127.0.0.1:9/v1/token";
    parts.transport = [&](const HttpRequest&) -> exif_core::Result<HttpReply, std::string> {
        return HttpReply{status, body};
    };
    Account account(std::move(parts), dir);
    (void)account.password("ann@example.com", "pw", false);
    (void)account.refresh_session("rt", "");
    (void)account.reset_password("ann@example.com", "en");
    account.sign_out();
    // The vault record is read back at start-up from the same kind of bytes.
    std::ofstream(account.dev_file()) << body;
    account.restore();
    return 0;
}
