// The main of each sweep: --shard K/N taken out of the arguments, the rest handed to the test
// framework, which runs the sweep's cases of that shard.
#include <gtest/gtest.h>

#include "SweepRuns.h"

int main(int argc, char** argv) {
  if (!sim::reliability::TakeShardArgument(&argc, argv)) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
