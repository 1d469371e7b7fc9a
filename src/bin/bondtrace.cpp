#include "bin/lookup_driver.hpp"

int main(int argc, char** argv) {
  return lookup_driver::run_program({37, "Usage: ./bondtrace <wallet_address>\n"}, argc, argv);
}
