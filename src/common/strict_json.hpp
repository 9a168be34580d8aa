#pragma once

// JSON text from outside, read in one pass in document order. Every failure
// is a short text in valid UTF-8; nothing throws for any input.
//
// Two ways in: read_document builds the value and enforces the rules a value
// built from hostile text needs (no member given twice in one object, a depth
// cap, a size cap). read_events hands the parser's events to a reader that
// builds only what it needs and applies its own rules, for a reply whose
// first problem in document order is the one to report.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace foldmix::strict_json {

// Where and why the parser gave up.
struct SyntaxError {
  // Bytes read when the parser stopped; past the end of the text when it
  // ended early.
  std::size_t byte = 0;
  // The parser's own words without its "[json.exception...] " tag, the token
  // it echoes cut short, in valid UTF-8.
  std::string message;
  // A number beyond the range of a double: the only failure of the parser
  // that is not about the grammar.
  bool number_overflow = false;
};

// A reader of parser events (nlohmann's SAX interface). A derived reader
// overrides the value and structure events and stops the reading with
// stop(why); a syntax error is kept here.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool parse_error(std::size_t byte, const std::string& last_token, const nlohmann::json::exception& e) final;

  const std::optional<SyntaxError>& syntax_error() const { return syntax_error_; }
  // Why the reader stopped, when it did.
  const std::optional<std::string>& refusal() const { return refusal_; }

 protected:
  bool stop(std::string why) {
    refusal_ = std::move(why);
    return false;
  }

 private:
  std::optional<SyntaxError> syntax_error_;
  std::optional<std::string> refusal_;
};

// Feeds the events of `text` to `reader` in document order. False when the
// reading stopped before the end: the reader's refusal() or syntax_error()
// says why.
bool read_events(std::string_view text, EventReader& reader);

struct DocumentRules {
  std::size_t max_bytes = 0;
  std::string_view max_bytes_text;  // how the limit is named in the failure, e.g. "1 MiB"
  std::size_t max_depth = 0;        // objects and arrays open inside one another
};

// The one JSON value `text` holds. A failure is a phrase about the text for
// the caller to put after its own subject: "it is empty", "it is not JSON
// (syntax error at byte 3)", "the member \"a\" appears twice in one object",
// "it nests values deeper than 32 levels", "it is larger than 1 MiB (... bytes)".
Result<nlohmann::json> read_document(std::string_view text, const DocumentRules& rules);

}  // namespace foldmix::strict_json
