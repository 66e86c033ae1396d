// The mode table as the C API shows it: names both ways, and every mode in
// the sentence for a wrong one. (The round trips of test_roundtrip.cpp run
// every mode at every rate the table gives it; the bindings' table tests
// hold their names, types and lists against QELR_Facts.)
#include <gtest/gtest.h>

#include <string>

#include "Modes.h"
#include "QelReceiver.h"

namespace QELR {
namespace test {
namespace {

TEST(Modes, EveryRowIsNamedAndFoundByItsName)
{
    for (const Mode& mode : modeTable()) {
        EXPECT_STREQ(QELR_ModeName(mode.number), mode.name);
        EXPECT_EQ(QELR_ModeFromName(mode.name), mode.number) << mode.name;
        const std::string number = std::to_string(mode.number) + " " + mode.name;
        EXPECT_NE(std::string(QELR_ResultText(QELR_ERROR_MODE)).find(number), std::string::npos) << number;
    }
}

TEST(Modes, NamesAreReadInAnyCaseWithoutDashesAndUnderscores)
{
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        {"AUDIBLE", QELR_MODE_AUDIBLE},
        {"Non-Audible", QELR_MODE_NONAUDIBLE},
        {"non_audible", QELR_MODE_NONAUDIBLE},
        {"phone", QELR_MODE_PHONE},
        {"", QELR_ERROR_MODE},
        {"audible ", QELR_ERROR_MODE},
        {"audibles", QELR_ERROR_MODE},
        {"2", QELR_ERROR_MODE},
        {nullptr, QELR_ERROR_ARGUMENT},
    };
    for (const Case& c : cases) EXPECT_EQ(QELR_ModeFromName(c.name), c.result) << (c.name ? c.name : "null");
    for (int number : {-1, 0, 1, 8, 1000}) EXPECT_EQ(QELR_ModeName(number), nullptr) << number;
}

}  // namespace
}  // namespace test
}  // namespace QELR
