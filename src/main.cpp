#include "app/app.hpp"

#include <string_view>

int main(int argc, char** argv) {
  // The program takes no arguments. The one exception is the flag a
  // WebDriver passes when it starts the program for an automated test.
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
  return foldmix::app::run(automation);
}
