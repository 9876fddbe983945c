#pragma once
// The error of a JSON-RPC call, as a value with a text meant for the user.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace dravik::solana {

class RpcError {
public:
    enum class Kind {
        Transport,        // the request did not reach the endpoint or the reply did not come back
        Timeout,          // no complete reply within the client's time-out
        Http,             // a reply with an HTTP status other than 2xx and no JSON-RPC error
        JsonRpc,          // the endpoint answered with a JSON-RPC error object
        Malformed,        // the reply is not what the method promises
        TooLarge,         // the reply was refused for what reading it would hold
        AccountNotFound,  // no account at the address
        Transaction,      // the transaction was processed and failed
        Unconfirmed,      // the transaction was not confirmed before its blockhash expired
    };

    static RpcError transport(std::string message) { return {Kind::Transport, std::move(message)}; }
    static RpcError timeout(std::string message) { return {Kind::Timeout, std::move(message)}; }
    static RpcError http(long status, std::string message) {
        RpcError error{Kind::Http, std::move(message)};
        error.m_code = status;
        return error;
    }
    static RpcError json_rpc(std::int64_t code, std::string message) {
        RpcError error{Kind::JsonRpc, std::move(message)};
        error.m_code = code;
        return error;
    }
    static RpcError malformed(std::string message) { return {Kind::Malformed, std::move(message)}; }
    static RpcError too_large(std::string message) { return {Kind::TooLarge, std::move(message)}; }
    static RpcError account_not_found(std::string message) {
        return {Kind::AccountNotFound, std::move(message)};
    }
    static RpcError transaction(std::string message) { return {Kind::Transaction, std::move(message)}; }
    static RpcError unconfirmed(std::string message) { return {Kind::Unconfirmed, std::move(message)}; }

    Kind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }
    // The HTTP status or the JSON-RPC error code, where there is one.
    std::optional<std::int64_t> code() const { return m_code; }

private:
    RpcError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::Transport;
    std::string m_message;
    std::optional<std::int64_t> m_code;
};

// The text with which a transaction that never got confirmed fails.
inline constexpr std::string_view kUnconfirmedText =
    "unable to confirm transaction. This can happen in situations such as transaction expiration and "
    "insufficient fee-payer funds";

}  // namespace dravik::solana
