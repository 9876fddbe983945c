/*
 * Gives each test a loopback JSON-RPC endpoint, a temporary HOME whose environment points at it,
 * and an App built on top of both. The order in start() matters: the endpoint supplies the URL,
 * the environment takes it, and the App is built last, once everything is prepared. Tests then
 * steer the endpoint through control(), send commands through invoke(), and compare failures with
 * error_of() and error_json().
 */
#pragma once
// The registry commands as a page calls them: JSON through the dispatcher in a temporary HOME,
// with the loopback JSON-RPC endpoint standing in for the chain. The endpoint verifies every
// signature and refuses instructions whose required signers did not sign.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "peers/rpc_peer.h"
#include "registry/brq.h"
#include "signer/service.h"
#include "solana/keypair.h"
#include "support/app_harness.h"

namespace dravik::testing {

class ChainCommands : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        // The application goes first, while its HOME and the endpoint it may still be talking to
        // exist.
        m_app.reset();
        m_home.reset();
        m_peer.reset();
    }

    // reachable false points the application at an address where nobody listens.
    void start(const std::string& program_text = "", bool reachable = true) {
        std::string error;
        m_peer = test::RpcPeer::start(&error);
        ASSERT_TRUE(m_peer) << error;
        m_home = std::make_unique<TempHome>();
        std::string url = m_peer->url();
        if (!reachable) {
            // This second endpoint lives only to the end of the block, so the copied URL names a
            // port that was just given up. m_peer keeps running, so control() still works.
            auto gone = test::RpcPeer::start(&error);
            ASSERT_TRUE(gone) << error;
            url = gone->url();
        }
        m_home->env().set("SOLANA_RPC_URL", url);
        // A given text is passed on unparsed, so a test can configure an id that is malformed or
        // differs from m_program, the one registered with the endpoint below.
        m_home->env().set("BRQ_PROGRAM_ID", program_text.empty() ? m_program.to_base58() : program_text);
        m_home->env().set("BRQ_EXPLORER_URL", "https://explorer.test");
        m_home->env().set("DRAVIK_SITE_URL", "https://site.test");
        control({{"op", "add_program"}, {"program_id", m_program.to_base58()}});
        m_app = std::make_unique<App>();
    }

    void control(const nlohmann::json& op) {
        // A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
        ASSERT_EQ(m_peer->control(op), nlohmann::json({{"ok", true}})) << op.dump();
    }

    Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        return m_app->invoke(command, args);
    }

    void load_wallet(const solana::Keypair& keypair) {
        *m_app->state().loaded_wallet->write() = keypair.clone();
    }

    solana::Pubkey unlock_keystore() {
        // The value returned below forbids ASSERT here, so a failure is recorded and an
        // all-default key comes back.
        auto created = m_app->state().signer_service->create_keystore("correct horse",
                                                                      signer::SecurityProfile::Standard);
        EXPECT_TRUE(created.is_ok());
        auto key = m_app->state().signer_service->get_public_key();
        EXPECT_TRUE(key.is_ok());
        return key.is_ok() ? key.value() : solana::Pubkey{};
    }

    static nlohmann::json error_of(const Answer& answer) {
        EXPECT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok) << answer.text;
        return answer.ok ? nlohmann::json() : answer.value();
    }

    static nlohmann::json error_json(std::string_view code, const std::string& message) {
        static const std::map<std::string_view, std::pair<std::string, bool>> kinds = {
            {"E_BRQ", {"errors.brq.generic", false}},
            {"E_RPC", {"errors.rpc.generic", true}},
            {"E_SIGNER", {"errors.signer.noKeypair", false}},
            {"E_INTERNAL", {"errors.internal", false}}};
        const auto& [user, recoverable] = kinds.at(code);
        return {{"code", code}, {"message", message}, {"recoverable", recoverable}, {"userMessage", user}};
    }

    // Every transaction the endpoint received carries valid signatures of all its signers.
    void expect_all_verified() {
        // With no transactions received the loop passes, so a test that expects one must also
        // check that it arrived.
        for (const auto& transaction : m_peer->transactions())
            EXPECT_TRUE(transaction["verified"].get<bool>()) << transaction.dump();
    }

    solana::Pubkey m_program = solana::Keypair::generate().pubkey();
    std::unique_ptr<test::RpcPeer> m_peer;
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<App> m_app;
};

}  // namespace dravik::testing
