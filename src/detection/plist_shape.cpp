/*
 * Judges a property list from its raw bytes and returns a reason to refuse it, or nothing. A
 * binary list has its trailer checked first, since every later read relies on those bounds, and is
 * then walked depth first with a stack on the heap. Each object's height and expanded value count
 * are worked out once and reused at every further reference, so the walk stays short even where
 * the expansion would be huge. Any other input only has its container words counted.
 */
#include "detection/plist_shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace foldmix::detection {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::uint64_t kTrailerSize = 32;
constexpr const char* kMalformed = "malformed binary property list";

std::string too_deep() { return fmt::format("property list is nested more than {} levels deep", kMaxBinaryDepth); }
std::string too_many_values() { return fmt::format("property list holds more than {} values", kMaxBinaryValues); }

// Needs `at` to be no larger than text.size(), or the subtraction wraps; `lower_word` must already
// be lower case.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Every "array" and "dict" in the text, inside tags or not. Nesting needs
// one such word per level, so this bounds the depth without having to agree
// with the parser on comments, CDATA and the like.
std::size_t container_words(std::string_view text) {
  std::size_t count = 0;
  // Opening and closing tags both count: "<dict></dict>" gives 2, so the limit of 10000 allows
  // about 5000 such pairs.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (starts_with_ignoring_case(text, i, "array") || starts_with_ignoring_case(text, i, "dict")) ++count;
  return count;
}

std::optional<std::string> xml_shape_problem(std::string_view text) {
  if (container_words(text) > kMaxXmlContainers)
    return fmt::format("property list has more than {} arrays and dictionaries", kMaxXmlContainers);
  return std::nullopt;
}

// Walks the object graph from the root as libplist will expand it: every
// reference becomes its own copy, so a shared object counts once per path.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::string> problem() {
    if (!read_trailer()) return kMalformed;
    // Comes before the assignments below, so a huge count in the trailer cannot make them allocate
    // huge tables. Objects that nothing refers to count here too.
    if (count_ > kMaxBinaryValues) return too_many_values();
    marks_.assign(count_, Mark::unseen);
    heights_.assign(count_, 0);
    values_.assign(count_, 0);
    return walk();
  }

 private:
  // An open object is on the stack, an ancestor of the one being read. Once it is done, its
  // entries in heights_ and values_ are final.
  enum class Mark : std::uint8_t { unseen, open, done };

  struct Frame {
    std::uint64_t object;
    std::uint64_t refs_at;
    std::uint64_t entries;
    std::uint64_t next = 0;
    // Starts at 1 for the container itself; absorb adds the children.
    std::uint64_t values = 1;
    std::uint64_t child_height = 0;
  };

  // Does no bounds check: callers make sure that at + width stays inside bytes_. The bytes 01 02
  // read with width 2 give 258.
  std::uint64_t read_be(std::uint64_t at, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }

  bool read_trailer() {
    const std::uint64_t size = bytes_.size();
    // At least 8 + 32 = 40 bytes, which also keeps the subtraction below from wrapping.
    if (size < kBinaryMagic.size() + kTrailerSize) return false;
    const std::uint64_t end = size - kTrailerSize;
    offset_size_ = static_cast<unsigned char>(bytes_[end + 6]);
    ref_size_ = static_cast<unsigned char>(bytes_[end + 7]);
    count_ = read_be(end + 8, 8);
    root_ = read_be(end + 16, 8);
    table_ = read_be(end + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    if (table_ < kBinaryMagic.size() || table_ >= end) return false;
    // Dividing avoids the overflow that count_ * offset_size_ could have. With 20 bytes between
    // table and trailer and 2-byte offsets, at most 10 objects fit, so any index below count_ has
    // its table entry in bounds.
    return count_ >= 1 && root_ < count_ && count_ <= (end - table_) / offset_size_;
  }

  // Objects live between the header and the offset table.
  std::optional<std::uint64_t> object_offset(std::uint64_t index) const {
    const std::uint64_t offset = read_be(table_ + index * offset_size_, offset_size_);
    if (offset < kBinaryMagic.size() || offset >= table_) return std::nullopt;
    return offset;
  }

  // A container's references; a scalar is a frame without entries.
  std::optional<std::string> decode(std::uint64_t index, Frame& frame) const {
    const auto offset = object_offset(index);
    if (!offset) return kMalformed;
    const auto marker = static_cast<unsigned char>(bytes_[*offset]);
    const unsigned type = marker >> 4;
    frame = Frame{index, 0, 0};
    if (type <= 0x6) return std::nullopt;
    // Sets, UIDs and unknown markers have no place in an Info.plist; refusing
    // them spares guessing how a given libplist release expands them.
    if (type != 0xA && type != 0xD) return "unsupported value type in binary property list";

    std::uint64_t at = *offset + 1;
    std::uint64_t count = marker & 0x0F;
    // A low nibble of 15 means the count follows as an integer, whose own low nibble is the power
    // of two of its width. The bytes DF 11 01 00 are a dictionary of 256 pairs: width 2, and `at`
    // moves on by 3 to the first reference.
    if (count == 0x0F) {
      if (at >= table_) return kMalformed;
      const auto size_marker = static_cast<unsigned char>(bytes_[at]);
      if ((size_marker >> 4) != 0x1 || (size_marker & 0x0F) > 3) return kMalformed;
      const unsigned width = 1u << (size_marker & 0x0F);
      if (table_ - (at + 1) < width) return kMalformed;
      count = read_be(at + 1, width);
      at += 1 + width;
    }
    const std::uint64_t room = (table_ - at) / ref_size_;
    const std::uint64_t per_entry = type == 0xD ? 2 : 1;  // a dictionary lists its keys, then its values
    // Compared by division so that a huge count cannot overflow. With 100 bytes left and 2-byte
    // references, room is 50, so a dictionary may have 25 pairs. This also bounds each reference
    // that walk reads later.
    if (count > room / per_entry) return kMalformed;
    frame.refs_at = at;
    frame.entries = count * per_entry;
    return std::nullopt;
  }

  // The child must be done. It is added once per reference: an array of 100 scalars is worth 101,
  // and an array referring to it twice is worth 1 + 101 + 101 = 203.
  std::optional<std::string> absorb(Frame& parent, std::uint64_t child) const {
    parent.values = std::min(parent.values + values_[child], kMaxBinaryValues + 1);
    parent.child_height = std::max(parent.child_height, heights_[child]);
    if (parent.values > kMaxBinaryValues) return too_many_values();
    return std::nullopt;
  }

  std::optional<std::string> finish(const Frame& frame) {
    marks_[frame.object] = Mark::done;
    values_[frame.object] = frame.values;
    heights_[frame.object] = frame.child_height + 1;
    // A scalar has height 1. The stack limit in enter sees only the current path; this one also
    // catches a finished subtree reused deeper, such as one of height 300 placed under 300 further
    // levels.
    if (heights_[frame.object] > kMaxBinaryDepth) return too_deep();
    return std::nullopt;
  }

  // Finishes a scalar at once; pushes a container.
  std::optional<std::string> enter(std::uint64_t index, std::vector<Frame>& stack) {
    Frame frame{};
    if (auto problem = decode(index, frame)) return problem;
    // An empty array or dictionary also ends here and is never marked open.
    if (frame.entries == 0) return finish(frame);
    if (stack.size() >= kMaxBinaryDepth) return too_deep();
    marks_[index] = Mark::open;
    stack.push_back(frame);
    return std::nullopt;
  }

  std::optional<std::string> walk() {
    std::vector<Frame> stack;
    if (auto problem = enter(root_, stack)) return problem;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.entries) {
        const std::uint64_t child = read_be(top.refs_at + top.next * ref_size_, ref_size_);
        // Advanced before enter, whose push_back may move the frames and leave `top` dangling; the
        // code below therefore asks for stack.back() again.
        ++top.next;
        if (child >= count_) return kMalformed;
        if (marks_[child] == Mark::open) return "binary property list refers back to itself";
        if (marks_[child] == Mark::unseen) {
          if (auto problem = enter(child, stack)) return problem;
        }
        // True for a child finished earlier, or at once by enter. A container just pushed is still
        // open and is absorbed by its parent after it is popped.
        if (marks_[child] == Mark::done) {
          if (auto problem = absorb(stack.back(), child)) return problem;
        }
        continue;
      }
      // Copied because pop_back destroys the frame that `top` refers to.
      const Frame done = top;
      stack.pop_back();
      if (auto problem = finish(done)) return problem;
      if (!stack.empty()) {
        if (auto problem = absorb(stack.back(), done.object)) return problem;
      }
    }
    return std::nullopt;
  }

  std::string_view bytes_;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t root_ = 0;
  std::uint64_t table_ = 0;
  // These three are indexed by object number and sized in problem() once count_ has been checked.
  std::vector<Mark> marks_;
  std::vector<std::uint64_t> heights_;
  std::vector<std::uint64_t> values_;
};

}  // namespace

bool is_binary_plist(std::string_view bytes) { return bytes.starts_with(kBinaryMagic); }

std::optional<std::string> plist_shape_problem(std::string_view bytes) {
  if (is_binary_plist(bytes)) return BinaryShape(bytes).problem();
  return xml_shape_problem(bytes);
}

}  // namespace foldmix::detection
