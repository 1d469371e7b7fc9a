#pragma once
// Making a new wallet (Wallet::generate_saved_struct and Wallet::create_saved_wallet in
// structures.hpp).
#include "wallets/structures.hpp"
