// The real Secret Service: a private session bus with a fresh gnome-keyring, started by the test
// itself. The outer test re-runs this binary inside that session; where the daemon cannot be
// started the test is skipped.
#include "account/vault.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quarlo::account {
namespace {

namespace fs = std::filesystem;

constexpr int kSkip = 77;

// A session bus without service activation: the keyring started below is the only Secret
// Service on it, and nothing can be started behind the test's back (such as a second daemon or
// a prompter that would need a display).
const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts the keyring in a throw-away home; unlocking with a password creates the login collection
// as the default one, which needs no prompt. Then runs the command once the keyring owns its name.
const char* kSessionScript = R"(set -u
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
home=$(mktemp -d) || exit 77
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'quarlo' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
owned=no
for _ in $(seq 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
    owned=yes; break
  fi
  kill -0 $keyring 2>/dev/null || break
  sleep 0.1
done
if [ $owned = yes ]; then
  QUARLO_SECRET_SERVICE_LIVE=1 ASAN_OPTIONS=detect_leaks=0 "$@"
  status=$?
else
  status=77
fi
kill $keyring 2>/dev/null
wait $keyring 2>/dev/null
rm -rf "$home"
exit $status
)";

bool command_exists(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

const std::string kRecord = R"({"provider":"apple.com","refreshToken":"rt-live","uid":"u9"})";

TEST(SecretService, RoundTripAndMoveFromTheFile) {
    if (!std::getenv("QUARLO_SECRET_SERVICE_LIVE")) {
        ASSERT_TRUE(command_exists("dbus-run-session") && command_exists("gnome-keyring-daemon"))
            << "no dbus-run-session or gnome-keyring-daemon";
        auto stem = fs::temp_directory_path() / ("quarlo-keyring-" + std::to_string(getpid()));
        auto script = stem.string() + ".sh", config = stem.string() + ".conf";
        std::ofstream(script) << kSessionScript;
        std::ofstream(config) << kBusConfig;
        std::string self = fs::read_symlink("/proc/self/exe");
        std::string cmd = "dbus-run-session --config-file='" + config + "' -- sh '" + script +
                          "' '" + self +
                          "' --gtest_filter=SecretService.RoundTripAndMoveFromTheFile";
        int status = std::system(cmd.c_str());
        fs::remove(script);
        fs::remove(config);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), kSkip) << "the keyring could not be started";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the keyring session failed";
        return;
    }

    std::string tmpl = (fs::temp_directory_path() / "quarlo-live-XXXXXX").string();
    fs::path dir = mkdtemp(tmpl.data());
    fs::path file = dir / "session.dev.json";
    auto probe = make_secret_service_store();
    ASSERT_NE(probe->load().found, SecretStore::Found::Unreachable);
    probe->clear();

    {
        Vault vault(make_secret_service_store(), file);
        EXPECT_FALSE(vault.load().has_value());
        // A record left in the file moves into the store and the file goes.
        std::ofstream(file) << kRecord;
        EXPECT_EQ(vault.load(), kRecord);
        EXPECT_FALSE(fs::exists(file));
        auto stored = probe->load();
        EXPECT_EQ(stored.found, SecretStore::Found::Text);
        EXPECT_EQ(stored.text, kRecord);

        const std::string renewed = R"({"provider":"apple.com","refreshToken":"rt-2","uid":"u9"})";
        vault.save(renewed);
        EXPECT_EQ(probe->load().text, renewed);
        EXPECT_FALSE(fs::exists(file)) << "nothing in the clear while the store answers";

        vault.clear();
        EXPECT_EQ(probe->load().found, SecretStore::Found::Missing);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarlo::account
