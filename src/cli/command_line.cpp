/*
 * Turns the argument words into a checked CommandLine and writes the help and usage-error texts.
 * parse_command_line first has split_options separate options from positional words, then looks up
 * the first positional word among the offered subcommands and checks the number of words, --file,
 * --allow-older and the operand, in that order. The first failure ends the reading and comes back
 * as the error text. No operation is run here.
 */
#include "cli/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace foldmix::cli {
namespace {

// The positional arguments after the options are taken out.
struct Words {
  // Views into the caller's arguments, valid only as long as those are; file and user are copies.
  std::vector<std::string_view> positional;
  bool json = false;
  bool allow_older = false;
  std::optional<CommandLine::Kind> early;  // --help or --version
  std::optional<std::string> file;
  std::optional<std::string> user;
};

// The options that take a value, and what the value is called in --help.
struct ValueOption {
  std::string_view name;
  std::string_view value;
  // Points to the member of Words that receives the value, so one loop serves every option in the
  // table.
  std::optional<std::string> Words::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"--file", "PATH", &Words::file},
    {"--user", "NAME", &Words::user},
};

// Reads `--name VALUE` or `--name=VALUE` at args[index]; false when the
// word is no value option. Advances `index` past a value taken from the next word.
Result<bool> take_value_option(std::span<const std::string_view> args, std::size_t& index, Words& words) {
  const std::string_view arg = args[index];
  for (const auto& option : kValueOptions) {
    // The equals sign must follow the name directly: `--file=a=b` gives the value `a=b`, while
    // `--files` matches nothing here and ends up as an unknown option.
    const bool joined = arg.starts_with(option.name) && arg.substr(option.name.size()).starts_with('=');
    if (arg != option.name && !joined) continue;
    std::string_view value;
    // The next word is taken whatever it looks like, so `--file --json` names a file called
    // `--json`.
    if (joined) value = arg.substr(option.name.size() + 1);
    else if (index + 1 < args.size()) value = args[++index];
    // Catches a missing next word, an empty one and `--file=` alike.
    if (value.empty()) return fail(fmt::format("`{}` needs its value {}", option.name, option.value));
    auto& field = words.*option.field;
    if (field) return fail(fmt::format("`{}` is given twice", option.name));
    field = std::string(value);
    return true;
  }
  return false;
}

Result<Words> split_options(std::span<const std::string_view> args) {
  Words words;
  bool options_done = false;
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string_view arg = args[index];
    // After `--` the value options are no longer looked for, so `-- --file` leaves `--file` as a
    // positional word.
    auto valued = options_done ? Result<bool>(false) : take_value_option(args, index, words);
    if (!valued) return fail(valued.error());
    if (*valued) continue;
    // A lone `-` is shorter than two characters and counts as positional; `-5` does not, and needs
    // `--` before it.
    if (options_done || arg.size() < 2 || arg.front() != '-') {
      words.positional.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      // Returning at once leaves later words unread, so `--help --bogus` shows the help, while
      // `--bogus --help` fails on its first word.
      words.early = CommandLine::Kind::help;
      return words;
    } else if (arg == "--version") {
      words.early = CommandLine::Kind::version;
      return words;
    } else if (arg == "--json") {
      words.json = true;
    } else if (arg == "--allow-older") {
      words.allow_older = true;
    } else {
      return fail(fmt::format("unknown option `{}`", arg));
    }
  }
  return words;
}

// Runs the form's reader only for its verdict and drops the value, so that a bad operand is a
// usage error before anything starts; execute reads it again for the value.
Result<void> check_operand(const Subcommand& subcommand, std::string_view operand) {
  const auto read = subcommand.form().read_operand;
  if (read == nullptr) return {};
  if (auto value = read(operand); !value) return fail(value.error());
  return {};
}

// Settings other than none and required pass with or without the option.
Result<void> check_file_option(const Subcommand& subcommand, bool given, const Subcommands& offered) {
  if (given && subcommand.file == FileOption::none)
    return fail(fmt::format("`--file` is only for {}, not `{}`", offered.file_subcommands_text(), subcommand.name));
  if (!given && subcommand.file == FileOption::required)
    return fail(fmt::format("`{}` needs `--file PATH`", subcommand.name));
  return {};
}

bool takes_allow_older(const commands::Row* row) {
  return row != nullptr &&
         std::ranges::any_of(row->args, [](const commands::Parameter& arg) { return arg.key == commands::kAllowOlderArgument; });
}

// Needs command_line.subcommand set. Without --allow-older it passes at once; with it, --file must
// be given too and the file row must list the argument.
Result<void> check_allow_older(const CommandLine& command_line) {
  if (command_line.allow_older && (!command_line.file || !takes_allow_older(command_line.subcommand->file_row)))
    return fail("`--allow-older` goes only with `install --file PATH`");
  return {};
}

// A subcommand's form in --help: "launch PATH", "verify --file PATH".
std::string usage_of(const Subcommand& subcommand) {
  std::string usage(subcommand.name);
  if (!subcommand.operand.empty()) usage += fmt::format(" {}", subcommand.operand);
  if (subcommand.file == FileOption::required) usage += " --file PATH";
  return usage;
}

}  // namespace

Result<CommandLine> parse_command_line(std::span<const std::string_view> args, const Subcommands& offered) {
  auto words = split_options(args);
  if (!words) return fail(words.error());
  CommandLine command_line{
      .json = words->json, .file = words->file, .user = words->user, .allow_older = words->allow_older};
  // Comes before the subcommand checks, so `--version` alone is not a missing subcommand; the
  // subcommand pointer stays null in this result.
  if (words->early) {
    command_line.kind = *words->early;
    return command_line;
  }
  const auto& positional = words->positional;
  if (positional.empty()) return fail("missing subcommand");
  // Kept as a pointer, so the entry must outlive the CommandLine.
  command_line.subcommand = offered.find(positional[0]);
  if (command_line.subcommand == nullptr) return fail(fmt::format("unknown subcommand `{}`", positional[0]));
  const Subcommand& subcommand = *command_line.subcommand;
  // Counts the subcommand word itself: with an operand two words are wanted, so in `launch a b`
  // the word at index 2, `b`, is the unexpected one.
  const std::size_t wanted = subcommand.operand.empty() ? 1 : 2;
  if (positional.size() < wanted)
    return fail(fmt::format("`{}` needs its argument {}", subcommand.name, subcommand.operand));
  if (positional.size() > wanted)
    return fail(fmt::format("unexpected argument `{}` for `{}`", positional[wanted], subcommand.name));
  if (auto file = check_file_option(subcommand, command_line.file.has_value(), offered); !file) return fail(file.error());
  if (auto older = check_allow_older(command_line); !older) return fail(older.error());
  if (wanted == 2) {
    if (auto checked = check_operand(subcommand, positional[1]); !checked) return fail(checked.error());
    command_line.operand = std::string(positional[1]);
  }
  return command_line;
}

std::string help_text(const Subcommands& offered) {
  std::string out = fmt::format(
      "Usage: {0} [--json] SUBCOMMAND [ARGUMENT]\n"
      "       {0} --help | --version\n"
      "\n"
      "Installs, updates and checks the Foldmix extension for Adobe Illustrator\n"
      "without a window, for scripts and remote shells.\n"
      "\n"
      "Subcommands:\n",
      kProgramName);
  // Pads the usage to 19 columns; `verify --file PATH` has 18 characters, which leaves one space
  // before the summary.
  for (const auto& subcommand : offered.all())
    out += fmt::format("  {:<19}{}\n", usage_of(subcommand), subcommand.summary);
  // Appended as it stands, not formatted. Only the subcommand list above follows `offered`; an
  // option added to the parser has to be added here by hand.
  out +=
      "\n"
      "Options:\n"
      "  --json             print the result as JSON, the same answer the installer window gets\n"
      "  --help, -h         show this help and exit\n"
      "  --version          print the version and exit\n"
      "  --                 end of options (for a PATH that starts with -)\n"
      "  --file PATH        with install: install the package at PATH instead of downloading the\n"
      "                     latest; its version is the one its manifest names\n"
      "                     with verify: the package to check\n"
      "  --allow-older      with install --file: install the package even when its version is\n"
      "                     older than the installed one (rollback is the usual way back)\n"
      "  --user NAME        when run by root: act for the user NAME, with that user's identity\n"
      "                     and home folder\n"
      "\n"
      "Exit status:\n"
      "  0  success\n"
      "  1  the operation failed; its error text is on standard error\n"
      "     (doctor, repair: a check failed, after repair still; verify: the package is not\n"
      "     signed, its signature does not hold, or no key the build pins signed it; the\n"
      "     report is on standard output)\n"
      "  2  usage error: unknown subcommand or option, missing or extra argument, bad value\n"
      "     (also: --user without root, an unknown user, or root asked to write into a\n"
      "     home folder that is missing, that is /, that another user owns, or that\n"
      "     another user could change: it, or a folder or link above it, not root's or\n"
      "     writable by others, a sticky folder such as /tmp above it aside)\n"
      "\n"
      "install shows its progress on standard error when that is a terminal.\n"
      "Every run is logged to ~/Library/Logs/FoldmixPluginInstaller/installer.log.\n";
  return out;
}

std::string usage_error_text(std::string_view error) {
  return fmt::format("{0}: {1}\nTry '{0} --help' for more information.\n", kProgramName, error);
}

}  // namespace foldmix::cli
