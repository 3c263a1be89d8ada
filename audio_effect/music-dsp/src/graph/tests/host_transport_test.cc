#include "music_dsp/graph/host_transport.h"

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

TEST(HostTransport, AdvanceMovesBothPositions) {
  HostTransport transport;
  EXPECT_EQ(transport.tempo.load(), 120.0);
  EXPECT_EQ(transport.sample_rate.load(), 1.0);
  transport.sample_rate = 48000.0;
  transport.advance(512);
  EXPECT_EQ(transport.sample_position.load(), 512u);
  EXPECT_NEAR(transport.beat_position.load(), 0.0213333333, 1e-9);
  transport.tempo = 60.0;
  transport.advance(48000);
  EXPECT_EQ(transport.sample_position.load(), 48512u);
  EXPECT_NEAR(transport.beat_position.load(), 1.0213333333, 1e-9);
}

// More than 12.4 hours at 48 kHz: the position goes on past 2^31 samples
// instead of turning negative, and wraps only at 2^32.
TEST(HostTransport, SamplePositionIsUnsignedAndWrapsAtTwoToThe32) {
  HostTransport transport;
  transport.sample_rate = 48000.0;
  transport.sample_position = 0x7FFFFF00u;
  transport.advance(512);
  EXPECT_EQ(transport.sample_position.load(), 0x80000100u);
  transport.sample_position = 0xFFFFFF00u;
  transport.advance(512);
  EXPECT_EQ(transport.sample_position.load(), 0x100u);
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
