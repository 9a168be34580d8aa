// The ZIP writer the diagnostic archive uses and its Deflate segments, read
// back with Python's zipfile and Info-ZIP's unzip: segments of every kind
// put together in one entry, compressed data used again by a later entry,
// and the ZIP64 records for many entries and for entries that may grow past
// 4 GiB.

#include "zip/deflate.hpp"
#include "zip/writer.hpp"

#include "platform/process.hpp"
#include "support/build_tools.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <zlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace foldmix::zip {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// 2025-03-04 09:20:11 UTC.
constexpr std::time_t kTime = 1741080011;

std::string text_of(std::size_t size, int seed) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "[" + std::to_string(line * 31 + seed) + "] line of the log\n";
  text.resize(size);
  return text;
}

// Every entry as zipfile reads it: its name, size, CRC, ZIP64 need and the
// CRC zlib computes of what it unpacks to; "bad" names the first entry
// zipfile's own test finds broken.
json read_back(const fs::path& zip) {
  static const std::string script = R"(
import json, sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    entries = [{"name": i.filename, "size": i.file_size, "crc": i.CRC, "version": i.extract_version,
                "read_crc": zlib.crc32(z.read(i))} for i in z.infolist()[:50]]
    print(json.dumps({"count": len(z.infolist()), "bad": z.testzip(), "entries": entries}))
)";
  auto run = platform::run_tool_capture(
      testing::build_tools(), "python3", {"-c", script, zip.string()}, std::size_t{64} << 20);
  EXPECT_TRUE(run && run->status.success());
  return run ? json::parse(run->out, nullptr, false) : json();
}

bool passes_unzip_test(const fs::path& zip) {
  auto run = platform::run_tool_capture(testing::build_tools(), "unzip", {"-t", "-q", zip.string()});
  return run && run->status.success();
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class ZipWriterTest : public ::testing::Test {
 protected:
  ZipWriterTest() : fd_(::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~ZipWriterTest() override { ::close(fd_); }

  // Every segment of `bytes` cut into chunks, in order.
  static std::vector<Segment> chunks_of(std::string_view bytes, unsigned threads) {
    std::vector<Segment> segments;
    ChunkDeflater deflater(threads, [&](Segment&& segment) -> Result<void> {
      segments.push_back(std::move(segment));
      return {};
    });
    EXPECT_TRUE(deflater.add(bytes.substr(0, bytes.size() / 3)));
    EXPECT_TRUE(deflater.add(bytes.substr(bytes.size() / 3)));
    EXPECT_TRUE(deflater.finish());
    return segments;
  }

  testing::TempDir temp_;
  const fs::path path_ = temp_.path() / "test.zip";
  int fd_;
};

TEST_F(ZipWriterTest, PutsSegmentsOfEveryKindTogetherAndUsesCompressedDataAgain) {
  const std::string small = "a small file\n";
  const std::string large = text_of(1'500'000, 1);
  const std::string tail = text_of(70'000, 2);
  auto zip = Writer::begin(fd_, kTime);
  ASSERT_TRUE(zip);

  WholeDeflater whole;
  auto small_segment = whole.deflate(small);
  ASSERT_TRUE(small_segment);
  ASSERT_TRUE(zip->start_entry("small.txt", small.size()));
  ASSERT_TRUE(zip->add(*small_segment));
  ASSERT_TRUE(zip->end_entry());

  // A text before and after chunks of a large one, as in the report.
  ASSERT_TRUE(zip->start_entry("report.txt", 5 + large.size() + 5));
  for (const auto& segment : chunks_of("head\n", 1)) ASSERT_TRUE(zip->add(segment));
  std::uint64_t copy_offset = 0, copy_packed = 0, copy_crc = 0;
  for (const auto& segment : chunks_of(large, 3)) {
    auto at = zip->add(segment);
    ASSERT_TRUE(at);
    if (copy_packed == 0) copy_offset = *at;
    copy_packed += segment.packed.size();
    copy_crc = crc32_combine64(copy_crc, segment.crc, static_cast<z_off64_t>(segment.unpacked));
  }
  for (const auto& segment : chunks_of("tail\n", 1)) ASSERT_TRUE(zip->add(segment));
  ASSERT_TRUE(zip->end_entry());

  // The large text again, from the data above, and more after it.
  ASSERT_TRUE(zip->start_entry("log.txt", large.size() + tail.size()));
  ASSERT_TRUE(zip->add_copy(copy_offset, copy_packed, large.size(), static_cast<std::uint32_t>(copy_crc)));
  for (const auto& segment : chunks_of(tail, 2)) ASSERT_TRUE(zip->add(segment));
  ASSERT_TRUE(zip->end_entry());

  ASSERT_TRUE(zip->start_entry("empty.txt", 0));
  ASSERT_TRUE(zip->end_entry());
  ASSERT_TRUE(zip->finish());

  EXPECT_TRUE(passes_unzip_test(path_));
  const json read = read_back(path_);
  EXPECT_EQ(read["bad"], nullptr);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"small.txt", small}, {"report.txt", "head\n" + large + "tail\n"}, {"log.txt", large + tail}, {"empty.txt", ""}};
  ASSERT_EQ(read["count"], expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& entry = read["entries"][i];
    EXPECT_EQ(entry["name"], expected[i].first);
    EXPECT_EQ(entry["size"], expected[i].second.size()) << expected[i].first;
    EXPECT_EQ(entry["crc"], crc_of(expected[i].second)) << expected[i].first;
    EXPECT_EQ(entry["read_crc"], crc_of(expected[i].second)) << expected[i].first;
  }
  // The chunks compress almost as well as one stream does.
  std::vector<Bytef> one_stream(compressBound(static_cast<uLong>(large.size())));
  uLongf one_stream_size = one_stream.size();
  ASSERT_EQ(compress2(one_stream.data(), &one_stream_size, reinterpret_cast<const Bytef*>(large.data()),
                      static_cast<uLong>(large.size()), 6),
            Z_OK);
  EXPECT_LT(copy_packed, one_stream_size * 102 / 100);
}

TEST_F(ZipWriterTest, MoreEntriesThanTheEndRecordCountsGetZip64Records) {
  auto zip = Writer::begin(fd_, kTime);
  ASSERT_TRUE(zip);
  WholeDeflater whole;
  constexpr int kEntries = 0xFFFF + 10;
  for (int i = 0; i < kEntries; ++i) {
    const std::string bytes = std::to_string(i);
    auto segment = whole.deflate(bytes);
    ASSERT_TRUE(segment);
    ASSERT_TRUE(zip->start_entry("e" + bytes, bytes.size()));
    ASSERT_TRUE(zip->add(*segment));
  }
  ASSERT_TRUE(zip->finish());
  EXPECT_TRUE(passes_unzip_test(path_));
  const json read = read_back(path_);
  EXPECT_EQ(read["bad"], nullptr);
  EXPECT_EQ(read["count"], kEntries);
}

TEST_F(ZipWriterTest, AnEntryThatMayPass4GiBHasZip64SizesFromItsLocalHeaderOn) {
  auto zip = Writer::begin(fd_, kTime);
  ASSERT_TRUE(zip);
  const std::string bytes = text_of(200'000, 3);
  ASSERT_TRUE(zip->start_entry("huge.log", std::uint64_t{5} << 30));
  for (const auto& segment : chunks_of(bytes, 2)) ASSERT_TRUE(zip->add(segment));
  ASSERT_TRUE(zip->end_entry());
  ASSERT_TRUE(zip->finish());
  EXPECT_TRUE(passes_unzip_test(path_));
  const json read = read_back(path_);
  EXPECT_EQ(read["bad"], nullptr);
  ASSERT_EQ(read["count"], 1);
  EXPECT_EQ(read["entries"][0]["version"], 45);
  EXPECT_EQ(read["entries"][0]["read_crc"], crc_of(bytes));
}

}  // namespace
}  // namespace foldmix::zip
