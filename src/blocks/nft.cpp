/*
 * Tables for the NFT creation record. They read the creator, series, name, IPFS item, count and
 * description, and write the creator as a short address and the texts as plain bytes.
 */
#include "blocks/nft.hpp"

namespace blocks {

namespace {

using S = CreateNftTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// series is a one-byte field, so a JSON series of 256 is stored as 0. count keeps 32 bits.
constexpr std::array members{
    T::timestamp(),
    T::member("creator", &U::creator, "Missing creator wallet address."),
    T::member("series", &U::series, "Missing series."),
    T::member("nft_name", &U::nft_name, "Missing or invalid NFT name."),
    T::member("item_ipfs", &U::item_ipfs, "Missing or invalid item IPFS."),
    T::member("count", &U::count, "Missing count."),
    T::member("desc", &U::desc, "Missing or invalid description."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

// nft_name, item_ipfs and desc are appended as their bytes, one after another, in this order.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::short_address(&U::creator, "Invalid creator short address"),
    T::plain(&U::series),
    T::plain(&U::nft_name),
    T::plain(&U::item_ipfs),
    T::plain(&U::count),
    T::plain(&U::desc),
    T::plain(&U::txfee),
    T::hex(&S::signature),
};

constexpr record::Kind<S> description{4, "NFT", 921, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
