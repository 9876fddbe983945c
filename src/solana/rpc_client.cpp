#include "solana/rpc_client.h"

#include <zstd.h>

#include <algorithm>
#include <cinttypes>
#include <thread>

#include "http/client.h"
#include "http/mapped_text.h"
#include "solana/rpc_reply.h"
#include "util/codec.h"
#include "util/json_text.h"
#include "util/masking.h"

namespace dravik::solana {

namespace {

using json = nlohmann::json;

// Field readers: each names what it expected, so a bad reply gives a text that says what was
// wrong with it.
RpcError bad(std::string_view method, const std::string& what) {
    return RpcError::malformed("invalid reply to " + std::string(method) + ": " + what);
}

Result<const json*, RpcError> member(const json& object, std::string_view key, std::string_view method) {
    if (!object.is_object())
        return fail(bad(method, "expected an object holding `" + std::string(key) + "`"));
    auto it = object.find(key);
    if (it == object.end()) return fail(bad(method, "missing field `" + std::string(key) + "`"));
    return &*it;
}

Result<std::uint64_t, RpcError> as_u64(const json& value, std::string_view key, std::string_view method) {
    if (!value.is_number_unsigned())
        return fail(bad(method, "`" + std::string(key) + "` is not an unsigned integer"));
    return value.get<std::uint64_t>();
}

Result<std::uint64_t, RpcError> u64_member(const json& object, std::string_view key,
                                           std::string_view method) {
    const json* value = DRAVIK_TRY(member(object, key, method));
    return as_u64(*value, key, method);
}

Result<std::string, RpcError> string_member(const json& object, std::string_view key,
                                            std::string_view method) {
    const json* value = DRAVIK_TRY(member(object, key, method));
    if (!value->is_string()) return fail(bad(method, "`" + std::string(key) + "` is not a string"));
    return value->get<std::string>();
}

template <typename T>
Result<T, RpcError> parse_base58(const std::string& text, std::string_view key, std::string_view method) {
    auto parsed = T::from_base58(text);
    if (parsed.is_error()) return fail(bad(method, "`" + std::string(key) + "`: " + parsed.error()));
    return parsed.value();
}

// The "value" of a reply with a context ({"context": {"slot": n}, "value": ...}).
Result<const json*, RpcError> context_value(const json& result, std::string_view method) {
    const json* context = DRAVIK_TRY(member(result, "context", method));
    DRAVIK_TRY(u64_member(*context, "slot", method));
    return member(result, "value", method);
}

constexpr std::string_view kCompressed = "base64+zstd";
constexpr std::string_view kPlain = "base64";

RpcError over_budget(std::string_view url) {
    return RpcError::too_large("reply from " + mask_url(url) +
                               " does not fit in the memory left for replies being read (" +
                               std::to_string(kReplyBudget) + " bytes for all of them)");
}

// One read's share of the reply budget, and the endpoint that its refusal names.
struct Share {
    http::MemoryBudget::Lease& lease;
    std::string_view url;

    Status<RpcError> take(std::size_t bytes) const {
        if (!lease.grow(bytes)) return fail(over_budget(url));
        return ok();
    }
    void give_back(std::size_t bytes) const { lease.shrink(bytes); }
};

Result<Bytes, std::string> decompress(std::span<const std::uint8_t> compressed, std::size_t max_size,
                                      const std::function<bool(std::size_t more)>& may_hold);

// The account's data stays taken from the share: data.capacity() bytes.
Result<Account, RpcError> read_account(const json& value, std::string_view method, std::string_view encoding,
                                       const Share& share) {
    Account account;
    account.lamports = DRAVIK_TRY(u64_member(value, "lamports", method));
    account.owner =
        DRAVIK_TRY(parse_base58<Pubkey>(DRAVIK_TRY(string_member(value, "owner", method)), "owner", method));
    const json* executable = DRAVIK_TRY(member(value, "executable", method));
    if (!executable->is_boolean()) return fail(bad(method, "`executable` is not a boolean"));
    account.executable = executable->get<bool>();
    account.rent_epoch = DRAVIK_TRY(u64_member(value, "rentEpoch", method));

    const json* data = DRAVIK_TRY(member(value, "data", method));
    if (!data->is_array() || data->size() != 2 || !(*data)[0].is_string() || !(*data)[1].is_string())
        return fail(bad(method, "`data` is not a [text, encoding] pair"));
    // The reply must be in the encoding that was asked for.
    if ((*data)[1].get_ref<const std::string&>() != encoding)
        return fail(
            bad(method, "`data` is in encoding " + json_text((*data)[1]) + ", not " + std::string(encoding)));
    const std::string& text = (*data)[0].get_ref<const std::string&>();
    // The decoded bytes (exactly this room) are held beside the text, which the document keeps.
    const std::size_t decoded_room = text.size() / 4 * 3;
    DRAVIK_TRY(share.take(decoded_room));
    auto decoded = base64_decode(text);
    if (!decoded) {
        share.give_back(decoded_room);
        return fail(bad(method, "`data` is not base64"));
    }
    if (encoding == kPlain) {
        if (decoded->size() > kMaxAccountDataSize) {
            share.give_back(decoded_room);
            return fail(bad(method, "`data` over " + std::to_string(kMaxAccountDataSize) + " bytes"));
        }
        account.data = std::move(*decoded);
    } else {
        // The decoder keeps as much again in its window as it writes out; both are charged while
        // it runs, and the output stays charged once the window and the compressed bytes go.
        std::size_t taken = 0;
        bool refused = false;
        auto bytes = decompress(*decoded, kMaxAccountDataSize, [&](std::size_t more) {
            refused = !share.lease.grow(2 * more);
            if (!refused) taken += more;
            return !refused;
        });
        // The window and the compressed bytes go now; the output too unless it is the data.
        const bool read = !refused && bytes.is_ok();
        share.give_back(decoded_room + (read ? taken : 2 * taken));
        if (refused) return fail(over_budget(share.url));
        if (bytes.is_error()) return fail(bad(method, "`data`: " + bytes.error()));
        account.data = bytes.release_value();
    }
    if (auto space = value.find("space"); space != value.end()) {
        const std::uint64_t size = DRAVIK_TRY(as_u64(*space, "space", method));
        if (size != account.data.size())
            return fail(bad(method, "`space` is " + std::to_string(size) + " but the data holds " +
                                        std::to_string(account.data.size()) + " bytes"));
    }
    return account;
}

Result<SignatureStatus, RpcError> read_status(const json& value, std::string_view method) {
    SignatureStatus status;
    status.slot = DRAVIK_TRY(u64_member(value, "slot", method));
    const json* confirmations = DRAVIK_TRY(member(value, "confirmations", method));
    if (!confirmations->is_null())
        status.confirmations = DRAVIK_TRY(as_u64(*confirmations, "confirmations", method));
    const json* err = DRAVIK_TRY(member(value, "err", method));
    if (!err->is_null()) status.err = *err;
    if (auto it = value.find("confirmationStatus"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return fail(bad(method, "`confirmationStatus` is not a string"));
        const auto& text = it->get_ref<const std::string&>();
        if (text == "processed")
            status.confirmation_status = Commitment::Processed;
        else if (text == "confirmed")
            status.confirmation_status = Commitment::Confirmed;
        else if (text == "finalized")
            status.confirmation_status = Commitment::Finalized;
        else
            return fail(bad(method, "unknown `confirmationStatus` " + json_text(*it)));
    }
    return status;
}

// Caps of replies that hold little by nature, beyond the small default where they may carry a
// list or a simulation's log.
constexpr std::size_t kSendTransactionReplySize = 256 * 1024;
constexpr std::size_t kStatusReplySize = 1024;  // per signature asked about
// Account data in base64 (four characters per three bytes) and the account's other fields.
constexpr std::size_t kAccountReplySize = kMaxAccountDataSize / 3 * 4 + kSmallReplySize;
// After a reply this large, the freed memory is handed back to the system rather than kept.
constexpr std::size_t kTrimAfter = 1024 * 1024;

json commitment_config(Commitment commitment) {
    return json{{"commitment", commitment_name(commitment)}};
}

}  // namespace

std::string_view commitment_name(Commitment commitment) {
    switch (commitment) {
        case Commitment::Processed:
            return "processed";
        case Commitment::Confirmed:
            return "confirmed";
        case Commitment::Finalized:
            return "finalized";
    }
    return "confirmed";
}

bool SignatureStatus::satisfies(Commitment commitment) const {
    if (commitment == Commitment::Processed) return true;
    // A status without confirmations belongs to a rooted, that is finalized, block.
    const Commitment reached = confirmation_status  ? *confirmation_status
                               : !confirmations     ? Commitment::Finalized
                               : *confirmations > 0 ? Commitment::Confirmed
                                                    : Commitment::Processed;
    if (commitment == Commitment::Confirmed)
        return reached == Commitment::Confirmed || reached == Commitment::Finalized;
    return reached == Commitment::Finalized;
}

std::string describe_transaction_error(const json& err) {
    // {"InstructionError": [index, {"Custom": code}]} is the common case of a program refusing.
    if (err.is_object() && err.size() == 1 && err.contains("InstructionError")) {
        const json& detail = err["InstructionError"];
        if (detail.is_array() && detail.size() == 2 && detail[0].is_number_unsigned()) {
            const std::string prefix =
                "Error processing Instruction " + std::to_string(detail[0].get<std::uint64_t>()) + ": ";
            const json& inner = detail[1];
            if (inner.is_object() && inner.size() == 1 && inner.contains("Custom") &&
                inner["Custom"].is_number_unsigned()) {
                char hex[32];
                std::snprintf(hex, sizeof hex, "0x%" PRIx64, inner["Custom"].get<std::uint64_t>());
                return prefix + "custom program error: " + hex;
            }
            return prefix + (inner.is_string() ? inner.get<std::string>() : json_text(inner));
        }
    }
    if (err.is_string()) return "Transaction error: " + err.get<std::string>();
    return "Transaction error: " + json_text(err);
}

namespace {

Result<Bytes, std::string> decompress(std::span<const std::uint8_t> compressed, std::size_t max_size,
                                      const std::function<bool(std::size_t more)>& may_hold) {
    Bytes out;
    if (compressed.empty()) return out;
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!stream) return fail(std::string("zstd: out of memory"));
    ZSTD_initDStream(stream.get());
    ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
    std::size_t last = 1;
    // The output grows chunk by chunk and never past max_size, whatever the frame header claims.
    const std::size_t chunk = ZSTD_DStreamOutSize();
    while (input.pos < input.size || last != 0) {
        const std::size_t used = out.size();
        if (used >= max_size + 1)
            return fail("decompressed data over " + std::to_string(max_size) + " bytes");
        const std::size_t room = std::min(chunk, max_size + 1 - used);
        if (used + room > out.capacity()) {
            // Grown by doubling, as resize would, but asked first.
            const std::size_t grown = std::min(std::max(out.capacity() * 2, used + room), max_size + 1);
            if (may_hold && !may_hold(grown - out.capacity()))
                return fail(std::string("decompressed data does not fit in the memory left for it"));
            out.reserve(grown);
        }
        out.resize(used + room);
        ZSTD_outBuffer output{out.data() + used, room, 0};
        last = ZSTD_decompressStream(stream.get(), &output, &input);
        out.resize(used + output.pos);
        if (ZSTD_isError(last)) return fail(std::string("zstd: ") + ZSTD_getErrorName(last));
        if (out.size() > max_size)
            return fail("decompressed data over " + std::to_string(max_size) + " bytes");
        if (input.pos == input.size && last != 0 && output.pos < room)
            return fail(std::string("zstd: truncated frame"));
    }
    return out;
}

}  // namespace

Result<Bytes, std::string> zstd_decompress_bounded(std::span<const std::uint8_t> compressed,
                                                   std::size_t max_size) {
    return decompress(compressed, max_size, nullptr);
}

http::MemoryBudget& reply_budget() {
    static http::MemoryBudget budget(kReplyBudget, kTrimAfter);
    return budget;
}

RpcClient::RpcClient(std::string url, Commitment commitment, std::chrono::milliseconds timeout)
    : m_url(std::move(url)),
      m_commitment(commitment),
      m_timeout(timeout),
      m_http(std::make_unique<http::Client>()) {}

RpcClient::~RpcClient() = default;

Result<http::MappedText, RpcError> RpcClient::post(std::string body, long& status, Timeout timeout,
                                                   std::size_t max_reply, http::MemoryBudget::Lease& lease) {
    http::Request request;
    request.url = m_url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.timeout = timeout;
    request.max_body = max_reply;
    // The text's pages are taken as they are written, so the lease takes what arrives.
    auto room = http::MappedText::reserve(max_reply);
    if (room.is_error())
        return fail(RpcError::transport("no room for a reply of up to " + std::to_string(max_reply) +
                                        " bytes: " + room.error().to_string()));
    http::MappedText reply = room.release_value();
    bool refused = false;
    std::size_t taken = 0;
    // A reply that announces its length takes it all at once, before its body is read: of the
    // replies arriving together, those that fit are read whole and the others refused at once,
    // rather than all of them growing until none fits.
    request.on_length = [&](std::uint64_t length) {
        refused = !lease.grow(length);
        if (!refused) taken = length;
        return !refused;
    };
    auto response = m_http->send_streaming(request, [&](long, std::string_view chunk) {
        // The transport ends the reply before it outgrows max_reply, so the append fits.
        const std::size_t held = reply.size() + chunk.size();
        if (held > taken) {
            refused = !lease.grow(held - taken);
            if (refused) return false;
            taken = held;
        }
        return reply.append(chunk);
    });
    if (refused) return fail(over_budget(m_url));
    if (response.is_error()) {
        const http::Error& error = response.error();
        switch (error.kind) {
            case http::ErrorKind::TooLarge:
                return fail(RpcError::too_large("reply from " + mask_url(m_url) + " is over " +
                                                std::to_string(max_reply) + " bytes"));
            case http::ErrorKind::Timeout:
                return fail(RpcError::timeout("request to " + mask_url(m_url) + " timed out after " +
                                              std::to_string(timeout.count()) + " ms"));
            default:
                return fail(RpcError::transport("error sending request for url (" + mask_url(m_url) +
                                                "): " + error.message));
        }
    }
    status = response.value();
    // What the lease holds for the text is the text, however long the reply said it was.
    if (taken > reply.size()) lease.shrink(taken - reply.size());
    return reply;
}

Result<json, RpcError> RpcClient::call(std::string_view method, json params) {
    return call_within(method, std::move(params), m_timeout);
}

Result<json, RpcError> RpcClient::call_within(std::string_view method, json params, Timeout timeout,
                                              const ListReader* list, std::size_t max_reply,
                                              http::MemoryBudget::Lease* share) {
    // Declared first, so that it goes last: once the text and the document have gone, and the
    // memory they held can be handed back to the system.
    http::MemoryBudget::Lease own;
    if (share == nullptr) {
        own = reply_budget().lease();
        share = &own;
    }
    std::lock_guard lock(m_call_mutex);
    const std::uint64_t id = m_next_id++;
    const json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
    long status = 0;
    http::MappedText body = DRAVIK_TRY(post(json_text(request), status, timeout, max_reply, *share));
    const std::string_view text = body.view();

    std::optional<RpcError> element_error;
    ElementReader each;
    if (list)
        each = [&](json&& element) {
            auto read = list->read(std::move(element));
            if (read.is_ok()) return true;
            element_error = read.release_error();
            return false;
        };
    ReplyDocument document = read_reply(
        text, list ? std::span<const std::string_view>(list->path) : std::span<const std::string_view>(),
        each, share);
    const std::string excerpt(text.substr(0, 200));
    // The text is no longer needed, and what it held goes back for what is read from the document.
    share->shrink(text.size());
    body.release();
    json& reply = document.value;
    const bool is_json_rpc = reply.is_object() && reply.contains("jsonrpc");
    // An error object is the endpoint's own word, whatever the HTTP status.
    if (is_json_rpc && reply.contains("error")) {
        const json& error = reply["error"];
        if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
            !error.contains("message") || !error["message"].is_string())
            return fail(bad(method, "malformed error object " + json_text(error)));
        const auto code = error["code"].get<std::int64_t>();
        return fail(RpcError::json_rpc(
            code, "RPC response error " + std::to_string(code) + ": " + error["message"].get<std::string>()));
    }
    if (status < 200 || status >= 300) {
        return fail(RpcError::http(status, "HTTP status " + std::to_string(status) + " from " +
                                               mask_url(m_url) + (excerpt.empty() ? "" : ": " + excerpt)));
    }
    if (document.outcome == ReplyDocument::Outcome::OverBudget) return fail(over_budget(m_url));
    if (document.outcome == ReplyDocument::Outcome::TooComplex)
        return fail(bad(method, "the reply is too deeply nested or holds too many values to read"));
    if (document.outcome == ReplyDocument::Outcome::NotJson) return fail(bad(method, "not JSON"));
    if (!reply.is_object()) return fail(bad(method, "not a JSON object"));
    if (!reply.contains("jsonrpc") || reply["jsonrpc"] != "2.0")
        return fail(bad(method, "not a JSON-RPC 2.0 reply"));
    if (!reply.contains("id") || !reply["id"].is_number_unsigned() || reply["id"].get<std::uint64_t>() != id)
        return fail(bad(method, "reply id does not match the request"));
    if (!reply.contains("result")) return fail(bad(method, "missing field `result`"));
    if (element_error) return fail(std::move(*element_error));
    return std::move(reply["result"]);
}

Result<std::uint64_t, RpcError> RpcClient::get_balance(const Pubkey& key) {
    constexpr std::string_view method = "getBalance";
    const json result =
        DRAVIK_TRY(call_within(method, json::array({key.to_base58(), commitment_config(m_commitment)}),
                               m_timeout, nullptr, kSmallReplySize));
    const json* value = DRAVIK_TRY(context_value(result, method));
    return as_u64(*value, "value", method);
}

Result<Signature, RpcError> RpcClient::request_airdrop(const Pubkey& key, std::uint64_t lamports) {
    constexpr std::string_view method = "requestAirdrop";
    const json result = DRAVIK_TRY(
        call_within(method, json::array({key.to_base58(), lamports, commitment_config(m_commitment)}),
                    m_timeout, nullptr, kSmallReplySize));
    if (!result.is_string()) return fail(bad(method, "the result is not a signature text"));
    return parse_base58<Signature>(result.get<std::string>(), "result", method);
}

Result<std::vector<std::optional<SignatureStatus>>, RpcError> RpcClient::get_signature_statuses(
    std::span<const Signature> signatures) {
    return statuses_within(signatures, m_timeout);
}

Result<std::vector<std::optional<SignatureStatus>>, RpcError> RpcClient::statuses_within(
    std::span<const Signature> signatures, Timeout timeout) {
    constexpr std::string_view method = "getSignatureStatuses";
    json texts = json::array();
    for (const auto& signature : signatures) texts.push_back(signature.to_base58());
    const auto wrong_count = [&] {
        return bad(method, "expected " + std::to_string(signatures.size()) + " statuses");
    };
    std::vector<std::optional<SignatureStatus>> statuses;
    statuses.reserve(signatures.size());
    // The statuses are read one by one as the reply is parsed; more than were asked for ends it.
    const ListReader list{{"result", "value"}, [&](json&& entry) -> Status<RpcError> {
                              if (statuses.size() == signatures.size()) return fail(wrong_count());
                              if (entry.is_null())
                                  statuses.emplace_back();
                              else
                                  statuses.emplace_back(DRAVIK_TRY(read_status(entry, method)));
                              return ok();
                          }};
    const json result = DRAVIK_TRY(
        call_within(method, json::array({std::move(texts), json{{"searchTransactionHistory", false}}}),
                    timeout, &list, kSmallReplySize + kStatusReplySize * signatures.size()));
    const json* value = DRAVIK_TRY(context_value(result, method));
    if (!value->is_array() || statuses.size() != signatures.size()) return fail(wrong_count());
    return statuses;
}

Result<Account, RpcError> RpcClient::get_account_info(const Pubkey& key) {
    constexpr std::string_view method = "getAccountInfo";
    json config = commitment_config(m_commitment);
    config["encoding"] = kCompressed;
    // The reply and the data decoded from it are one read's; the data is the caller's once returned.
    http::MemoryBudget::Lease lease = reply_budget().lease();
    const json result = DRAVIK_TRY(call_within(method, json::array({key.to_base58(), std::move(config)}),
                                               m_timeout, nullptr, kAccountReplySize, &lease));
    const json* value = DRAVIK_TRY(context_value(result, method));
    if (value->is_null())
        return fail(RpcError::account_not_found("AccountNotFound: pubkey=" + key.to_base58()));
    return read_account(*value, method, kCompressed, Share{lease, m_url});
}

Result<LatestBlockhash, RpcError> RpcClient::get_latest_blockhash() {
    constexpr std::string_view method = "getLatestBlockhash";
    const json result = DRAVIK_TRY(call_within(method, json::array({commitment_config(m_commitment)}),
                                               m_timeout, nullptr, kSmallReplySize));
    const json* value = DRAVIK_TRY(context_value(result, method));
    LatestBlockhash latest;
    latest.blockhash = DRAVIK_TRY(
        parse_base58<Hash>(DRAVIK_TRY(string_member(*value, "blockhash", method)), "blockhash", method));
    latest.last_valid_block_height = DRAVIK_TRY(u64_member(*value, "lastValidBlockHeight", method));
    return latest;
}

Result<std::uint64_t, RpcError> RpcClient::get_minimum_balance_for_rent_exemption(std::size_t data_size) {
    constexpr std::string_view method = "getMinimumBalanceForRentExemption";
    const json result =
        DRAVIK_TRY(call_within(method, json::array({data_size, commitment_config(m_commitment)}), m_timeout,
                               nullptr, kSmallReplySize));
    return as_u64(result, "result", method);
}

Status<RpcError> RpcClient::scan_program_accounts(
    const Pubkey& program_id, std::span<const ProgramAccountFilter> filters, http::MemoryBudget::Lease& lease,
    const std::function<Status<RpcError>(KeyedAccount&&)>& take) {
    constexpr std::string_view method = "getProgramAccounts";
    json config = commitment_config(m_commitment);
    config["encoding"] = kPlain;
    config["withContext"] = false;
    if (!filters.empty()) {
        json list = json::array();
        for (const auto& filter : filters) {
            if (filter.is_data_size)
                list.push_back({{"dataSize", filter.value}});
            else
                list.push_back(
                    {{"memcmp", {{"offset", filter.value}, {"bytes", base58_encode(filter.bytes)}}}});
        }
        config["filters"] = std::move(list);
    }
    const Share share{lease, m_url};
    // Each account is read as soon as its text is, so a long list never stands whole as a
    // document; its data counts while it is in hand.
    const ListReader list{{"result"}, [&](json&& entry) -> Status<RpcError> {
                              KeyedAccount keyed;
                              keyed.pubkey = DRAVIK_TRY(parse_base58<Pubkey>(
                                  DRAVIK_TRY(string_member(entry, "pubkey", method)), "pubkey", method));
                              const json* account = DRAVIK_TRY(member(entry, "account", method));
                              keyed.account = DRAVIK_TRY(read_account(*account, method, kPlain, share));
                              const std::size_t data_room = keyed.account.data.capacity();
                              auto taken = take(std::move(keyed));
                              share.give_back(data_room);
                              return taken;
                          }};
    const json result =
        DRAVIK_TRY(call_within(method, json::array({program_id.to_base58(), std::move(config)}), m_timeout,
                               &list, kMaxReplySize, &lease));
    if (!result.is_array()) return fail(bad(method, "the result is not a list"));
    return ok();
}

Status<RpcError> RpcClient::for_each_program_account(const Pubkey& program_id,
                                                     std::span<const ProgramAccountFilter> filters,
                                                     const std::function<void(KeyedAccount&&)>& on_account) {
    http::MemoryBudget::Lease lease = reply_budget().lease();
    return scan_program_accounts(program_id, filters, lease, [&](KeyedAccount&& keyed) -> Status<RpcError> {
        on_account(std::move(keyed));
        return ok();
    });
}

Result<std::vector<KeyedAccount>, RpcError> RpcClient::get_program_accounts(
    const Pubkey& program_id, std::span<const ProgramAccountFilter> filters) {
    http::MemoryBudget::Lease lease = reply_budget().lease();
    const Share share{lease, m_url};
    std::vector<KeyedAccount> accounts;
    // What the list keeps counts as long as the read goes on.
    DRAVIK_TRY(
        scan_program_accounts(program_id, filters, lease, [&](KeyedAccount&& keyed) -> Status<RpcError> {
            DRAVIK_TRY(share.take(sizeof(KeyedAccount) + keyed.account.data.capacity()));
            accounts.push_back(std::move(keyed));
            return ok();
        }));
    return accounts;
}

Result<Signature, RpcError> RpcClient::send_transaction(const Transaction& transaction) {
    constexpr std::string_view method = "sendTransaction";
    const json config = {{"encoding", "base64"}, {"preflightCommitment", commitment_name(m_commitment)}};
    const json result =
        DRAVIK_TRY(call_within(method, json::array({base64_encode(transaction.serialize()), config}),
                               m_timeout, nullptr, kSendTransactionReplySize));
    if (!result.is_string()) return fail(bad(method, "the result is not a signature text"));
    const Signature signature =
        DRAVIK_TRY(parse_base58<Signature>(result.get<std::string>(), "result", method));
    if (signature != transaction.signature())
        return fail(bad(method, "signature " + signature.to_base58() + " is not the transaction's " +
                                    transaction.signature().to_base58()));
    return signature;
}

Result<bool, RpcError> RpcClient::is_blockhash_valid(const Hash& blockhash, Commitment commitment) {
    return blockhash_valid_within(blockhash, commitment, m_timeout);
}

Result<bool, RpcError> RpcClient::blockhash_valid_within(const Hash& blockhash, Commitment commitment,
                                                         Timeout timeout) {
    constexpr std::string_view method = "isBlockhashValid";
    const json result =
        DRAVIK_TRY(call_within(method, json::array({blockhash.to_base58(), commitment_config(commitment)}),
                               timeout, nullptr, kSmallReplySize));
    const json* value = DRAVIK_TRY(context_value(result, method));
    if (!value->is_boolean()) return fail(bad(method, "`value` is not a boolean"));
    return value->get<bool>();
}

Result<Signature, RpcError> RpcClient::send_and_confirm_transaction(const Transaction& transaction,
                                                                    const ConfirmOptions& options) {
    const Signature signature = DRAVIK_TRY(send_transaction(transaction));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options.max_wait;
    const auto unconfirmed = [] { return RpcError::unconfirmed(std::string(kUnconfirmedText)); };
    // The time left for one request of the wait: the client's time-out, or less near the end.
    const auto left = [&]() -> std::optional<Timeout> {
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        return std::min(m_timeout, std::chrono::ceil<Timeout>(deadline - now));
    };
    // A request cut short by the end of the wait ends the wait itself.
    const auto failed = [&](RpcError error) {
        return error.kind() == RpcError::Kind::Timeout && Clock::now() >= deadline ? unconfirmed()
                                                                                   : std::move(error);
    };
    const std::array<Signature, 1> wanted{signature};
    while (true) {
        auto budget = left();
        if (!budget) return fail(unconfirmed());
        auto statuses = statuses_within(wanted, *budget);
        if (statuses.is_error()) return fail(failed(statuses.release_error()));
        if (const auto& status = statuses->front()) {
            if (status->err) return fail(RpcError::transaction(describe_transaction_error(*status->err)));
            if (status->satisfies(m_commitment)) return signature;
        } else {
            budget = left();
            if (!budget) return fail(unconfirmed());
            auto valid =
                blockhash_valid_within(transaction.message.recent_blockhash, Commitment::Processed, *budget);
            if (valid.is_error()) return fail(failed(valid.release_error()));
            if (!*valid) return fail(unconfirmed());
        }
        const auto now = Clock::now();
        if (now >= deadline) return fail(unconfirmed());
        std::this_thread::sleep_for(std::min<Clock::duration>(options.poll_interval, deadline - now));
    }
}

}  // namespace dravik::solana
