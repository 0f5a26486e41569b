// Brings the user interface up as the program's entry does, once for the whole
// test process.
#include <gtest/gtest.h>

#include "tests/ui/window_harness.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const ULONG_PTR token = start_user_interface(test_instance());
    const int result = RUN_ALL_TESTS();
    shut_down_user_interface(token);
    return result;
}
