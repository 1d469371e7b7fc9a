#include "bin/lookup_driver.hpp"

int main(int argc, char** argv) {
  return lookup_driver::run_program({33, "Usage: ./bondscout <contract_hash>\n"}, argc, argv);
}
