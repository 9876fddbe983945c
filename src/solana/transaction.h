#pragma once
// Legacy transactions: a compact array of 64-byte signatures, then the message they sign.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "solana/keypair.h"
#include "solana/message.h"
#include "util/result.h"

namespace dravik::solana {

struct Transaction {
    std::vector<Signature> signatures;  // one per required signer, in account order
    Message message;

    // An unsigned transaction (zeroed signatures) of the instructions with the payer first.
    static Result<Transaction, std::string> build(std::span<const Instruction> instructions,
                                                  const Pubkey& payer, const Hash& recent_blockhash);

    // Signs with the keypairs; each required signer needs its keypair here, and a keypair that
    // is not a signer of the message is refused.
    Status<std::string> sign(std::initializer_list<const Keypair*> keypairs);
    Status<std::string> sign(std::span<const Keypair* const> keypairs);

    // The first signature names the transaction.
    Signature signature() const { return signatures.empty() ? Signature{} : signatures.front(); }

    Bytes serialize() const;
    static Result<Transaction, std::string> decode(std::span<const std::uint8_t> bytes);
    // The legacy wire form as pages send it for signing: the signature list may hold any number
    // of entries and bytes after the message are ignored; the message itself is read with every
    // check.
    static Result<Transaction, std::string> decode_for_signing(std::span<const std::uint8_t> bytes);

    // Every signature is a valid ed25519 signature of the message by its account.
    bool verify() const;
};

// Builds and signs a single-signer transaction: the usual case of one wallet paying and signing.
Result<Transaction, std::string> build_signed(std::span<const Instruction> instructions, const Keypair& payer,
                                              const Hash& recent_blockhash);
// The same with further signers beside the payer (a new account that must sign its creation).
Result<Transaction, std::string> build_signed(std::span<const Instruction> instructions, const Keypair& payer,
                                              const Hash& recent_blockhash,
                                              std::span<const Keypair* const> co_signers);

}  // namespace dravik::solana
