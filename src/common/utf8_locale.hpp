#pragma once

// Runs the current thread under a UTF-8 character locale for one scope,
// whatever the process locale is, and restores the thread's locale after.
// libarchive converts entry names through the thread's locale, which under
// the "C" locale fails for every non-ASCII name.

#include <locale.h>

#include <initializer_list>

namespace foldmix {

class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() {
    // "UTF-8" is the name macOS knows that locale by.
    for (const char* name : {"C.UTF-8", "UTF-8"}) {
      locale_ = ::newlocale(LC_CTYPE_MASK, name, locale_t{});
      if (locale_) break;
    }
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~ScopedUtf8Locale() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t locale_{};
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace foldmix
