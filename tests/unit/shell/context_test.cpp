/*
 * Checks the embedded application context value by value, the parsers for versions and URLs, and
 * the helpers that build a context on a separate thread. The thread tests pass in builders that
 * return a context, return an error or throw, and look at how each outcome reaches the caller.
 * build_context_on_thread hands a failure back as a result, while build_context_or_exit ends the
 * process and so has to run inside death tests.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/app_context.h"
#include "shell/context_thread.h"

namespace dravik::shell {
namespace {

// Pins the embedded configuration as literals, so an intended change to it has to be repeated
// here.
TEST(AppContext, HoldsTheProductWindowPolicyAndIcons) {
    auto built = run::inner(AssetStore::embedded());
    ASSERT_TRUE(built.is_ok()) << built.error();
    const AppContext& context = built.value();
    EXPECT_EQ(context.config.product_name, "Quorvel Dravik");
    EXPECT_EQ(context.config.version, "0.1.0");
    EXPECT_FALSE(context.config.identifier.empty());
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig* main = context.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Quorvel Dravik");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(main->min_width, 800);
    EXPECT_EQ(main->min_height, 600);
    EXPECT_TRUE(main->center);
    EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
    EXPECT_EQ(context.config.csp, std::string(kContentSecurityPolicy));
    EXPECT_EQ(context.config.build.dev_url.port, 3000);
    EXPECT_EQ(context.config.build.frontend_dist, "../out");
    EXPECT_EQ(context.config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(context.package_info.version, (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(context.package_info.authors, "you");
    EXPECT_EQ(context.package_info.crate_name, "quorvel-dravik");
    EXPECT_EQ(context.package_info.description.size(), 11u);
    EXPECT_EQ(context.default_window_icon.width, 32);
    EXPECT_EQ(context.default_window_icon.height, 32);
    // 32 by 32 pixels at four bytes each make 4096.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
    EXPECT_EQ(context.authority.table().allowed.size(), 105u);
    EXPECT_TRUE(context.assets.contains("/index.html"));
}

// The pre-release and build parts are kept without their hyphen and plus sign, which to_string
// puts back. Among the refused texts are a leading zero, a hyphen with nothing after it and an
// empty identifier between two dots.
TEST(SemVer, ParsesOnlyWellFormedVersions) {
    EXPECT_EQ(SemVer::parse("0.1.0").value(), (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(SemVer::parse("1.22.333-rc.1+build.5").value(), (SemVer{1, 22, 333, "rc.1", "build.5"}));
    EXPECT_EQ(SemVer::parse("1.22.333-rc.1+build.5").value().to_string(), "1.22.333-rc.1+build.5");
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1..3", "-1.2.3", "1.2.3+a..b"})
        EXPECT_TRUE(SemVer::parse(bad).is_error()) << bad;
}

// A URL without a path gets a single slash. Scheme and host are both required, and a port must be
// a number of at most 65535, which rules out 99999 and x.
TEST(Url, SplitsSchemeHostPortAndPath) {
    auto url = Url::parse("http://localhost:3000/").value();
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "localhost");
    EXPECT_EQ(url.port, 3000);
    EXPECT_EQ(url.path, "/");
    EXPECT_EQ(Url::parse("https://a.b").value().path, "/");
    for (const char* bad :
         {"localhost:3000", "http://", "http://:80/", "http://h:99999/", "http://h:x/", "://h/"})
        EXPECT_TRUE(Url::parse(bad).is_error()) << bad;
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    pthread_t builder_thread{};
    auto built = build_context_on_thread([&]() -> Result<AppContext, std::string> {
        pthread_attr_t attr;
        // Runs inside the builder, so it reads the attributes of the thread that does the
        // building. The call fills attr with resources that pthread_attr_destroy must release.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        builder_thread = pthread_self();
        return run::inner(AssetStore::embedded());
    });
    ASSERT_TRUE(built.is_ok());
    EXPECT_GE(stack, kContextStackSize);
    EXPECT_FALSE(pthread_equal(builder_thread, pthread_self()));
}

// A returned error and a thrown exception arrive in the same form, with the text of fail or what()
// as the message. An exception that left the thread's function would terminate the whole process.
TEST(ContextThread, ReportsTheBuildersFailure) {
    auto failed =
        build_context_on_thread([]() -> Result<AppContext, std::string> { return fail(std::string("bad")); });
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().kind, ContextFailure::BuilderFailed);
    EXPECT_EQ(failed.error().message, "bad");
    auto threw = build_context_on_thread(
        []() -> Result<AppContext, std::string> { throw std::runtime_error("boom"); });
    ASSERT_TRUE(threw.is_error());
    EXPECT_EQ(threw.error().message, "boom");
}

TEST(ContextThreadDeathTest, AFailingBuilderEndsTheProcessWithStatus101) {
    // Runs the statement in a freshly started copy of the test program instead of a bare fork,
    // which is the style to use where threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_or_exit([]() -> Result<AppContext, std::string> { throw std::bad_alloc(); }),
                ::testing::ExitedWithCode(101),
                "^the generated context panicked during creation: std::bad_alloc\n$");
    // The line break in the message becomes a space, so the report stays on one line.
    EXPECT_EXIT(build_context_or_exit([]() -> Result<AppContext, std::string> {
                    return fail(std::string("invalid URL\nsecond line"));
                }),
                ::testing::ExitedWithCode(101),
                "^the generated context panicked during creation: invalid URL second line\n$");
}

}  // namespace
}  // namespace dravik::shell
