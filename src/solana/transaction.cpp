/*
 * Turns instructions into a signed wire transaction and back, with signature i always paired with
 * account_keys[i] of the message. Building compiles the message and leaves blank signature slots,
 * signing fills them from the message's serialized bytes, and serializing writes the slots ahead
 * of those same bytes. Since the signatures cover the message alone, any change to it after
 * signing calls for signing again. Both decoders share one reader and differ only in what they
 * demand once the message has been read.
 */
#include "solana/transaction.h"

#include <algorithm>

namespace dravik::solana {

Result<Transaction, std::string> Transaction::build(std::span<const Instruction> instructions,
                                                    const Pubkey& payer, const Hash& recent_blockhash) {
    Transaction transaction;
    transaction.message = DRAVIK_TRY(Message::compile(instructions, payer, recent_blockhash));
    // Blank slots give the list its final length, so an unsigned transaction already serializes to
    // its signed size.
    transaction.signatures.assign(transaction.message.header.num_required_signatures, Signature{});
    return transaction;
}

Status<std::string> Transaction::sign(std::initializer_list<const Keypair*> keypairs) {
    return sign(std::span<const Keypair* const>(keypairs.begin(), keypairs.size()));
}

// Keypairs may come in any order, as each is placed by its public key. Every check runs before the
// first signature is written, so a failure leaves the existing signatures as they were.
Status<std::string> Transaction::sign(std::span<const Keypair* const> keypairs) {
    const std::size_t signers = message.header.num_required_signatures;
    std::vector<const Keypair*> by_position(signers, nullptr);
    for (const Keypair* keypair : keypairs) {
        const Pubkey key = keypair->pubkey();
        // Only the leading signer accounts are searched: with 2 signers among 5 accounts, a
        // keypair for account 3 is refused although the message names it.
        auto end = message.account_keys.begin() + static_cast<std::ptrdiff_t>(signers);
        auto it = std::find(message.account_keys.begin(), end, key);
        if (it == end) return fail("keypair " + key.to_base58() + " is not a signer of the transaction");
        by_position[static_cast<std::size_t>(it - message.account_keys.begin())] = keypair;
    }
    for (std::size_t i = 0; i < signers; ++i)
        if (!by_position[i]) return fail("missing the signature of " + message.account_keys[i].to_base58());
    const Bytes bytes = message.serialize();
    // A transaction from decode_for_signing may carry another number of entries, so the list is
    // fitted to the signers first.
    signatures.resize(signers);
    for (std::size_t i = 0; i < signers; ++i) signatures[i] = by_position[i]->sign(bytes);
    return ok();
}

Bytes Transaction::serialize() const {
    Bytes out;
    // Only a size estimate, with 64 bytes guessed for the instructions: 1 signature and 3 accounts
    // reserve 1 + 64 + 3 + 1 + 96 + 32 + 64 = 261 bytes. Longer instructions just make the buffer
    // grow.
    out.reserve(1 + signatures.size() * 64 + 3 + 1 + message.account_keys.size() * 32 + 32 + 64);
    compact_u16(out, static_cast<std::uint16_t>(signatures.size()));
    for (const auto& signature : signatures) borsh_raw(out, signature.span());
    message.serialize_into(out);
    return out;
}

namespace {

// The signature list, then the message read with every check.
Result<Transaction, std::string> read_transaction(ByteReader& reader) {
    const std::uint16_t count = DRAVIK_TRY(reader.compact_u16());
    // Checked before reserving, so a short input claiming 65535 signatures can't cause an
    // allocation of about 4 MB.
    if (static_cast<std::size_t>(count) * 64 > reader.remaining())
        return fail("signature list of " + std::to_string(count) + " runs past the end");
    Transaction transaction;
    transaction.signatures.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i)
        transaction.signatures.push_back(*Signature::from_span(DRAVIK_TRY(reader.take(64))));
    transaction.message = DRAVIK_TRY(Message::read(reader));
    return transaction;
}

}  // namespace

Result<Transaction, std::string> Transaction::decode_for_signing(std::span<const std::uint8_t> bytes) {
    ByteReader reader(bytes);
    return read_transaction(reader);
}

// Checks the form only; whether the signatures match the message is left to verify().
Result<Transaction, std::string> Transaction::decode(std::span<const std::uint8_t> bytes) {
    ByteReader reader(bytes);
    Transaction transaction = DRAVIK_TRY(read_transaction(reader));
    if (!reader.at_end()) return fail(std::to_string(reader.remaining()) + " bytes after the transaction");
    if (transaction.signatures.size() != transaction.message.header.num_required_signatures)
        return fail("transaction carries " + std::to_string(transaction.signatures.size()) +
                    " signatures for " + std::to_string(transaction.message.header.num_required_signatures) +
                    " signers");
    return transaction;
}

bool Transaction::verify() const {
    // The second test keeps the loop below from indexing past the account keys when the header
    // asks for more signers than there are accounts.
    if (signatures.size() != message.header.num_required_signatures ||
        signatures.size() > message.account_keys.size())
        return false;
    const Bytes bytes = message.serialize();
    for (std::size_t i = 0; i < signatures.size(); ++i)
        if (!verify_signature(message.account_keys[i], bytes, signatures[i])) return false;
    return true;
}

Result<Transaction, std::string> build_signed(std::span<const Instruction> instructions, const Keypair& payer,
                                              const Hash& recent_blockhash) {
    auto transaction = DRAVIK_TRY(Transaction::build(instructions, payer.pubkey(), recent_blockhash));
    // Fails if the instructions require any signer besides the payer.
    DRAVIK_TRY(transaction.sign({&payer}));
    return transaction;
}

Result<Transaction, std::string> build_signed(std::span<const Instruction> instructions, const Keypair& payer,
                                              const Hash& recent_blockhash,
                                              std::span<const Keypair* const> co_signers) {
    auto transaction = DRAVIK_TRY(Transaction::build(instructions, payer.pubkey(), recent_blockhash));
    // A payer repeated among the co-signers does no harm, since both land in the same slot.
    std::vector<const Keypair*> signers{&payer};
    signers.insert(signers.end(), co_signers.begin(), co_signers.end());
    DRAVIK_TRY(transaction.sign(std::span<const Keypair* const>(signers)));
    return transaction;
}

}  // namespace dravik::solana
