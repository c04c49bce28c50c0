// The toolkit sets the process locale from the user's environment; under one with a decimal
// comma, no coordinate may reach a query, a body or a cache key as "48,85".
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "net/tests/fake_server.hpp"
#include "places/google.hpp"
#include "places/nominatim.hpp"

namespace {

using net::testing::FakeServer;
using net::testing::Received;
using net::testing::Reply;

// Builds its own German locale for the test, so the machine need not have one installed. The
// process id in the directory name keeps test processes that run at the same time apart.
class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quarlo-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // An output name containing a slash makes localedef write into that directory instead of
        // the system's locale archive, which would need more rights.
        const std::string cmd =
            "localedef -i de_DE -f UTF-8 " + (dir_ / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef cannot build de_DE";
        ::setenv("LOCPATH", dir_.c_str(), 1);
        // LOCPATH has to be set before this call, because glibc looks there for the locale while
        // loading it.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 not usable";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5");  // the fixture really has a decimal comma
    }
    void TearDown() override {
        // The locale belongs to the whole process; left in place, it would change number
        // formatting in the tests that run afterwards.
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(CommaLocale, CoordinatesKeepTheirDecimalPoint) {
    FakeServer server([](const Received& r) {
        Reply reply;
        reply.body = r.path == "/reverse"  ? R"({"address":{"country":"France"}})"
                     : r.path == "/search" ? R"([{"lat":"48.5","lon":"2.25","name":"X"}])"
                                           : "{}";
        return reply;
    });
    places::NominatimConfig config;
    config.base = server.base();
    places::Nominatim client(config);
    ASSERT_TRUE(client.reverse(48.85661, 2.35222, "de").ok());
    auto found = client.search("X", "de");
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->size(), 1u);
    // Parsing has to ignore the locale too: strtod would stop at the point here and return 48.
    EXPECT_EQ((*found)[0].lat, 48.5);
    EXPECT_EQ((*found)[0].lon, 2.25);
    // The literal is split after \x01 because a hex escape takes in all hex digits that follow, so
    // "\x0148" would be read as one character.
    EXPECT_EQ(places::reverse_key("de", 48.85661, 2.35222), std::string("de\x01") + "48.857,2.352");

    places::PlacesConfig places_config;
    places_config.base = server.base();
    ASSERT_TRUE(
        places::google_place_complete(places_config, "Par", 48.85, 2.5, "de", "s", "k").ok());

    const auto got = server.requests();
    // Requests are recorded in call order: 0 is the reverse lookup, 1 the search, 2 the
    // completion.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].query, "lat=48.856610&lon=2.352220&format=jsonv2&zoom=10&accept-language=de");
    EXPECT_NE(got[2].body.find(R"({"latitude":48.85,"longitude":2.5},"radius":50000.0)"),
              std::string::npos)
        << got[2].body;
}

}  // namespace
