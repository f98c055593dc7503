// Entry of the property page tests: the pages load their dialogs and titles from this
// program's own resources.
#include <gtest/gtest.h>
#include "factory.h"

int main(int argc, char** argv) {
    g_hInst = GetModuleHandleW(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
