// A fixture for tests that change the engine's process-wide custom settings
// or shifts: it puts back the values a process starts with.
#ifndef QEL_GLOBALS_TEST_SUPPORT_H
#define QEL_GLOBALS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "Globals.h"

namespace QEL {
namespace test {

class ProcessWideSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        Globals::freqBaseForCustomMultiTone = 12000.0f;
        Globals::qelsSeparationForCustomMultiTone = 1;
        Globals::init(2048, 44100.0f);
    }
};

}  // namespace test
}  // namespace QEL

#endif  // QEL_GLOBALS_TEST_SUPPORT_H
