// Brings the user interface up as the program's entry does, once for the whole
// test process: each test makes and drops its own main window.
#include <gtest/gtest.h>

#include "tests/ui/window_harness.h"
#include "ui/gdiplus_session.h"
#include "ui/startup.h"

using namespace quillfen;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const gdiplus_session gdiplus;
    start_user_interface(test_instance());
    return RUN_ALL_TESTS();
}
