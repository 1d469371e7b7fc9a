/*
 * Looks up a contract by hash through the shared peer lookup.
 */
#include "bin/lookup_driver.hpp"
#include "standalone_tools/connections/protocol.hpp"

int main(int argc, char** argv) {
  // Prints the usage text and exits with 2 unless exactly one argument is given.
  return lookup_driver::run_program({standalone_tools::connections::protocol::CONTRACT_BY_HASH,
                                     "Usage: ./bondscout <contract_hash>\n"},
                                    argc, argv);
}
