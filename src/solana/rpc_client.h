#pragma once
// A blocking Solana JSON-RPC client over HTTP(S). One client is meant for one job;
// calls on one client are serialised. Every reply is checked field by field before use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/budget.h"
#include "solana/borsh.h"
#include "solana/pubkey.h"
#include "solana/rpc_error.h"
#include "solana/transaction.h"
#include "util/result.h"

namespace dravik::http {
class Client;
class MappedText;
}  // namespace dravik::http

namespace dravik::solana {

enum class Commitment { Processed, Confirmed, Finalized };
std::string_view commitment_name(Commitment commitment);

// Solana caps account data at 10 MiB; decompressed data beyond that is refused.
inline constexpr std::size_t kMaxAccountDataSize = 10 * 1024 * 1024;
// Replies beyond this size are refused before they are parsed.
inline constexpr std::size_t kMaxReplySize = 64 * 1024 * 1024;
// Replies that are small by nature (a balance, a blockhash) are refused far sooner.
inline constexpr std::size_t kSmallReplySize = 64 * 1024;
// What every reply being read holds together across all clients: its text, the document read from
// it and the account data decoded from that, while the read goes on.
inline constexpr std::size_t kReplyBudget = 256 * 1024 * 1024;

struct Account {
    std::uint64_t lamports = 0;
    Pubkey owner;
    Bytes data;
    bool executable = false;
    std::uint64_t rent_epoch = 0;
};

struct KeyedAccount {
    Pubkey pubkey;
    Account account;
};

struct LatestBlockhash {
    Hash blockhash;
    std::uint64_t last_valid_block_height = 0;
};

struct SignatureStatus {
    std::uint64_t slot = 0;
    std::optional<std::uint64_t> confirmations;  // none once the block is rooted
    std::optional<nlohmann::json> err;           // the transaction's error, if it failed
    std::optional<Commitment> confirmation_status;

    bool satisfies(Commitment commitment) const;
};

// A getProgramAccounts filter: bytes at an offset of the account data, or its exact size.
struct ProgramAccountFilter {
    static ProgramAccountFilter memcmp(std::size_t offset, Bytes bytes) {
        return {false, offset, std::move(bytes)};
    }
    static ProgramAccountFilter data_size(std::size_t size) { return {true, size, {}}; }

    bool is_data_size = false;
    std::size_t value = 0;  // the offset, or the size
    Bytes bytes;
};

struct ConfirmOptions {
    std::chrono::milliseconds poll_interval{500};
    // However long the blockhash stays valid, the wait ends here.
    std::chrono::milliseconds max_wait{std::chrono::seconds(120)};
};

class RpcClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(30)};

    explicit RpcClient(std::string url, Commitment commitment = Commitment::Confirmed,
                       std::chrono::milliseconds timeout = kDefaultTimeout);
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    const std::string& url() const { return m_url; }
    Commitment commitment() const { return m_commitment; }

    Result<std::uint64_t, RpcError> get_balance(const Pubkey& key);
    Result<Signature, RpcError> request_airdrop(const Pubkey& key, std::uint64_t lamports);
    // One entry per signature, in order; nullopt where the endpoint knows no status.
    Result<std::vector<std::optional<SignatureStatus>>, RpcError> get_signature_statuses(
        std::span<const Signature> signatures);
    // The account at the address; no account is an AccountNotFound error.
    Result<Account, RpcError> get_account_info(const Pubkey& key);
    Result<LatestBlockhash, RpcError> get_latest_blockhash();
    Result<std::uint64_t, RpcError> get_minimum_balance_for_rent_exemption(std::size_t data_size);
    // Every account of the reply, kept: all of it counts in the reply budget while it is read.
    Result<std::vector<KeyedAccount>, RpcError> get_program_accounts(
        const Pubkey& program_id, std::span<const ProgramAccountFilter> filters);
    // Each account handed over as soon as it is read, and dropped afterwards: a long list costs
    // its text and one account at a time. Calls on this client wait until the scan has ended, so
    // on_account must not call it.
    Status<RpcError> for_each_program_account(const Pubkey& program_id,
                                              std::span<const ProgramAccountFilter> filters,
                                              const std::function<void(KeyedAccount&&)>& on_account);
    // Sends the wire form (base64) with the endpoint's preflight check at the client's commitment.
    Result<Signature, RpcError> send_transaction(const Transaction& transaction);
    Result<bool, RpcError> is_blockhash_valid(const Hash& blockhash, Commitment commitment);

    // Sends, then polls the status until it satisfies the client's commitment. While no status
    // is known it asks whether the blockhash is still valid and gives up once it is not, or when
    // the options' wait has run out (each request of the wait is cut short to fit in it).
    Result<Signature, RpcError> send_and_confirm_transaction(const Transaction& transaction,
                                                             const ConfirmOptions& options = {});

    // One JSON-RPC call; yields its "result" member, checked to be the reply to this request.
    Result<nlohmann::json, RpcError> call(std::string_view method, nlohmann::json params);

private:
    using Timeout = std::chrono::milliseconds;

    // A list in the reply (its keys from the top level) whose elements are read one by one as
    // the reply is parsed, and left out of the result.
    struct ListReader {
        std::vector<std::string_view> path;
        std::function<Status<RpcError>(nlohmann::json&& element)> read;
    };

    // The reply's text and document are taken from share (a lease of its own without one); a
    // share given stays with the caller for what it reads from the result.
    Result<nlohmann::json, RpcError> call_within(std::string_view method, nlohmann::json params,
                                                 Timeout timeout, const ListReader* list = nullptr,
                                                 std::size_t max_reply = kMaxReplySize,
                                                 http::MemoryBudget::Lease* share = nullptr);
    Result<http::MappedText, RpcError> post(std::string body, long& status, Timeout timeout,
                                            std::size_t max_reply, http::MemoryBudget::Lease& lease);
    Status<RpcError> scan_program_accounts(const Pubkey& program_id,
                                           std::span<const ProgramAccountFilter> filters,
                                           http::MemoryBudget::Lease& lease,
                                           const std::function<Status<RpcError>(KeyedAccount&&)>& take);
    Result<std::vector<std::optional<SignatureStatus>>, RpcError> statuses_within(
        std::span<const Signature> signatures, Timeout timeout);
    Result<bool, RpcError> blockhash_valid_within(const Hash& blockhash, Commitment commitment,
                                                  Timeout timeout);

    std::string m_url;
    Commitment m_commitment = Commitment::Confirmed;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    std::mutex m_call_mutex;  // serialises calls; guards m_next_id
    std::unique_ptr<http::Client> m_http;
    std::uint64_t m_next_id = 1;
};

// The budget of kReplyBudget bytes that every client's replies in flight take from.
http::MemoryBudget& reply_budget();

// Decompresses zstd account data, refusing output beyond max_size.
Result<Bytes, std::string> zstd_decompress_bounded(std::span<const std::uint8_t> compressed,
                                                   std::size_t max_size);

// A text for a transaction error as the endpoint reports it ({"InstructionError": [0, {"Custom": 1}]}).
std::string describe_transaction_error(const nlohmann::json& err);

}  // namespace dravik::solana
