// The real plug-in executable against the fake host, the fake Discord client and the fake web API.
#include "FakeDiscord.h"
#include "FakeHost.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Drives the plug-in executable through sign-in, token refresh, reconnection and refusal, with
// fakes standing for the host, the Discord client and the web API. A test sets how the fakes
// answer, starts the plug-in with chosen global settings, waits for state lines in the host's log,
// then compares the commands, tokens and settings the fakes recorded. What a run logged is
// collected when the plug-in is stopped, and the teardown searches it for credentials. The order
// of this list matters: it is compared as it stands with the scopes in the AUTHORIZE command.
const std::vector<std::string> kScopes = {"identify", "rpc.voice.read", "rpc.voice.write",
                                          "rpc", "rpc.notifications.read", "messages.read"};

FakeOAuth::Options oauthOptions() {
    FakeOAuth::Options options;
    // Credentials with "&", "=", "+" and "/": the form bodies must stay intact all the way.
    options.awkwardTokens = true;
    return options;
}

FakeDiscord::Options discordOptions() {
    FakeDiscord::Options options;
    // The same id as the user SetUp adds, so a token of user 42 signs in unless a test changes who
    // is logged in.
    options.loggedInUser = "42";
    return options;
}

// One plug-in run at a time: startPlugin fills `host`, stopPlugin empties it and appends to
// `runs`. A test that restarts the plug-in has to stop it first, because replacing `host` directly
// would lose that run's log before the teardown could search it.
class RpcConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        oauth.addUser("42", "alice", 2);
        ASSERT_EQ(discord.start(), FakeDiscord::kFirstPort) << "is something else listening on 6463?";
    }

    void TearDown() override {
        // `host` is null when the test body has already stopped the plug-in. Otherwise the last
        // run has to be stopped here, before the loop, since only stopPlugin adds its output to
        // `runs`.
        if (host) stopPlugin();
        // Nothing the plug-in logged, to the host or in its diagnostics, holds a credential.
        for (const auto& run : runs) {
            for (const auto& credential : credentials()) {
                EXPECT_EQ(run.find(credential), std::string::npos) << credential << " was logged:\n" << run;
            }
        }
    }

    // Read at the end of a test, so it covers codes and tokens issued along the way, including
    // refresh tokens that have since been replaced, as well as the client secret.
    std::vector<std::string> credentials() const {
        const auto issued = oauth.issued();
        std::vector<std::string> all = issued.codes;
        all.insert(all.end(), issued.accessTokens.begin(), issued.accessTokens.end());
        all.insert(all.end(), issued.refreshTokens.begin(), issued.refreshTokens.end());
        all.push_back(oauth.options().clientSecret);
        return all;
    }

    void startPlugin(const json& globalSettings) {
        host = std::make_unique<FakeHost>();
        FakeHost::Launch launch;
        launch.pluginDirectory = testPaths::pluginDir();
        launch.executable = testPaths::pluginExe();
        launch.environment = {{"KEYLOOM_DISCORD_API_BASE", web.apiBase()},
                              {"KEYLOOM_DISCORD_CDN_BASE", web.cdnBase()},
                              {"KEYLOOM_DISCORD_CLIENT_ID", oauth.options().clientId},
                              {"KEYLOOM_DISCORD_CLIENT_SECRET", oauth.options().clientSecret},
                              {"KEYLOOM_LOG_DIAGNOSTICS", "1"}};
        host->launch(launch);
        ASSERT_TRUE(host->waitForConnection(10s));
        // The settings are sent only once the plug-in has asked for them, as an answer to its
        // request.
        const auto asked = host->waitFor(json{{"event", "getGlobalSettings"}}, 5s);
        ASSERT_TRUE(asked) << asked.report;
        host->send({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", globalSettings}}}});
    }

    // Ends the plug-in the way the host does and keeps what it logged.
    void stopPlugin() {
        host->closeConnection();
        // The exit status is optional: a plug-in still running after ten seconds gives no value,
        // which compares unequal to 0 and fails just as a non-zero status does. The output is read
        // after the exit, when nothing more can be added to it.
        EXPECT_EQ(host->plugin().waitForExit(10s), 0) << host->plugin().standardError();
        std::string run = host->plugin().standardOutput() + host->plugin().standardError();
        // The settings the host stores hold the refresh tokens by design; its log must not.
        for (const auto& command : host->commands())
            if (command.json.value("event", "") == "logMessage") run += command.text + "\n";
        runs.push_back(run);
        // Comes last because the log lines above are read from `host`; the null pointer also tells
        // TearDown that this run is already collected.
        host.reset();
    }

    // Waits for a whole log line, so the name has to match exactly. The search starts at command
    // `from`, that index included: to await the same state a second time, pass the earlier index +
    // 1, or the old line matches again.
    FakeHost::Wait state(const std::string& name, std::size_t from = 0, std::chrono::milliseconds deadline = 15s) {
        return host->waitFor(
            json{{"event", "logMessage"}, {"payload", {{"message", "Discord: Info - " + name + "\n"}}}}, deadline,
            from);
    }

    // Returns the text of each logMessage in order, not just state lines, so an exact comparison
    // with this list also fails on an unexpected extra message.
    std::vector<std::string> states() const {
        std::vector<std::string> names;
        for (const auto& command : host->commands())
            if (command.json.value("event", "") == "logMessage")
                names.push_back(command.json["payload"]["message"].get<std::string>());
        return names;
    }

    // The authorisation commands of one session; what the connected plug-in asks afterwards is
    // the Discord manager's business.
    std::vector<std::string> commandsOf(int session) const {
        std::vector<std::string> names;
        for (const auto& frame : discord.frames()) {
            const std::string cmd = frame.json.value("cmd", "");
            if (frame.session == session && (cmd == "AUTHORIZE" || cmd == "AUTHENTICATE")) names.push_back(cmd);
        }
        return names;
    }

    FakeWebApi web;
    // Built from `web`, as `discord` is from `oauth`, so the declaration order has to stay.
    // Destruction runs the other way: `host` goes before the fakes its plug-in talks to.
    FakeOAuth oauth{web, oauthOptions()};
    FakeDiscord discord{oauth, discordOptions()};
    // Lives for the whole test, so discord.stop() takes away the listening port but not this
    // process.
    FakeDiscordProcess discordProcess;
    std::unique_ptr<FakeHost> host;
    std::vector<std::string> runs;
};

TEST_F(RpcConnectionTest, FreshInstallAsksOnceThenRestartsSilently) {
    startPlugin(json::object());
    const auto notGranted = state("AUTHORIZATION NOT GRANTED");
    ASSERT_TRUE(notGranted) << notGranted.report;
    // The complete log up to this point: without a stored token the plug-in connects and shakes
    // hands, then stops and waits for the user to grant access.
    EXPECT_EQ(states(), (std::vector<std::string>{
                            "Discord: Info - INIT\n", "Discord: Info - NO CONNECTION\n", "Discord: Info - CONNECT\n",
                            "Discord: Info - OPENING SOCKET\n", "Discord: Info - HANDSHAKE\n",
                            "Discord: Info - AUTHORIZATION NOT GRANTED\n"}));

    host->send({{"event", "sendToPlugin"},
                {"action", "com.tavrin.discord.mute"},
                {"context", "K1"},
                {"payload", {{"grantAccess", true}}}});
    const auto authorize = discord.waitFor(json{{"cmd", "AUTHORIZE"}}, 5s);
    ASSERT_TRUE(authorize) << authorize.report;
    EXPECT_EQ(authorize.frame.json["args"], json({{"client_id", oauth.options().clientId}, {"scopes", kScopes}}));
    const auto operational = state("OPERATIONAL", notGranted.index);
    ASSERT_TRUE(operational) << operational.report;
    // Session 1 is the first connection: access is asked for and used on the same connection,
    // without reconnecting.
    EXPECT_EQ(commandsOf(1), (std::vector<std::string>{"AUTHORIZE", "AUTHENTICATE"}));

    const auto firstTokens = oauth.liveRefreshTokens();
    ASSERT_EQ(firstTokens.size(), 1u);
    const auto saved = host->waitFor(json{{"event", "setGlobalSettings"}, {"payload", {{"tokens", firstTokens}}}}, 5s);
    ASSERT_TRUE(saved) << saved.report;
    stopPlugin();

    // The host hands the saved settings back at the next start.
    startPlugin({{"tokens", firstTokens}});
    const auto again = state("OPERATIONAL");
    ASSERT_TRUE(again) << again.report;
    const int second = discord.sessions().back().id;
    EXPECT_EQ(commandsOf(second), (std::vector<std::string>{"AUTHENTICATE"}));
    const auto rotated = oauth.liveRefreshTokens();
    ASSERT_EQ(rotated.size(), 1u);
    // Refreshing replaces the token: one is still live, but a different one. The new one therefore
    // has to reach the host's settings, or the next start would present a dead token.
    EXPECT_NE(rotated, firstTokens);
    const auto resaved = host->waitFor(json{{"event", "setGlobalSettings"}, {"payload", {{"tokens", rotated}}}}, 5s);
    ASSERT_TRUE(resaved) << resaved.report;
    EXPECT_EQ(states().back(), "Discord: Info - OPERATIONAL\n");

    for (const auto& request : web.requests()) {
        if (request.path != "/api/oauth2/token") continue;
        // A token value containing this text shows up in the body only if it was sent raw; form
        // encoding turns its "&" into "%26" and its "=" into "%3D".
        EXPECT_EQ(request.body.find("&grant_type=x"), std::string::npos) << "a value was sent unencoded";
    }
}

TEST_F(RpcConnectionTest, FindsDiscordOnAnyPortAndRecoversAfterACrash) {
    // SetUp has already started the fake on the first port, so it is stopped and moved. Nothing
    // tells the plug-in about 6466; it has to find the port itself.
    discord.stop();
    ASSERT_EQ(discord.start(6466), 6466);
    startPlugin({{"tokens", {oauth.issueRefreshToken("42", kScopes)}}});
    const auto operational = state("OPERATIONAL");
    ASSERT_TRUE(operational) << operational.report;
    const auto session = discord.sessions().at(0);
    EXPECT_EQ(session.resource, "/?v=1&client_id=" + oauth.options().clientId + "&encoding=json");
    EXPECT_EQ(session.origin, "http://127.0.0.1");

    discord.stop();
    // NO CONNECTION is also logged during start-up, so the search begins at the OPERATIONAL line;
    // from 0 it would match the old entry at once.
    const auto lost = state("NO CONNECTION", operational.index);
    ASSERT_TRUE(lost) << lost.report;
    // Back on 6463 rather than 6466: reconnecting to the last known port would not be enough.
    ASSERT_EQ(discord.start(), 6463);
    const auto back = state("OPERATIONAL", lost.index, 20s);
    ASSERT_TRUE(back) << back.report;
    EXPECT_EQ(commandsOf(discord.sessions().back().id), (std::vector<std::string>{"AUTHENTICATE"}));
}

TEST_F(RpcConnectionTest, RefusedAccessStaysNotGranted) {
    discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Cancel);
    startPlugin(json::object());
    const auto notGranted = state("AUTHORIZATION NOT GRANTED");
    ASSERT_TRUE(notGranted) << notGranted.report;
    host->send({{"event", "sendToPlugin"}, {"context", "K1"}, {"payload", {{"grantAccess", true}}}});
    // The state has the same name as before the request, hence index + 1: only a fresh line shows
    // that the refusal was handled.
    const auto refused = state("AUTHORIZATION NOT GRANTED", notGranted.index + 1);
    ASSERT_TRUE(refused) << refused.report;
    EXPECT_TRUE(oauth.liveRefreshTokens().empty());
    EXPECT_EQ(host->commandCount(), host->commands().size());
    // A refusal must leave the stored settings untouched, so not even an empty token list may be
    // written.
    for (const auto& command : host->commands()) EXPECT_NE(command.json.value("event", ""), "setGlobalSettings");
}

// The web API in trouble while the plug-in starts (the network not up yet, Discord's servers failing):
// the stored token is kept, never replaced by an empty list, and the user signs in without being
// asked once the trouble passes.
TEST_F(RpcConnectionTest, AStartUpDuringAWebApiFaultKeepsTheStoredToken) {
    using E = FakeOAuth::Endpoint;
    // Each row spoils one answer. In the second the refresh has already succeeded, so the stored
    // token is dead and the plug-in must hold on to its replacement while the owner check fails.
    const struct {
        const char* what;
        E endpoint;
        FakeWebApi::Response answer;
    } table[] = {
        {"token endpoint 500 with an error page", E::Token, {500, "<html>Internal Server Error</html>", "text/html"}},
        {"owner check 503 after the refresh rotated the token", E::Me, {503, R"({"message":"upstream"})"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const std::string stored = oauth.issueRefreshToken("42", kScopes);
        oauth.answerNext(row.endpoint, row.answer);
        // The newest session id so far, or 0 if there is none. The check below uses it to make
        // sure the session examined belongs to this row's run.
        const int sessionsBefore = discord.sessions().empty() ? 0 : discord.sessions().back().id;
        startPlugin({{"tokens", {stored}}});
        const auto operational = state("OPERATIONAL");
        ASSERT_TRUE(operational) << operational.report;
        const int session = discord.sessions().back().id;
        ASSERT_GT(session, sessionsBefore);
        EXPECT_EQ(commandsOf(session), (std::vector<std::string>{"AUTHENTICATE"})) << "the user was asked again";

        const auto live = oauth.liveRefreshTokens();
        ASSERT_EQ(live.size(), 1u);
        const auto saved = host->waitFor(json{{"event", "setGlobalSettings"}, {"payload", {{"tokens", live}}}}, 5s);
        ASSERT_TRUE(saved) << saved.report;
        // Looks at each save, not just the last: a list emptied for a moment would lose the token
        // if the plug-in ended right then.
        for (const auto& command : host->commands()) {
            if (command.json.value("event", "") != "setGlobalSettings") continue;
            const json& tokens = command.json["payload"]["tokens"];
            EXPECT_EQ(tokens.size(), 1u) << "a stored list dropped the token: " << command.text;
        }
        stopPlugin();
        // Clears this row's token, or the next row would find two live tokens where it expects
        // one.
        for (const auto& token : live) oauth.revokeRefreshToken(token);
    }
}

TEST_F(RpcConnectionTest, StoredUsersAreTriedInTurnBeforeAskingTheUser) {
    oauth.addUser("77", "bob");
    discord.setLoggedInUser("77");
    startPlugin({{"tokens", {oauth.issueRefreshToken("42", kScopes), oauth.issueRefreshToken("77", kScopes)}}});
    const auto operational = state("OPERATIONAL");
    ASSERT_TRUE(operational) << operational.report;
    std::vector<std::string> users;
    for (const auto& frame : discord.frames()) {
        if (frame.json.value("cmd", "") != "AUTHENTICATE") continue;
        // Maps the access token in the command back to its user, which shows the order in which
        // the stored accounts were tried.
        const auto grant = oauth.accessGrant(frame.json["args"].value("access_token", ""));
        users.push_back(grant ? grant->userId : "?");
    }
    EXPECT_EQ(users, (std::vector<std::string>{"42", "77"})) << "alice's token is refused (4009), bob's taken";
    stopPlugin();

    // Nobody stored is logged in: two rounds with a pause between them, then the user is asked.
    discord.setLoggedInUser("99");
    // The first run has ended, so frames from this index on belong to the second one.
    const std::size_t before = discord.frames().size();
    startPlugin({{"tokens", oauth.liveRefreshTokens()}});
    const auto notGranted = state("AUTHORIZATION NOT GRANTED");
    ASSERT_TRUE(notGranted) << notGranted.report;
    std::vector<FakeDiscord::Clock::time_point> tries;
    for (std::size_t i = before; i < discord.frames().size(); ++i)
        if (discord.frames()[i].json.value("cmd", "") == "AUTHENTICATE") tries.push_back(discord.frames()[i].at);
    // Two stored users in two rounds make four tries: 0 and 1 are the first round, 2 and 3 the
    // second, so the pause lies between 1 and 2.
    ASSERT_EQ(tries.size(), 4u);
    EXPECT_GE(tries[2] - tries[1], 1s) << "the second round follows a one-second pause";
}

TEST_F(RpcConnectionTest, AGrantWithoutEveryScopeIsAskedForAgain) {
    auto fewer = kScopes;
    // Drops the last scope, "messages.read": the user approves, but the grant falls one short of
    // what was asked for.
    fewer.pop_back();
    discord.setGrantedScopes(fewer);
    startPlugin(json::object());
    const auto notGranted = state("AUTHORIZATION NOT GRANTED");
    ASSERT_TRUE(notGranted) << notGranted.report;
    host->send({{"event", "sendToPlugin"}, {"context", "K1"}, {"payload", {{"grantAccess", true}}}});
    const auto again = state("AUTHORIZATION NOT GRANTED", notGranted.index + 1);
    ASSERT_TRUE(again) << again.report;
    ASSERT_TRUE(discord.waitForSessions(2, 5s)) << "the plug-in closes and connects again";
    EXPECT_FALSE(discord.sessions()[0].open);

    discord.setGrantedScopes(std::nullopt);
    host->send({{"event", "sendToPlugin"}, {"context", "K1"}, {"payload", {{"grantAccess", true}}}});
    const auto operational = state("OPERATIONAL", again.index);
    ASSERT_TRUE(operational) << operational.report;
}

} // namespace
