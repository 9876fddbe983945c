/*
 * Pins the wire format of transactions from the smallest pieces upward: Borsh writers and
 * compact-u16 lengths first, then compiled messages, then signed transactions. Encoders are
 * compared with bytes written out by hand, and decoders must take back what was encoded and refuse
 * truncated, overlong or inconsistent input. The message and transaction tests share a fixture of
 * freshly generated keys, so they locate fields by computed offsets and not by fixed key bytes. A
 * transaction is built unsigned, signed by its full set of signers, then serialized, decoded and
 * verified.
 */
#include "solana/transaction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "solana/borsh.h"
#include "solana/keypair.h"
#include "solana/message.h"
#include "util/codec.h"

namespace dravik::solana {
namespace {

std::string hex_of(const Bytes& bytes) {
    return hex_encode(bytes);
}

TEST(Borsh, WritesTheFormsByteForByte) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string hex;
    };
    // Gives each writer an empty buffer, because the writers append to what they are handed.
    auto make = [](auto&& write) {
        Bytes out;
        write(out);
        return out;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> one = {"ab"};
    // Integers and length prefixes are little-endian. The list of ab reads as count 01000000,
    // length 02000000, then 6162. An absent optional is the single tag 00, while an empty one is
    // tag 01 and a zero length, so the two stay distinct. The UTF-8 case has length 2 for one
    // character: lengths count bytes.
    const Case cases[] = {
        {"absent optional text", make([](Bytes& b) { borsh_optional_string(b, std::nullopt); }), "00"},
        {"empty optional text", make([](Bytes& b) { borsh_optional_string(b, std::string()); }),
         "0100000000"},
        {"empty list", make([&](Bytes& b) { borsh_string_list(b, none); }), "00000000"},
        {"list of ab", make([&](Bytes& b) { borsh_string_list(b, one); }), "01000000020000006162"},
        {"u8", make([](Bytes& b) { borsh_u8(b, 0xfe); }), "fe"},
        {"u32", make([](Bytes& b) { borsh_u32(b, 0x01020304); }), "04030201"},
        {"u64", make([](Bytes& b) { borsh_u64(b, 0x0102030405060708ull); }), "0807060504030201"},
        {"utf-8 text", make([](Bytes& b) { borsh_string(b, "\xc3\xa9"); }), "02000000c3a9"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex_of(c.bytes), c.hex) << c.name;
}

TEST(CompactU16, EncodesAndDecodesEveryBoundary) {
    struct Case {
        std::uint16_t value;
        std::string hex;
    };
    // Each byte holds seven bits, lowest first, and its top bit says that another follows. The
    // values sit on both sides of each change in length: 0x7f fits one byte, 0x80 becomes 80 01,
    // and 0x4000 needs a third byte because it is 1 << 14.
    const Case cases[] = {{0, "00"},      {1, "01"},        {0x7f, "7f"},       {0x80, "8001"},
                          {0xff, "ff01"}, {0x3fff, "ff7f"}, {0x4000, "808001"}, {0xffff, "ffff03"}};
    for (const auto& c : cases) {
        Bytes out;
        compact_u16(out, c.value);
        EXPECT_EQ(hex_of(out), c.hex) << c.value;
        ByteReader reader(out);
        auto read = reader.compact_u16();
        ASSERT_TRUE(read.is_ok()) << c.value;
        EXPECT_EQ(*read, c.value);
        // The reader must stop exactly after the value, or the field behind it would be read from
        // the wrong place.
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(CompactU16, RefusesOverlongAndOutOfRangeForms) {
    // The third byte supplies bits 14 and 15, so 3 is its largest value; 4 would already add 4 <<
    // 14 = 65536.
    const Bytes bad[] = {
        {0x80},              // ends after a continuation
        {0x80, 0x00},        // zero after a continuation: a second form of 0
        {0xff, 0x80, 0x00},  // the same in the third byte
        {0xff, 0xff, 0x04},  // beyond 0xffff
        {0xff, 0xff, 0x83},  // a fourth byte announced
        {},
    };
    for (const auto& bytes : bad) {
        ByteReader reader(bytes);
        EXPECT_TRUE(reader.compact_u16().is_error()) << hex_of(bytes);
    }
}

TEST(ByteReader, NeverReadsPastTheEnd) {
    const Bytes bytes = {5, 0, 0, 0, 'a', 'b'};
    ByteReader reader(bytes);
    auto text = reader.string(100);
    ASSERT_TRUE(text.is_error());  // announces 5 bytes, holds 2
    ByteReader limited(bytes);
    EXPECT_TRUE(limited.string(4).is_error());  // over the caller's limit
    // With SIZE_MAX as the caller's limit, only the check against the bytes left can refuse the
    // announced length of 4294967295.
    const Bytes huge = {0xff, 0xff, 0xff, 0xff};
    ByteReader hostile(huge);
    EXPECT_TRUE(hostile.string(SIZE_MAX).is_error());
    ByteReader short_u64(bytes);
    EXPECT_TRUE(short_u64.u64().is_error());
    // A refused read consumes nothing: u64 needs 8 bytes, 6 are there, and the offset stays at 0.
    EXPECT_EQ(short_u64.offset(), 0u);
}

// Keys are random on each construction, so no expectation may rest on their values or sort order.
// The blockhash is just 32 bytes borrowed from another generated key.
struct Fixture {
    Keypair payer = Keypair::generate();
    Keypair other = Keypair::generate();
    Pubkey writable = Keypair::generate().pubkey();
    Pubkey readonly = Keypair::generate().pubkey();
    Pubkey program = Keypair::generate().pubkey();
    Hash blockhash = Hash(Keypair::generate().pubkey().bytes());
};

TEST(Message, OrdersAccountsByGroupWithThePayerFirst) {
    Fixture f;
    // The accounts in an order that the message must rearrange, one named twice with other flags.
    const Instruction instruction{
        f.program,
        {AccountMeta::readonly(f.readonly), AccountMeta::writable(f.writable),
         AccountMeta{f.other.pubkey(), true, false}, AccountMeta::readonly(f.writable),
         AccountMeta::signer_writable(f.payer.pubkey())},
        {1, 2, 3}};
    auto message = Message::compile({&instruction, 1}, f.payer.pubkey(), f.blockhash);
    ASSERT_TRUE(message.is_ok()) << message.error();
    // Groups run writable signers, read-only signers, writable non-signers, read-only non-signers.
    // The account named both read-only and writable appears once, with the stronger flag, and the
    // program joins the last group.
    const std::vector<Pubkey> expected = {f.payer.pubkey(), f.other.pubkey(), f.writable, f.readonly,
                                          f.program};
    EXPECT_EQ(message->account_keys, expected);
    // Two signers, one of them read-only, and two read-only accounts that do not sign. is_writable
    // has to agree with these counts: of five keys, index 0 and index 2 are writable.
    EXPECT_EQ(message->header, (MessageHeader{2, 1, 2}));
    ASSERT_EQ(message->instructions.size(), 1u);
    EXPECT_EQ(message->instructions[0].program_id_index, 4);
    // Indexes keep the instruction's own order and its repeats, so the merged account shows up as
    // 2 twice.
    EXPECT_EQ(message->instructions[0].accounts, (std::vector<std::uint8_t>{3, 2, 1, 2, 0}));
    EXPECT_TRUE(message->is_writable(0));
    EXPECT_FALSE(message->is_writable(1));
    EXPECT_TRUE(message->is_writable(2));
    EXPECT_FALSE(message->is_writable(3));
    EXPECT_FALSE(message->is_writable(4));
}

TEST(Message, WireFormHasTheHeaderKeysBlockhashAndInstructions) {
    Fixture f;
    const Instruction instruction{f.program, {AccountMeta::writable(f.writable)}, {0xaa, 0xbb}};
    auto message = Message::compile({&instruction, 1}, f.payer.pubkey(), f.blockhash);
    ASSERT_TRUE(message.is_ok());
    const Bytes wire = message->serialize();
    // The header 1, 0, 1 is followed by the key count 3: the payer is listed although the
    // instruction does not name it.
    Bytes expected = {1, 0, 1, 3};
    borsh_raw(expected, f.payer.pubkey().span());
    borsh_raw(expected, f.writable.span());
    borsh_raw(expected, f.program.span());
    borsh_raw(expected, f.blockhash.span());
    // One instruction: program index 2, one account at index 1, then two data bytes.
    const Bytes tail = {1, 2, 1, 1, 2, 0xaa, 0xbb};
    borsh_raw(expected, tail);
    EXPECT_EQ(hex_of(wire), hex_of(expected));
}

TEST(Message, RefusesDataTooLongForTheWireForm) {
    Fixture f;
    // 70000 bytes exceed 65535, the largest length a compact-u16 can carry.
    const Instruction instruction{f.program, {}, Bytes(70000, 1)};
    EXPECT_TRUE(Message::compile({&instruction, 1}, f.payer.pubkey(), f.blockhash).is_error());
}

TEST(Transaction, SignsRoundTripsAndVerifies) {
    Fixture f;
    const Instruction instructions[] = {
        {f.program,
         {AccountMeta::signer_writable(f.payer.pubkey()), AccountMeta::signer_writable(f.other.pubkey())},
         {7}},
        {system_program_id(), {AccountMeta::writable(f.writable)}, {}},
    };
    auto transaction = Transaction::build(instructions, f.payer.pubkey(), f.blockhash);
    ASSERT_TRUE(transaction.is_ok());
    EXPECT_EQ(transaction->signatures.size(), 2u);
    EXPECT_TRUE(transaction->sign({&f.payer}).is_error());  // the other signer is missing
    const Keypair stranger = Keypair::generate();
    // A key that the message does not list as a signer is refused too, so the set must match
    // exactly.
    EXPECT_TRUE(transaction->sign({&f.payer, &f.other, &stranger}).is_error());
    // The keys come in the reverse of account order, so each signature has to be placed by its
    // public key. The payer's must still land first, and Ed25519 is deterministic, so signing
    // again below gives equal bytes.
    ASSERT_TRUE(transaction->sign({&f.other, &f.payer}).is_ok());
    EXPECT_TRUE(transaction->verify());
    EXPECT_EQ(transaction->signature(), f.payer.sign(transaction->message.serialize()));

    const Bytes wire = transaction->serialize();
    auto decoded = Transaction::decode(wire);
    ASSERT_TRUE(decoded.is_ok()) << decoded.error();
    EXPECT_EQ(decoded->message, transaction->message);
    EXPECT_EQ(decoded->signatures, transaction->signatures);
    EXPECT_TRUE(decoded->verify());
    EXPECT_EQ(hex_of(decoded->serialize()), hex_of(wire));

    // A bit of the recent blockhash, behind two signatures, the header and the keys.
    Bytes tampered = wire;
    // One count byte, 128 signature bytes, three header bytes and one key count make 133; five
    // keys add 160, which gives offset 293. The flip leaves the structure valid, so decoding
    // succeeds and only verification fails.
    tampered[1 + 2 * 64 + 3 + 1 + transaction->message.account_keys.size() * 32] ^= 1;
    auto changed = Transaction::decode(tampered);
    ASSERT_TRUE(changed.is_ok());
    EXPECT_FALSE(changed->verify());
}

TEST(Transaction, DecodingRefusesEveryTruncationAndHostileCounts) {
    Fixture f;
    const Instruction instruction{f.program, {AccountMeta::writable(f.writable)}, {1, 2, 3, 4}};
    auto transaction = build_signed({&instruction, 1}, f.payer, f.blockhash);
    ASSERT_TRUE(transaction.is_ok());
    const Bytes wire = transaction->serialize();
    // Covers each proper prefix, the empty one included.
    for (std::size_t length = 0; length < wire.size(); ++length) {
        const Bytes prefix(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_TRUE(Transaction::decode(prefix).is_error()) << length;
    }
    Bytes trailing = wire;
    trailing.push_back(0);
    EXPECT_TRUE(Transaction::decode(trailing).is_error());

    struct Case {
        std::string name;
        std::size_t offset;
        Bytes replacement;
    };
    // With one signature and three keys, the message starts at 65, the keys at 69 and the
    // instruction count at 197. Behind that count come the program index, account count, account
    // index and data length, one byte each.
    const std::size_t message_at = 1 + 64;
    const std::size_t keys_at = message_at + 4;
    const std::size_t instructions_at = keys_at + 3 * 32 + 32;
    // The valid header is 1, 0, 1 over three keys. A last byte of 3 claims 1 + 3 = 4 accounts, and
    // one read-only signer out of one leaves no writable payer. The final case announces 16383
    // keys and also overwrites the first byte of the payer's key.
    const Case cases[] = {
        {"signature count over the data", 0, {0xff, 0xff, 0x03}},
        {"count of signatures differs from the header", 0, {0x00}},
        {"no signer", message_at, {0x00}},
        {"no writable signer", message_at + 1, {0x01}},
        {"header counts more than it lists", message_at + 2, {0x03}},
        {"versioned message", message_at, {0x80}},
        {"program index 0 (the payer)", instructions_at + 1, {0x00}},
        {"program index past the keys", instructions_at + 1, {0x03}},
        {"account index past the keys", instructions_at + 3, {0x09}},
        {"account count past the end", instructions_at + 2, {0x7f}},
        {"data length past the end", instructions_at + 4, {0x7f}},
        {"key count past the end", keys_at - 1, {0xff, 0x7f}},
    };
    for (const auto& c : cases) {
        Bytes bytes = wire;
        // Replacements overwrite in place, so this bound keeps the copy inside the buffer and the
        // total length unchanged.
        ASSERT_LE(c.offset + c.replacement.size(), bytes.size()) << c.name;
        std::copy(c.replacement.begin(), c.replacement.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_TRUE(Transaction::decode(bytes).is_error()) << c.name;
    }
}

TEST(Transaction, RandomBytesNeverCrashTheDecoder) {
    Fixture f;
    const Instruction instruction{f.program, {AccountMeta::writable(f.writable)}, {1, 2, 3, 4}};
    const Bytes wire = build_signed({&instruction, 1}, f.payer, f.blockhash)->serialize();
    // The fixed seed repeats the positions and values of the changes, though the keys differ from
    // run to run.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        Bytes bytes = wire;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        auto decoded = Transaction::decode(bytes);
        if (decoded.is_ok()) {
            // Changes inside keys, signatures or data can still decode. Whatever is accepted must
            // serialize to the same bytes, so the decoder may not tolerate a second encoding of
            // one transaction.
            EXPECT_EQ(decoded->serialize(), bytes);
        }
    }
}

}  // namespace
}  // namespace dravik::solana
