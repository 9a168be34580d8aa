// The underlined keys of the menu bar: which letter a title gets, given the
// keys its menu has already handed out.
#include "shell/gtk/menu_bar.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace foldmix::shell::gtk {
namespace {

struct KeyCase {
  const char* what;
  const char* title;
  const char* taken;
  const char* label;
  // The keys in taken with the new one added at the end, in lower case; unchanged when no key is
  // free.
  const char* taken_after;
};

class MnemonicLabel : public testing::TestWithParam<KeyCase> {};

TEST_P(MnemonicLabel, UnderlinesAFreeKey) {
  const KeyCase& c = GetParam();
  // A copy that can change, since mnemonic_label adds the key it picks to the string it is given.
  std::string taken = c.taken;
  EXPECT_EQ(mnemonic_label(c.title, taken), c.label) << c.what;
  EXPECT_EQ(taken, c.taken_after) << c.what;
}

// With c taken, every word of Clear CEP Cache starts with a taken key, so the choice falls to an
// inner letter, l. An underscore in the title is doubled because GTK reads a single one as the
// mark before the key. The tests are named by index because googletest allows no spaces in such
// names.
INSTANTIATE_TEST_SUITE_P(
    Titles, MnemonicLabel,
    testing::Values(
        KeyCase{"first letter", "Edit", "", "_Edit", "e"},
        KeyCase{"taken keys fold case", "Edit", "e", "E_dit", "ed"},
        KeyCase{"a later word's first letter before inner letters", "Turn on Illustrator Debug Mode", "urtcpa",
                "Turn _on Illustrator Debug Mode", "urtcpao"},
        KeyCase{"an inner letter when every word's first is taken", "Clear CEP Cache", "c", "C_lear CEP Cache",
                "cl"},
        KeyCase{"a digit counts", "2025 Edition", "", "_2025 Edition", "2"},
        KeyCase{"underscores show as written", "my_file", "", "_my__file", "m"},
        KeyCase{"no free key: none, underscores still doubled", "a_b", "ab", "a__b", "ab"},
        KeyCase{"bytes of a UTF-8 character are never keys", "\xC3\x89quipe", "", "\xC3\x89_quipe", "q"},
        KeyCase{"an ellipsis at the end stays whole", "Check Installation\xE2\x80\xA6", "urtcpaoibdc",
                "C_heck Installation\xE2\x80\xA6", "urtcpaoibdch"},
        KeyCase{"empty title", "", "", "", ""}),
    [](const testing::TestParamInfo<KeyCase>& info) { return "case" + std::to_string(info.index); });

TEST(MnemonicLabel, HandsOutEachKeyOnceAcrossAMenu) {
  std::string taken;
  std::string keys;
  // The first title takes t, so the second falls to the o of off; Clear takes c, so Collect falls
  // to the d of Diagnostic.
  for (const char* title : {"Turn on Illustrator Debug Mode", "Turn off Illustrator Debug Mode",
                            "Clear CEP Browser Cache", "Collect Diagnostic Information"}) {
    const std::string label = mnemonic_label(title, taken);
    // None of these titles has an underscore of its own, so the first one found marks the key.
    const auto underscore = label.find('_');
    ASSERT_NE(underscore, std::string::npos) << title;
    keys.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(label[underscore + 1]))));
  }
  EXPECT_EQ(keys, "tocd");
  EXPECT_EQ(taken, keys);
}

}  // namespace
}  // namespace foldmix::shell::gtk
