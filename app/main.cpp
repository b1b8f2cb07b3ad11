// The work-report program. Its forms are not built yet; until they are, this executable says
// what the build holds and how to run it.
#include <cstdio>

int main() {
  std::printf(
      "Ovaret work-report program: the forms are not built yet.\n"
      "This build holds the engine libraries and their tests.\n"
      "Run the tests with:  bash scripts/test.sh\n");
  return 0;
}
