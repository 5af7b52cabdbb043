// Nothing the user touches waits for the network: while the token endpoint or the token-owner
// check holds its answer back, keys still appear and are drawn, presses are answered and the
// property inspector is served; and the plug-in ends at once when the host goes, with a request
// still under way. The endpoints answer only when the test lets them, so the checks below happen
// for certain while the request is outstanding.
#include "support/PluginSession.h"
#include "support/TcpSockets.h"

#include <gtest/gtest.h>

#include <set>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kMute = "com.tavrin.discord.mute";
const char* const kTokenPath = "/api/oauth2/token";
const char* const kOwnerPath = "/api/oauth2/@me";

// The host keeps serving a key while `held` answers nothing: it appears and is drawn, a press is
// answered with the alert (not operational yet), its property inspector gets its data.
void keysStayResponsive(PluginSession& session, const std::string& context) {
    const std::size_t from = session.host->commandCount();
    session.appear(kMute, context);
    const auto drawn = session.stateOf(context, 0, from);
    EXPECT_TRUE(drawn) << "a key that appeared was not drawn: " << drawn.report;
    session.press(kMute, context);
    const auto alert = session.alertOn(context, from);
    EXPECT_TRUE(alert) << "a press got no answer: " << alert.report;
    session.host->send({{"event", "propertyInspectorDidAppear"}, {"action", kMute}, {"context", context},
                        {"device", "DEV1"}});
    const auto inspector =
        session.host->waitFor({{"event", "sendToPropertyInspector"}, {"context", context}}, 5s, from);
    EXPECT_TRUE(inspector) << "the property inspector got nothing: " << inspector.report;
}

TEST(Responsiveness, KeysGoOnWhileStoredTokensAreRefreshed) {
    // The refresh itself, then the check of whom the refreshed token belongs to.
    for (const char* held : {kTokenPath, kOwnerPath}) {
        SCOPED_TRACE(held);
        PluginSession session;
        session.web.hold({held});
        ASSERT_TRUE(session.launch());
        session.deliverStoredToken();
        ASSERT_TRUE(session.web.waitForRequests(held == kTokenPath ? "POST" : "GET", held, 1, 10s))
            << "the stored token was never refreshed";

        keysStayResponsive(session, "m1");
        EXPECT_EQ(session.web.countRequests("GET", "/api/users/@me"), 0u) << "authenticated before the store answered";

        session.web.release();
        const auto operational = session.logged("OPERATIONAL");
        EXPECT_TRUE(operational) << operational.report;
    }
}

TEST(Responsiveness, KeysGoOnWhileAnAuthorisationCodeIsExchanged) {
    PluginSession session;
    ASSERT_TRUE(session.launch());
    session.host->send({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", json::object()}}}});
    ASSERT_TRUE(session.logged("AUTHORIZATION NOT GRANTED"));
    session.appear(kMute, "m1");

    // The user asks for access from a key and approves in Discord; the code exchange hangs.
    session.web.hold({kTokenPath});
    session.key("keyDown", kMute, "m1");
    session.key("keyUp", kMute, "m1");
    ASSERT_TRUE(session.sent({{"cmd", "AUTHORIZE"}}));
    ASSERT_TRUE(session.web.waitForRequests("POST", kTokenPath, 1, 10s)) << "the code was never exchanged";

    keysStayResponsive(session, "m2");

    session.web.release();
    const auto operational = session.logged("OPERATIONAL");
    EXPECT_TRUE(operational) << operational.report;
}

TEST(Responsiveness, TheProcessEndsWithoutWaitingForARequest) {
    PluginSession session;
    session.web.hold({kTokenPath});
    ASSERT_TRUE(session.launch());
    session.deliverStoredToken();
    ASSERT_TRUE(session.web.waitForRequests("POST", kTokenPath, 1, 10s));

    // The refresh stays unanswered (for up to a minute); the host goes away meanwhile.
    session.host->closeConnection();
    const auto status = session.host->plugin().waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "the plug-in waited for the token endpoint";
    EXPECT_EQ(*status, 0) << session.host->plugin().standardError();
    session.web.release();
    session.host.reset();
}

} // namespace

// Both links, at both ends, send each frame as it is written: with Nagle's algorithm a frame
// written right after another waited for the peer's acknowledgement of the first, which a peer with
// nothing to send delays by some 40 ms, so every pass that sent several faces (and every command
// after a long answer from Discord) came 40 ms late.
TEST(Responsiveness, BothLinksSendEveryFrameAtOnce) {
    PluginSession session;
    ASSERT_TRUE(session.start());
    const int hostPort = session.host->port();
    const int discordPort = session.discord.port();

    std::string error;
    const auto plugin = connectedTcpSockets(session.host->plugin().pid(), error);
    ASSERT_TRUE(error.empty()) << "the plug-in's sockets cannot be read: " << error;
    std::set<int> pluginPorts;
    for (const TcpSocket& socket : plugin) {
        if (socket.peerPort != hostPort && socket.peerPort != discordPort) continue;  // web requests
        pluginPorts.insert(socket.localPort);
        EXPECT_TRUE(socket.noDelay) << "the plug-in's link to port " << socket.peerPort;
    }
    EXPECT_EQ(pluginPorts.size(), 2u) << "one link to the host and one to Discord";

    const auto peers = connectedTcpSockets(getpid(), error);
    ASSERT_TRUE(error.empty()) << error;
    std::size_t ends = 0;
    for (const TcpSocket& socket : peers) {
        if (!pluginPorts.count(socket.peerPort)) continue;
        ++ends;
        EXPECT_TRUE(socket.noDelay) << "the fake peer on port " << socket.localPort;
    }
    EXPECT_EQ(ends, 2u);
}
