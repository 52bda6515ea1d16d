// The main of every test program: the layers under test are installed once
// (TV_TEST_INSTALL names the top one's install function), then GoogleTest
// runs; each fixture starts from runtime_reset.
#include <gtest/gtest.h>

#ifdef TV_TEST_INSTALL
#include TV_TEST_INSTALL_HEADER
#endif

int main(int argc, char** argv) {
#ifdef TV_TEST_INSTALL
  TV_TEST_INSTALL();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
