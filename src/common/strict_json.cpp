/*
 * Turns JSON text into one value, or into a short reason for refusing it. read_document checks the
 * size, then read_events runs nlohmann's SAX parser, which calls DocumentReader event by event, so
 * the tree grows while the text is read. A handler that returns false ends the parse: stop()
 * leaves a refusal behind, parse_error a syntax error, and read_document words its failure from
 * whichever is set.
 */
#include "common/strict_json.hpp"

#include "common/excerpt.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace foldmix::strict_json {
namespace {

using nlohmann::json;

// The exception's text without its "[json.exception.parse_error.101] " tag,
// the echoed token shortened.
std::string parser_words(const std::string& last_token, const json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  // The parser quotes the token it read last, so a very long string in the input would make an
  // equally long message. If the exact phrase is not found, the message stays as it is.
  if (last_token.size() > kExcerptBytes) {
    const std::string echoed = "last read: '" + last_token + "'";
    if (const auto at = text.find(echoed); at != std::string::npos)
      text.replace(at, echoed.size(), "last read: '" + excerpt(last_token) + "'");
  }
  // Comes last so that it also covers the bytes the parser echoed from the input.
  return lossy_utf8(text);
}

// Builds the document, refusing what a value from outside must not hold.
class DocumentReader final : public EventReader {
 public:
  explicit DocumentReader(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    // Only objects get a set here, while open_ holds arrays too, so keys_.back() is always the
    // innermost open object, even inside nested arrays.
    keys_.emplace_back();
    return open(json::object());
  }
  bool key(string_t& name) override {
    // Readers disagree on which of two equal members counts.
    if (!keys_.back().insert(name).second)
      return stop(fmt::format("the member {} appears twice in one object", quoted_excerpt(name)));
    // One pending name is enough: place() uses it for the member's value before the next key can
    // arrive. The set holds its own copy, so the name can be moved.
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

  json take() && { return std::move(root_); }

 private:
  bool add(json value) {
    place(std::move(value));
    return true;
  }

  // A pointer to an open container stays valid: nothing is added beside it
  // until it is closed.
  json* place(json value) {
    // For {"a":[1]} the object becomes root_, the array lands in root_["a"], and 1 is appended to
    // that array.
    if (open_.empty()) return &(root_ = std::move(value));
    json& parent = *open_.back();
    if (parent.is_object()) return &(parent[key_] = std::move(value));
    parent.push_back(std::move(value));
    return &parent.back();
  }

  // The cap keeps a hostile document from building a value that later
  // recursion (dumping it, comparing it) cannot handle.
  bool open(json container) {
    // Checked before the container is placed: with a cap of 2, [[1]] passes, but a third "[" finds
    // two containers open and is refused.
    if (open_.size() >= max_depth_) return stop(fmt::format("it nests values deeper than {} levels", max_depth_));
    open_.push_back(place(std::move(container)));
    return true;
  }

  std::size_t max_depth_;
  json root_;
  std::vector<json*> open_;
  std::vector<std::set<std::string, std::less<>>> keys_;
  std::string key_;
};

std::string not_json(const SyntaxError& error, std::size_t text_bytes) {
  if (error.number_overflow) return "it is not JSON";
  // The parser also counts its attempt to read past the end: the one-byte text "[" fails at byte
  // 2.
  if (error.byte > text_bytes) return "it is not JSON (it ends early)";
  return fmt::format("it is not JSON (syntax error at byte {})", error.byte);
}

}  // namespace

bool EventReader::parse_error(std::size_t byte, const std::string& last_token, const json::exception& e) {
  // nlohmann reports a number out of range with a different exception type than a grammar error,
  // so the dynamic type tells them apart.
  syntax_error_ = SyntaxError{
      .byte = byte,
      .message = parser_words(last_token, e),
      .number_overflow = dynamic_cast<const json::parse_error*>(&e) == nullptr,
  };
  return false;
}

bool read_events(std::string_view text, EventReader& reader) {
  // The last two arguments make anything after the first value an error and keep comments from
  // being accepted.
  return json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
}

Result<json> read_document(std::string_view text, const DocumentRules& rules) {
  if (text.size() > rules.max_bytes)
    return fail(fmt::format("it is larger than {} ({} bytes)", rules.max_bytes_text, text.size()));
  if (text.empty()) return fail("it is empty");
  DocumentReader reader(rules.max_depth);
  if (read_events(text, reader)) return std::move(reader).take();
  if (reader.syntax_error()) return fail(not_json(*reader.syntax_error(), text.size()));
  return fail(reader.refusal().value_or("it is not JSON"));
}

}  // namespace foldmix::strict_json
