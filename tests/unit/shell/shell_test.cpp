// The window shell's portable parts: routing with the permission list, the
// plug-in components, the bridge's wire format and the built-in page files.

#include "app/config.hpp"
#include "app/updater_plugin.hpp"
#include "platform/build_target.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/router.hpp"
#include "support/capture_logger.hpp"
#include "support/fake_host.hpp"
#include "support/program_version.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace foldmix::shell {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using shell::DialogButtons;
using shell::DialogKind;

using testing::FakeHost;

// Answers synchronously so the tests can read the answer right away.
struct Capture {
  // Stays empty until the responder runs, so a command that gave no answer can be told from one
  // that answered with an error.
  std::optional<Answer> answer;
  Responder responder() {
    // The lambda keeps a pointer to this Capture, so the Capture must outlive every use of the
    // responder. A second call would replace the first answer.
    return [this](Answer a) { answer = std::move(a); };
  }
};

// Runs page commands through a real router with the application's own permission list and
// component settings, while a fake host records what the components ask the window system to do.
// GoogleTest builds a fresh fixture for each test, so the recorded restarts, messages and
// addresses start out empty.
class ShellTest : public ::testing::Test {
 protected:
  // Registers the components in the builder and starts them against the fake host. A fatal failure
  // here makes GoogleTest skip the test body, so the tests can rely on started components.
  void SetUp() override {
    testing::captured_log();
    builder_.plugin(plugins::shell_open(app::shell_open_settings()))
        .plugin(plugins::dialog())
        .plugin(app::updater_plugin(app::updater_config(testing::kProgramVersion)))
        .plugin(plugins::process());
    ASSERT_TRUE(builder_.init_plugins(AppHandle(host_)));
  }

  // Sends one command the way a page in `window` would and returns its answer. The router is built
  // anew for each call, but the components live in `builder_`, so whatever they remember carries
  // over between calls within a test.
  Answer route(std::string command, json args = json::object(), std::string window = "main") {
    // Plays the command table. Returning false without calling `respond` means "not my command",
    // and the router turns that into its own "not found" answer.
    Router router(permissions_, builder_.plugins(), [this](const std::string& name, json args, Responder respond) {
      if (name != "get_plugin_status") return false;
      invoked.emplace_back(name, std::move(args));
      respond(json{{"installed", false}, {"version", nullptr}});
      return true;
    });
    Capture capture;
    // The answer has to arrive during this call: `capture` is a local, and the responder points
    // into it.
    router.route({std::move(window), std::move(command), std::move(args)}, capture.responder());
    EXPECT_TRUE(capture.answer.has_value()) << "no answer";
    // A missing answer has already failed the test above. The substitute error lets the caller go
    // on reading `.error()` instead of touching an empty optional.
    return capture.answer.value_or(fail("no answer"));
  }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  PermissionList permissions_ = app::page_permissions();
  Builder builder_;
  // The commands that got through to the dispatcher, in order, with the arguments they arrived
  // with.
  std::vector<std::pair<std::string, json>> invoked;
};

TEST_F(ShellTest, OwnCommandsGoToTheDispatcherWithoutPermission) {
  // The name has no `plugin:` prefix, so the permission list plays no part, and the arguments must
  // reach the dispatcher unchanged.
  auto answer = route("get_plugin_status", {{"x", 1}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["installed"], false);
  ASSERT_EQ(invoked.size(), 1u);
  EXPECT_EQ(invoked[0].second, (json{{"x", 1}}));
  // The dispatcher in `route` turns this name down, so the answer is "not found" and not a
  // permission error.
  EXPECT_EQ(route("install").error(), "Command install not found");
}

TEST_F(ShellTest, ComponentCommandsOutsideThePermissionListAreRefused) {
  // Besides commands that are not on the list, the rows cover permitted commands sent from another
  // window, an empty component name and a trailing space. `plugin:process|restart` is accepted
  // from "main" in the next test, so here the window name or the extra space alone causes the
  // refusal: both must match exactly.
  const std::pair<std::string, std::string> refused[] = {
      {"plugin:shell|execute", "main"},  {"plugin:shell|spawn", "main"},     {"plugin:fs|read_file", "main"},
      {"plugin:process|restart", "other"}, {"plugin:shell|open", "other"},   {"plugin:", "main"},
      {"plugin:process|restart ", "main"},
  };
  for (const auto& [command, window] : refused) {
    auto answer = route(command, json::object(), window);
    ASSERT_FALSE(answer) << command;
    // The error repeats the command as it was sent, trailing space included.
    EXPECT_EQ(answer.error(), "Command " + command + " not allowed by ACL");
  }
  // A refusal has to come before the component is called, so the fake host must have seen nothing
  // from any of the rows.
  EXPECT_EQ(host_->restarts, 0);
  EXPECT_TRUE(host_->opened.empty());
}

TEST_F(ShellTest, PermittedComponentCommandsReachTheirComponent) {
  EXPECT_TRUE(route("plugin:process|restart"));
  EXPECT_EQ(host_->restarts, 1);

  // The fake host notes the exit code and returns, so the test can carry on after an "exit". The
  // page gets null as its answer.
  EXPECT_EQ(*route("plugin:process|exit", {{"code", 3}}), nullptr);
  EXPECT_EQ(host_->exit_code, 3);

  EXPECT_EQ(*route("plugin:dialog|message", {{"message", "Hello"}}), nullptr);
  EXPECT_EQ(host_->messages.size(), 1u);

  // Argument errors are answered before any work starts.
  auto answer = route("plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", "no channel"}});
  // `rid` 1 is a well-formed number although no check has offered an update yet, so the error must
  // be about the channel: arguments are parsed before the offer is looked up.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `onEvent` for command `plugin:updater|download_and_install`: not a Channel");
  // The number is read as an unsigned 32-bit value, so -1 is an argument error and does not wrap
  // round to a large id.
  answer = route("plugin:updater|install", {{"rid", -1}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `rid` for command `plugin:updater|install`: invalid type: integer `-1`, expected u32");
}

TEST_F(ShellTest, DialogMessagesCarryTheirTextsKindAndButtons) {
  // `confirm` is the button the fake user presses and `answer` is what the page must get back for
  // it.
  struct Case {
    const char* command;
    json args;
    bool confirm;
    json answer;
    shell::DialogButtons buttons;
    shell::DialogKind kind;
  };
  // The first row presses the confirming button and still expects null, because `message` only
  // informs. `ask` and `confirm` pass the press on as true or false. Rows without a `kind` expect
  // `info`.
  const Case cases[] = {
      {"plugin:dialog|message", {{"message", "Saved"}, {"title", "Done"}}, true, nullptr, DialogButtons::ok,
       DialogKind::info},
      {"plugin:dialog|message", {{"message", "Saved"}, {"kind", "error"}}, false, nullptr, DialogButtons::ok,
       DialogKind::error},
      {"plugin:dialog|ask", {{"message", "Remove it?"}, {"kind", "warning"}}, true, true, DialogButtons::yes_no,
       DialogKind::warning},
      {"plugin:dialog|ask", {{"message", "Remove it?"}}, false, false, DialogButtons::yes_no, DialogKind::info},
      {"plugin:dialog|confirm", {{"message", "Go on?"}, {"okLabel", "Go"}, {"cancelLabel", "Stay"}}, false, false,
       DialogButtons::ok_cancel, DialogKind::info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // Cleared for each row so that `messages[0]` below belongs to this row and the count of one is
    // exact.
    host_->messages.clear();
    // Has to be set before the call, because the fake host answers the dialog while `route` is
    // still running.
    host_->confirm_messages = c.confirm;
    auto answer = route(c.command, c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    ASSERT_EQ(host_->messages.size(), 1u);
    const auto& shown = host_->messages[0];
    EXPECT_EQ(shown.text, c.args["message"].get<std::string>());
    // A dialog without a title is shown with an empty one; no default text is put in its place.
    EXPECT_EQ(shown.title, c.args.value("title", ""));
    EXPECT_EQ(shown.buttons, c.buttons);
    EXPECT_EQ(shown.kind, c.kind);
    // One row passes `okLabel`, with the value "Go". For the others the label must stay unset,
    // which leaves the wording to the window system.
    EXPECT_EQ(shown.ok_label, c.args.contains("okLabel") ? std::optional<std::string>("Go") : std::nullopt);
  }
}

TEST_F(ShellTest, DialogRefusesBadArgumentsWithoutShowingAnything) {
  // Every row has one bad argument. Where `message` itself is fine, as with the unknown kind or
  // the boolean title, the error must name the later argument that is wrong.
  const std::pair<json, const char*> cases[] = {
      {json::object(), "invalid args `message` for command `plugin:dialog|message`: command "
                       "plugin:dialog|message missing required key message"},
      {{{"message", 5}}, "invalid args `message` for command `plugin:dialog|message`: invalid type: integer `5`, "
                         "expected a string"},
      {{{"message", "x"}, {"kind", "fatal"}},
       "invalid args `kind` for command `plugin:dialog|message`: unknown kind \"fatal\", expected info, warning or "
       "error"},
      {{{"message", "x"}, {"title", true}},
       "invalid args `title` for command `plugin:dialog|message`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& [args, error] : cases) {
    auto answer = route("plugin:dialog|message", args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_EQ(answer.error(), error);
  }
  // Nothing is cleared between the rows, so this one check covers all of them.
  EXPECT_TRUE(host_->messages.empty());
}

TEST_F(ShellTest, FileDialogsAnswerNullAPathOrAList) {
  // No value stands for a dialog the user cancelled, and the page sees null.
  host_->chosen_files = std::nullopt;
  EXPECT_EQ(*route("plugin:dialog|open"), nullptr);

  host_->chosen_files = std::vector<std::string>{"/tmp/a.zxp", "/tmp/b.zxp"};
  // With the same two chosen files, `multiple` decides the shape of the answer: a list of both
  // paths when true, the first path as a plain string when false.
  EXPECT_EQ(*route("plugin:dialog|open", {{"multiple", true}}), json::array({"/tmp/a.zxp", "/tmp/b.zxp"}));
  EXPECT_EQ(*route("plugin:dialog|open", {{"multiple", false}}), "/tmp/a.zxp");

  host_->chosen_files = std::vector<std::string>{"/tmp/out.zip"};
  // `multiple` is passed on purpose, to show that a save dialog ignores it. In the `filters` value
  // the outermost braces make a JSON array and the next pair an object, so it reads as a list
  // holding one filter with a name and two extensions.
  auto saved = route("plugin:dialog|save", {{"title", "Save as"},
                                            {"defaultPath", "/tmp/out.zip"},
                                            {"multiple", true},
                                            {"filters", {{{"name", "Archives"}, {"extensions", {"zip", "zxp"}}}}}});
  EXPECT_EQ(*saved, "/tmp/out.zip");
  const auto& asked = host_->file_dialogs.back();
  EXPECT_EQ(asked.mode, shell::FileDialog::Mode::save);
  EXPECT_EQ(asked.title, "Save as");
  EXPECT_FALSE(asked.multiple) << "a save dialog chooses one file";
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "Archives");
  EXPECT_THAT(asked.filters[0].extensions, ElementsAre("zip", "zxp"));
}

TEST_F(ShellTest, FileDialogsRefuseBadFilters) {
  // In order: filters that are not a list, a filter without a name, an extension containing a
  // path, an empty extension, an extension that is a number, a `multiple` that is not a boolean,
  // and arguments that are not an object at all.
  const json cases[] = {
      {{"filters", "zip"}},
      {{"filters", {{{"extensions", {"zip"}}}}}},
      {{"filters", {{{"name", "x"}, {"extensions", {"../a"}}}}}},
      {{"filters", {{{"name", "x"}, {"extensions", {""}}}}}},
      {{"filters", {{{"name", "x"}, {"extensions", {3}}}}}},
      {{"multiple", "yes"}},
      "not a map",
  };
  const std::size_t before = host_->file_dialogs.size();
  for (const json& args : cases) {
    auto answer = route("plugin:dialog|open", args);
    ASSERT_FALSE(answer) << args.dump();
    // The reason differs from row to row, so only the command name, which each error must carry,
    // is compared.
    EXPECT_THAT(answer.error(), HasSubstr("plugin:dialog|open")) << args.dump();
  }
  // An unchanged count shows that the arguments were refused before any dialog was asked for.
  EXPECT_EQ(host_->file_dialogs.size(), before);
}

TEST_F(ShellTest, ProcessComponentReportsBadExitCodesAndFailedRestarts) {
  // The string "1" is not converted to a number.
  auto bad = route("plugin:process|exit", {{"code", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `code` for command `plugin:process|exit`: invalid type: string \"1\", expected i32");
  // An unset code is different from 0: the host was not asked to exit at all.
  EXPECT_FALSE(host_->exit_code.has_value());

  // Without a `code` the program exits with 0.
  EXPECT_EQ(*route("plugin:process|exit"), nullptr);
  EXPECT_EQ(host_->exit_code, 0);

  // An error from the host reaches the page word for word.
  host_->restart_error = "Failed to restart: no such file";
  EXPECT_EQ(route("plugin:process|restart").error(), "Failed to restart: no such file");
}

TEST_F(ShellTest, ShellOpenAcceptsOnlyAddressesMatchingThePattern) {
  // The pattern comes from the application's settings, set up in the fixture. The row with a
  // leading space shows that matching begins at the first character, the upper-case row that it
  // minds case, and the row with three slashes that a host has to follow the scheme.
  const std::pair<const char*, bool> cases[] = {
      {"https://foldmix.com/enterprise/foldmix-plugin", true},
      {"http://example.org", true},
      {"mailto:support@foldmix.com", true},
      {"tel:0123456", true},
      {"https://", false},
      {"https://x", false},  // the pattern wants at least one character after the first word character
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://foldmix.com/file", false},
      {" https://foldmix.com", false},
      {"HTTPS://foldmix.com", false},
      {"https:///etc/passwd", false},
  };
  for (const auto& [address, allowed] : cases) {
    host_->opened.clear();
    auto answer = route("plugin:shell|open", {{"path", address}});
    EXPECT_EQ(answer.has_value(), allowed) << address;
    // Checks the host as well as the answer: an address that is refused must not have been opened,
    // and one that is accepted must be opened exactly once.
    EXPECT_EQ(host_->opened.size(), allowed ? 1u : 0u) << address;
    if (!allowed) {
      EXPECT_THAT(answer.error(), HasSubstr("does not match")) << address;
    }
  }
}

TEST_F(ShellTest, ShellOpenRefusesAChosenProgramAndReportsFailures) {
  // The address alone would be accepted, as the last check of this test shows, so the refusal is
  // due to `with`.
  auto with = route("plugin:shell|open", {{"path", "https://foldmix.com"}, {"with", "/bin/sh"}});
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error(), "Opening an address with a chosen program is not allowed");
  EXPECT_TRUE(host_->opened.empty());

  EXPECT_EQ(route("plugin:shell|open").error(),
            "invalid args `path` for command `plugin:shell|open`: command plugin:shell|open missing required key path");

  // The address passes the pattern here, so the error has to come from the host and be handed on
  // as it is.
  host_->open_error = "Failed to open https://foldmix.com: no browser";
  EXPECT_EQ(route("plugin:shell|open", {{"path", "https://foldmix.com"}}).error(),
            "Failed to open https://foldmix.com: no browser");
}

TEST(Builder, InitialisesComponentsInOrderAndStopsAtTheFirstFailure) {
  // Declared before the builder, so it is destroyed after the components that hold a reference to
  // it.
  std::vector<std::string> order;
  struct Recording final : ShellComponent {
    Recording(std::string n, std::vector<std::string>& o, bool ok) : name_(std::move(n)), order(o), ok(ok) {}
    std::string_view name() const override { return name_; }
    Result<void> init(const AppHandle&) override {
      // Recorded before the result is decided, so a component that fails is listed too.
      order.push_back(name_);
      if (!ok) return fail("bad settings");
      return {};
    }
    bool handle(std::string_view, const json&, Responder) override { return false; }
    std::string name_;
    std::vector<std::string>& order;
    bool ok;
  };
  Builder builder;
  builder.plugin(std::make_unique<Recording>("a", order, true))
      .plugin(std::make_unique<Recording>("b", order, false))
      .plugin(std::make_unique<Recording>("c", order, true));
  auto built = builder.init_plugins(AppHandle(std::make_shared<FakeHost>()));
  ASSERT_FALSE(built);
  // The builder puts the component's name in front of the reason the component gave.
  EXPECT_EQ(built.error(), "plugin b failed to initialize: bad settings");
  // "b" was tried and failed, and "c" was not started at all.
  EXPECT_THAT(order, ElementsAre("a", "b"));
}

TEST(ShellOpenSettings, AnInvalidPatternFailsInitialisation) {
  // The opening parenthesis has no partner. Creating the component still succeeds; the pattern is
  // reported by `init`, which is able to return an error.
  auto component = plugins::shell_open({.open_enabled = true, .open_pattern = "(unclosed"});
  auto started = component->init(AppHandle(std::make_shared<FakeHost>()));
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), HasSubstr("not a valid regular expression"));
}

TEST(BridgeWire, DecodesCallsAndRejectsHostileMessages) {
  // The window label is handed over beside the text and does not come from the message itself.
  auto call = decode_call(R"({"cmd":"write_log","args":{"level":"info","message":"hi"}})", "main");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->window, "main");
  EXPECT_EQ(call->command, "write_log");
  EXPECT_EQ(call->args["message"], "hi");

  // Null arguments become an empty object, so the code behind this can look up keys without
  // checking for null first.
  auto without_args = decode_call(R"({"cmd":"detect_illustrator","args":null})", "main");
  ASSERT_TRUE(without_args);
  EXPECT_EQ(without_args->args, json::object());

  // The last row is valid JSON, since blanks are allowed between tokens. Its padding alone is as
  // long as the limit, so with the text around it the message is over the limit, and size is the
  // one reason to refuse it.
  const std::pair<std::string, std::string> bad[] = {
      {"not json", "The page sent a command message that is not a JSON object"},
      {"[1,2]", "The page sent a command message that is not a JSON object"},
      {R"({"args":{}})", "The page sent a command message without a command name"},
      {R"({"cmd":""})", "The page sent a command message without a command name"},
      {R"({"cmd":7})", "The page sent a command message without a command name"},
      {R"({"cmd":"write_log","args":[1]})", "The arguments of write_log must be a JSON object"},
      {R"({"cmd":"x","args":)" + std::string(kMaxCallBytes, ' ') + "{}}",
       "The page sent a command message that is too large"},
  };
  for (const auto& [text, error] : bad) {
    auto decoded = decode_call(text, "main");
    // Prints just the start of the text, because one row is larger than the size limit.
    ASSERT_FALSE(decoded) << text.substr(0, 60);
    EXPECT_EQ(decoded.error(), error);
  }
}

TEST(BridgeWire, EncodesAnswersAsEnvelopes) {
  // Both sides are compared as parsed JSON, so the order of keys and the spacing of the encoded
  // text do not matter.
  EXPECT_EQ(json::parse(encode_answer(json{{"version", "1.2.3"}})),
            (json{{"ok", true}, {"value", {{"version", "1.2.3"}}}}));
  // A null answer still carries a `value` key, so the page can tell success without a result from
  // an error.
  EXPECT_EQ(json::parse(encode_answer(nullptr)), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(encode_answer(fail("Command x not found"))),
            (json{{"ok", false}, {"error", "Command x not found"}}));
  // A path that is not valid UTF-8 must not break the answer.
  auto damaged = json::parse(encode_answer(fail("Failed to read /tmp/\xff\xfe")));
  // By default nlohmann's `dump` throws on bytes that are not UTF-8, so the encoder has to deal
  // with them itself. What takes their place is left open; the readable part of the text must
  // survive.
  EXPECT_EQ(damaged["ok"], false);
  EXPECT_THAT(damaged["error"].get<std::string>(), HasSubstr("Failed to read /tmp/"));
}

TEST(BridgeWire, ChannelDeliveryEscapesTheMessage) {
  // U+2028 must be written as an escape, while `</script>` stays as it is, because the text is run
  // as a script and not placed in HTML. "data" comes before "event" because nlohmann sorts object
  // keys. The `&&` in front makes the script do nothing on a page that lacks the receiving object.
  EXPECT_EQ(channel_delivery_script(7, json{{"event", "Progress"}, {"data", "</script>\u2028"}}),
            "window.__FOLDMIX__&&window.__FOLDMIX__.__deliver(7,{\"data\":\"</script>\\u2028\",\"event\":\"Progress\"});");
}

std::vector<unsigned char> brotli(const std::string& data) {
  // On the way in, `size` is the room in the buffer, an upper bound for this input; the encoder
  // overwrites it with the length it really used, and the buffer is then cut to that.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::vector<unsigned char> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(Assets, ServesDecompressedFilesWithTheirTypes) {
  const std::string page = "<!doctype html><title>t</title>";
  const std::string script = "console.log(1)";
  const auto packed_page = brotli(page);
  const auto packed_script = brotli(script);
  const auto corrupt = std::vector<unsigned char>{1, 2, 3, 4};
  // The last field is the length after decompression, not the length of the packed bytes.
  const EmbeddedAsset table[] = {
      {"/index.html", packed_page, page.size()},
      {"/assets/index-abc.js", packed_script, script.size()},
      {"/assets/broken.css", corrupt, 50},
  };
  AssetTable assets(table);

  // The root path is answered with the same document as its full name.
  for (const char* path : {"/", "/index.html"}) {
    auto served = assets.read(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->bytes, page);
    EXPECT_EQ(served->mime_type, "text/html");
  }
  auto js = assets.read("/assets/index-abc.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, script);
  EXPECT_EQ(js->mime_type, "text/javascript");
  EXPECT_EQ(assets.read("/assets/missing.js").error(), "No built-in page file /assets/missing.js");
  // Paths are looked up as they are written. Resolving the `..` would lead to a file that does
  // exist, yet the answer is "no such file".
  EXPECT_EQ(assets.read("/assets/../index.html").error(), "No built-in page file /assets/../index.html");
  // The entry is found but its bytes do not unpack, which gets an error of its own, apart from
  // that for a missing file.
  EXPECT_EQ(assets.read("/assets/broken.css").error(), "The built-in page file /assets/broken.css is damaged");
}

TEST(Assets, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},      {"/a/index-x.js", "text/javascript"}, {"/a/index-x.css", "text/css"},
      {"/a/logo-x.png", "image/png"},    {"/a/i.svg", "image/svg+xml"},        {"/a/data.bin", "application/octet-stream"},
  };
  // An extension without a known type, such as `.bin`, falls back to `application/octet-stream`.
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(BuiltinPage, HoldsTheDocumentAndTheHashedFilesItReferences) {
  auto files = builtin_assets();
  ASSERT_EQ(files.size(), 4u);
  AssetTable assets(files);
  auto document = assets.read("/index.html");
  ASSERT_TRUE(document);
  EXPECT_THAT(document->bytes, HasSubstr("<title>Foldmix Plugin Installer</title>"));
  EXPECT_THAT(document->bytes, HasSubstr(R"(<div id="app"></div>)"));
  EXPECT_THAT(document->bytes, HasSubstr(R"(<html lang="en">)"));
  // A name has to carry a suffix after the dash: `/assets/index-abc.js` matches and
  // `/assets/index.js` does not.
  const std::regex hashed(R"(^/assets/(index-[\w-]+\.(js|css)|logo-[\w-]+\.png)$)");
  for (const auto& file : files) {
    if (file.path == "/index.html") continue;
    EXPECT_TRUE(std::regex_match(std::string(file.path), hashed)) << file.path;
    // Catches a page build that was embedded only in part: each extra file must be mentioned in
    // the document it was built with.
    EXPECT_THAT(document->bytes, HasSubstr(std::string(file.path))) << "document does not reference " << file.path;
    auto served = assets.read(file.path);
    ASSERT_TRUE(served) << file.path;
    // Compares the unpacked length with the size recorded in the table.
    EXPECT_EQ(served->bytes.size(), file.size);
  }
}

TEST(AppConfig, FixedIdentityWindowAndContext) {
  // The version is passed in and must come back unchanged in the identity; the other values are
  // fixed by the application.
  auto context = app::build_context("0.0.54");
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identity.product_name, "Foldmix Plugin Installer");
  EXPECT_EQ(context->identity.version, "0.0.54");
  EXPECT_EQ(context->identity.identifier, "com.foldmix.plugin-installer");
  EXPECT_EQ(context->identity.package_name, "foldmix-plugin-installer");
  const WindowConfig& window = context->window;
  // The permission list grants component commands to this label, so renaming the window would get
  // them refused.
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Foldmix Plugin Installer");
  EXPECT_EQ(window.width, 375);
  EXPECT_EQ(window.height, 720);
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.centered);
  // Holds for a Linux build only.
  EXPECT_EQ(platform::build_os(), "linux");
}

}  // namespace
}  // namespace foldmix::shell
