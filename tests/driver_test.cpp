#include <gtest/gtest.h>

#include "run_binary.h"

using namespace tamrel_test;

TEST(Driver, NoArgumentsPrintsUsage) {
    TempDir dir;
    RunResult r = run_tamrel(dir.path(), {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "usage: tamrel infile outfile\r\n"
              "where infile is the Ventura file to be rewritten\r\n"
              "and outfile is the file to be created\r\n");
}
