// Peak memory of reading one large JSON-RPC reply, per byte of reply: the JSON-RPC client
// (after) against a whole-document parse of the same body (before), both fetched over loopback;
// then eight hostile balance replies read at once, as the client read them before and now
// (peak, and what stays resident after); then 16 getProgramAccounts replies read at once, from
// 16 threads: as whole documents, with every account kept, and with each account handed over as
// the dashboard reads them (peak, and what stays resident once all are done).
// Each measurement runs in a child process of its own so that its peak is its own.
//
//   build/bench/rpc_reply_memory_bench [megabytes=60] [runs=3]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../tests/peers/http_peer.h"
#include "http/client.h"
#include "solana/keypair.h"
#include "solana/rpc_client.h"
#include "solana/rpc_reply.h"
#include "util/codec.h"

namespace {

using namespace dravik;

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Growth {
    double peak = -1;  // MiB above the start, at the highest
    double kept = -1;  // MiB above the start still resident once fn returned
};

// Runs fn in a child; yields how far the child's resident memory grew, at its peak and after.
Growth child_growth(const std::function<bool()>& fn) {
    std::fflush(stdout);  // the child must not print what the parent buffered
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const long before = peak_kib();
        const long resident_before = resident_kib();
        const bool ok = fn();
        const long grown[2] = {ok ? peak_kib() - before : -1, ok ? resident_kib() - resident_before : -1};
        if (write(pipe_fds[1], grown, sizeof grown) != sizeof grown) _exit(2);
        _exit(0);
    }
    close(pipe_fds[1]);
    long grown[2] = {-1, -1};
    if (read(pipe_fds[0], grown, sizeof grown) != sizeof grown) grown[0] = grown[1] = -1;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (grown[0] < 0) return {};
    return {static_cast<double>(grown[0]) / 1024.0, static_cast<double>(grown[1]) / 1024.0};
}

// Runs fn in a child; yields the child's peak resident memory above its start, in MiB.
double child_peak_mib(const std::function<bool()>& fn) {
    std::fflush(stdout);  // the child must not print what the parent buffered
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const long before = peak_kib();
        const bool ok = fn();
        const long grown = ok ? peak_kib() - before : -1;
        if (write(pipe_fds[1], &grown, sizeof grown) != sizeof grown) _exit(2);
        _exit(0);
    }
    close(pipe_fds[1]);
    long grown = -1;
    if (read(pipe_fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return grown < 0 ? -1 : static_cast<double>(grown) / 1024.0;
}

// A getProgramAccounts reply of accounts of `data_size` bytes each, about `bytes` long.
std::string accounts_reply(std::size_t bytes, std::size_t data_size) {
    const std::string owner = solana::Keypair::generate().pubkey().to_base58();
    std::vector<std::uint8_t> data(data_size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const std::string data_text = base64_encode(data);
    const std::string space = std::to_string(data_size);
    // A few addresses over and over: making one per account would take longer than the reading.
    std::vector<std::string> keys;
    for (int i = 0; i < 64; ++i) keys.push_back(solana::Keypair::generate().pubkey().to_base58());
    std::string out = R"({"jsonrpc":"2.0","id":1,"result":[)";
    out.reserve(bytes + 1024);
    for (std::size_t n = 0; out.size() < bytes; ++n) {
        if (n != 0) out += ',';
        out += R"({"pubkey":")" + keys[n % keys.size()] + R"(","account":{"lamports":2039280,"owner":")" +
               owner + R"(","data":[")" + data_text +
               R"(","base64"],"executable":false,"rentEpoch":18446744073709551615,"space":)" + space + "}}";
    }
    return out + "]}";
}

// A reply whose result is a list of empty objects: the cheapest text per document node.
std::string tiny_values_reply(std::size_t bytes) {
    std::string out = R"({"jsonrpc":"2.0","id":1,"result":{"context":{"slot":1},"value":[)";
    out.reserve(bytes + 64);
    while (out.size() < bytes) out += "{},";
    out += "{}]}}";
    return out;
}

bool read_accounts(solana::RpcClient& client) {
    auto accounts = client.get_program_accounts(solana::Keypair::generate().pubkey(), {});
    if (accounts.is_error()) std::fprintf(stderr, "%s\n", accounts.error().message().c_str());
    return accounts.is_ok();
}

// A registry agent account (owner, name, description, protocols, capabilities, pricing) as the
// dashboard's scan finds them: a few hundred bytes.
constexpr std::size_t kAgentAccountBytes = 700;
constexpr std::size_t kTokenAccountBytes = 165;
constexpr int kConcurrentReplies = 16;
constexpr int kBalanceReads = 8;

// The reply fetched over HTTP and parsed whole into one document.
bool whole_document(const std::string& url) {
    http::Client transport;
    http::Request request;
    request.url = url;
    request.body = R"({"jsonrpc":"2.0","id":1,"method":"getBalance","params":[]})";
    request.max_body = solana::kMaxReplySize;
    // Sixteen of these at once take long on a busy machine; what is measured is memory.
    request.timeout = std::chrono::minutes(2);
    auto reply = transport.send(request);
    if (reply.is_error()) {
        std::fprintf(stderr, "whole-document read: %s\n", reply.error().message.c_str());
        return false;
    }
    const auto document = nlohmann::json::parse(reply->body, nullptr, false);
    return !document.is_discarded();
}

void report(const char* name, std::size_t text_bytes, double before, double after) {
    const double text_mib = static_cast<double>(text_bytes) / (1 << 20);
    std::printf(
        "%-35s whole-document parse %8.1f MiB (%5.1fx the text)   client %8.1f MiB (%5.1fx)   ratio %.2f\n",
        name, before, before / text_mib, after, after / text_mib, after / before);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Positional numbers only: the README's loop passes Google Benchmark flags to every bench.
    std::vector<long> numbers;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') numbers.push_back(std::atol(argv[i]));
    const std::size_t megabytes = numbers.size() > 0 ? static_cast<std::size_t>(numbers[0]) : 60;
    const int runs = numbers.size() > 1 ? static_cast<int>(numbers[1]) : 3;
    struct Shape {
        const char* name;
        std::string body;
        std::function<bool(solana::RpcClient&)> read;
    };
    const Shape shapes[] = {
        {"getProgramAccounts, small accounts", accounts_reply(megabytes << 20, kTokenAccountBytes),
         read_accounts},
        {"getProgramAccounts, agent accounts", accounts_reply(megabytes << 20, kAgentAccountBytes),
         read_accounts},
        {"getBalance, a list of {} as value", tiny_values_reply(megabytes << 20),
         [](solana::RpcClient& client) {
             // Refused (the value is no balance); what counts is what reading it cost.
             return client.get_balance(solana::Keypair::generate().pubkey()).is_error();
         }},
    };
    std::printf("reply of %zu MiB, %d runs each, peak resident memory above the process's start\n", megabytes,
                runs);
    for (const auto& shape : shapes) {
        const std::string& body = shape.body;
        test::HttpPeer peer([&](const test::HttpPeer::Received&, test::HttpPeer::Connection& out) {
            out.write(test::HttpPeer::reply(200, body));
        });
        std::vector<double> whole, client;
        for (int run = 0; run < runs; ++run) {
            whole.push_back(child_peak_mib([&] { return whole_document(peer.url()); }));
            client.push_back(child_peak_mib([&] {
                solana::RpcClient rpc(peer.url());
                return shape.read(rpc);
            }));
        }
        report(shape.name, body.size(), median(whole), median(client));
    }

    // The dashboard's scan from 16 task threads at once, each from a peer of its own so that the
    // replies arrive together.
    const std::string& body = shapes[1].body;
    std::vector<std::unique_ptr<test::HttpPeer>> peers;
    for (int i = 0; i < kConcurrentReplies; ++i)
        peers.push_back(std::make_unique<test::HttpPeer>(
            [&](const test::HttpPeer::Received&, test::HttpPeer::Connection& out) {
                out.write(test::HttpPeer::reply(200, body));
            }));
    // Runs read against every peer at once, each in a thread of its own; true when all succeed.
    const auto at_once = [&](const std::function<bool(const std::string& url)>& read) {
        std::vector<std::thread> threads;
        std::vector<char> done(peers.size(), 0);
        for (std::size_t i = 0; i < peers.size(); ++i)
            threads.emplace_back([&, i] { done[i] = read(peers[i]->url()); });
        for (auto& thread : threads) thread.join();
        return std::all_of(done.begin(), done.end(), [](char ok) { return ok != 0; });
    };
    // Eight balance reads of the hostile reply at once: the way the client read them before
    // (any reply up to the general cap, its document built within its own budget, nothing given
    // back), against the client now.
    {
        const std::string& hostile = shapes[2].body;
        test::HttpPeer peer([&](const test::HttpPeer::Received&, test::HttpPeer::Connection& out) {
            out.write(test::HttpPeer::reply(200, hostile));
        });
        const auto eight = [&](const std::function<void()>& read) {
            std::vector<std::thread> threads;
            for (int i = 0; i < kBalanceReads; ++i) threads.emplace_back(read);
            for (auto& thread : threads) thread.join();
            return true;
        };
        const auto uncapped_read = [&] {
            http::Client transport;
            http::Request request;
            request.url = peer.url();
            request.body = R"({"jsonrpc":"2.0","id":1,"method":"getBalance","params":[]})";
            request.max_body = solana::kMaxReplySize;
            auto reply = transport.send(request);
            if (reply.is_ok() &&
                solana::read_reply(reply->body).outcome == solana::ReplyDocument::Outcome::Ok)
                std::fprintf(stderr, "the hostile reply read as a document\n");
        };
        std::vector<double> before_peak, before_kept, after_peak, after_kept;
        for (int run = 0; run < runs; ++run) {
            const Growth before = child_growth([&] { return eight(uncapped_read); });
            const Growth after = child_growth([&] {
                return eight([&] {
                    solana::RpcClient rpc(peer.url());
                    // Refused (the value is no balance); what counts is what reading it cost.
                    if (rpc.get_balance(solana::Keypair::generate().pubkey()).is_ok())
                        std::fprintf(stderr, "the hostile reply was read as a balance\n");
                });
            });
            before_peak.push_back(before.peak);
            before_kept.push_back(before.kept);
            after_peak.push_back(after.peak);
            after_kept.push_back(after.kept);
        }
        std::printf(
            "%d getBalance reads at once, %zu MiB reply   before: peak %8.1f MiB, kept %8.1f MiB   "
            "client: peak %8.1f MiB, kept %8.1f MiB\n",
            kBalanceReads, hostile.size() >> 20, median(before_peak), median(before_kept), median(after_peak),
            median(after_kept));
    }

    // 16 reads at once, run in a child: its peak and what stays once all are done, with how many
    // the shared budget let through (printed by the child).
    const auto sixteen = [&](const char* name, const std::function<bool(solana::RpcClient&)>& read) {
        return child_growth([&] {
            std::atomic<int> done{0};
            at_once([&](const std::string& url) {
                solana::RpcClient rpc(url);
                if (read(rpc)) ++done;
                return true;
            });
            std::printf("16 agent-account replies at once, %s: %d read, %d refused by the shared budget\n",
                        name, done.load(), kConcurrentReplies - done.load());
            std::fflush(stdout);
            return true;
        });
    };
    std::vector<double> whole_peak, whole_kept, kept_peak, kept_kept, scan_peak, scan_kept;
    for (int run = 0; run < runs; ++run) {
        const Growth whole = child_growth([&] { return at_once(whole_document); });
        // The shared budget holds a few such replies at once; the reads beyond it are refused,
        // which is what keeps the peak bounded.
        const Growth kept = sixteen("every account kept", read_accounts);
        // The dashboard's way: each account handed over as it is read, only its address kept.
        const Growth scanned = sixteen("each account handed over", [](solana::RpcClient& rpc) {
            std::vector<solana::Pubkey> addresses;
            return rpc
                .for_each_program_account(
                    solana::Keypair::generate().pubkey(), {},
                    [&](solana::KeyedAccount&& keyed) { addresses.push_back(keyed.pubkey); })
                .is_ok();
        });
        whole_peak.push_back(whole.peak);
        whole_kept.push_back(whole.kept);
        kept_peak.push_back(kept.peak);
        kept_kept.push_back(kept.kept);
        scan_peak.push_back(scanned.peak);
        scan_kept.push_back(scanned.kept);
    }
    const std::size_t all_text = body.size() * kConcurrentReplies;
    report("16 replies at once, accounts kept", all_text, median(whole_peak), median(kept_peak));
    report("16 replies at once, handed over", all_text, median(whole_peak), median(scan_peak));
    std::printf("%-35s whole-document parse %8.1f MiB   accounts kept %8.1f MiB   handed over %8.1f MiB\n",
                "16 replies at once, resident after", median(whole_kept), median(kept_kept),
                median(scan_kept));
    return 0;
}
