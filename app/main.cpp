// The work-report program. Its forms are not built yet; until they are, this executable says
// what the build holds and how to run it.
#include <cstdio>

int main() {
  std::printf(
      "Ovaret work-report program: the program's forms are not built yet.\n"
      "This build holds the engine libraries, the screen layer and their tests.\n"
      "A demo form on the Qt screen:  build/release/platform/gui/qt/gui_qt_demo\n"
      "  (without a display:  xvfb-run -a build/release/platform/gui/qt/gui_qt_demo --grab demo.png)\n"
      "Run the tests with:  bash scripts/test.sh\n");
  return 0;
}
