// The diagnostic archive's chunked compression on several threads against
// one: chunks and their dictionaries do not depend on the threads, so the
// segments must be the same byte for byte. Part of the load tests, which the
// tsan preset runs under ThreadSanitizer.

#include "zip/deflate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foldmix::zip {
namespace {

std::vector<Segment> segments_of(const std::string& input, unsigned threads) {
  std::vector<Segment> segments;
  ChunkDeflater deflater(threads, [&](Segment&& segment) -> Result<void> {
    segments.push_back(std::move(segment));
    return {};
  });
  // In uneven pieces, as a file is read.
  for (std::size_t at = 0; at < input.size(); at += 70'001)
    EXPECT_TRUE(deflater.add(std::string_view(input).substr(at, 70'001)));
  EXPECT_TRUE(deflater.finish());
  return segments;
}

TEST(ChunkDeflaterThreads, MakeTheSameSegmentsAsOneThread) {
  std::string input;
  for (int line = 0; input.size() < 3'000'000; ++line)
    input += "[2025-03-04 09:20:" + std::to_string(line % 60) + "] step " + std::to_string(line * 7919 % 10007) + "\n";
  const auto one = segments_of(input, 1);
  const auto many = segments_of(input, 4);
  ASSERT_EQ(many.size(), one.size());
  ASSERT_GT(one.size(), 10u);
  std::uint64_t unpacked = 0;
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(many[i].packed, one[i].packed) << "segment " << i;
    EXPECT_EQ(many[i].crc, one[i].crc) << "segment " << i;
    EXPECT_EQ(many[i].unpacked, one[i].unpacked) << "segment " << i;
    EXPECT_FALSE(many[i].final);
    unpacked += many[i].unpacked;
  }
  EXPECT_EQ(unpacked, input.size());
}

}  // namespace
}  // namespace foldmix::zip
