// The floor of the lookup benchmark: a program that only prints, linked with the same libraries as
// bondscout, so that process start, the dynamic loader and the libraries' own start-up are paid
// here too.
#include <cstdio>

int main() {
  static const char text[] = "Usage: ./bondscout <contract_hash>\n";
  std::fwrite(text, 1, sizeof text - 1, stdout);
  return 2;
}
