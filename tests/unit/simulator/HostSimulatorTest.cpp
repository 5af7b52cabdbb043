// The simulated host on loopback, against peers on real sockets: a test client in the plug-in's
// place (the launched "plug-in" is a shell script that only waits, and tells its id through its
// command line), the key-pad page's channel, settings pages and hostile pages of other origins.
#include "ChildProcess.h"
#include "HostSimulator.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One WebSocket to the host, as a program (no "Origin") or as a page of the given origin.
class Peer {
public:
    using Client = websocketpp::client<websocketpp::config::asio_client>;
    using Match = std::function<bool(const json&)>;

    // Handlers are installed before connecting and the network thread starts last, so no event can
    // arrive without a handler and run() already has the connection as work. From then on the
    // handlers run on that thread and reach the shared state through note().
    Peer(int port, const std::string& path, const std::string& origin = "") {
        client.clear_access_channels(websocketpp::log::alevel::all);
        client.clear_error_channels(websocketpp::log::elevel::all);
        client.init_asio();
        client.set_open_handler([this](websocketpp::connection_hdl) { note([this] { opened = true; }); });
        client.set_fail_handler([this](websocketpp::connection_hdl) { note([this] { ended = true; }); });
        client.set_close_handler([this](websocketpp::connection_hdl) { note([this] { ended = true; }); });
        client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            // Parsing with exceptions turned off keeps a message that is not JSON from throwing on
            // the network thread.
            json frame = json::parse(message->get_payload(), nullptr, false);
            note([this, &frame] { received.push_back(std::move(frame)); });
        });
        websocketpp::lib::error_code ec;
        const auto connection = client.get_connection("ws://127.0.0.1:" + std::to_string(port) + path, ec);
        if (!ec) {
            // The header has to be in place before connect() sends the handshake, where the host
            // reads it.
            if (!origin.empty()) connection->append_header("Origin", origin);
            // Stored before the thread starts, so the tasks posted later can read it without the
            // lock.
            handle = connection->get_handle();
            client.connect(connection);
        }
        thread = std::thread([this] { client.run(); });
    }

    // The close is posted to the network thread, then given up to two seconds to finish before the
    // client is stopped by force. The thread is joined last because its handlers use the members
    // that are about to be destroyed.
    ~Peer() {
        client.get_io_service().post([this] {
            websocketpp::lib::error_code ec;
            client.close(handle, websocketpp::close::status::normal, "", ec);
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 2s, [this] { return ended; });
        // A handler that is still running may need this mutex in note(), so joining with it held
        // could deadlock.
        lock.unlock();
        client.stop();
        thread.join();
    }

    // A refused handshake sets `ended`, so a refusal returns false at once instead of using up the
    // five seconds. A socket that opened and has already closed again counts as not open.
    bool waitOpen() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [this] { return opened || ended; }) && opened && !ended;
    }
    // A failed handshake also satisfies this, so a test that means "closed after opening" has to
    // check waitOpen() first.
    bool waitClosed() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [this] { return ended; });
    }
    // The text is made on the calling thread and copied into the task. Tasks posted by one thread
    // run in order, so messages leave in the order of the calls. An error is dropped here and
    // shows up only as an answer that never comes.
    void send(const json& message) {
        client.get_io_service().post([this, text = message.dump()] {
            websocketpp::lib::error_code ec;
            client.send(handle, text, websocketpp::frame::opcode::text, ec);
        });
    }
    // The first frame at or after `from` that matches, or null at the deadline (with `report`
    // listing what did arrive).
    json waitFor(const Match& match, std::size_t from = 0, std::string* report = nullptr,
                 std::chrono::milliseconds deadline = 5s) {
        // Held while `match` runs, so a matcher must not call count() or frames() on the same
        // peer: the mutex is not recursive.
        std::unique_lock<std::mutex> lock(mutex);
        // Kept across wake-ups, so each frame is tested once. `from` should be a value returned by
        // count() or zero, as the loop ends only when this equals the number received.
        std::size_t next = from;
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (; next < received.size(); ++next)
                if (match(received[next])) return received[next];
            // A timeout alone does not end the search: a frame that came in right at the deadline
            // leaves `next` short of the size and is examined first.
            if (changed.wait_until(lock, until) == std::cv_status::timeout && next == received.size()) break;
        }
        if (report)
            for (const auto& frame : received) *report += frame.dump().substr(0, 300) + "\n";
        return nullptr;
    }
    // With the default `from`, frames that arrived long ago count too. To wait for the effect of
    // an action, pass the count() taken before it. A missing event is a non-fatal failure and
    // returns null.
    json waitEvent(const std::string& event, std::size_t from = 0) {
        std::string report;
        json found = waitFor([&](const json& f) { return f.value("event", "") == event; }, from, &report);
        EXPECT_FALSE(found.is_null()) << "no \"" << event << "\"; received:\n" << report;
        return found;
    }
    // Taken before an action, this marks where its answers can begin.
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size();
    }
    std::vector<json> frames() {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }

private:
    // Changes the shared state under the lock and then wakes the waiters, so none can miss a
    // change between testing its condition and going to sleep.
    template <typename F>
    void note(F change) {
        std::lock_guard<std::mutex> guard(mutex);
        change();
        changed.notify_all();
    }

    Client client;
    websocketpp::connection_hdl handle;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    // Set by a refused handshake as well as by a close, and never cleared.
    bool ended = false;
    // Only appended to, so an index taken from count() stays valid.
    std::vector<json> received;
};

// The toggle has two states so that a release can move it from 0 to 1. Image paths have no
// extension: "images/off" is served as off.svg, the file that SetUp writes.
const char* const kManifest = R"({
  "Name": "Test", "Version": "1.0.0", "CodePath": "plugin.sh",
  "Actions": [
    {"UUID": "t.toggle", "Name": "Toggle", "Controllers": ["Keypad"], "SupportedInMultiActions": true,
     "States": [{"Image": "images/off"}, {"Image": "images/on"}], "PropertyInspectorPath": "inspectors/page.html"},
    {"UUID": "t.dial", "Name": "Dial", "Controllers": ["Encoder"], "Encoder": {"layout": "layouts/dial.json"},
     "States": [{"Image": "images/off"}]}
  ]})";

// Both keys run the same action with different settings, so an event sent for the wrong key can be
// recognised.
const char* const kPlan = R"({"k0,0": {"action": "t.toggle", "settings": {"server": "1"}},
                              "k1,0": {"action": "t.toggle", "settings": {"server": "2"}},
                              "d0": {"action": "t.dial"}})";

class HostSimulatorTest : public ::testing::Test {
protected:
    // Builds the plug-in folder, starts the host on its own thread, connects the key-pad page and
    // then learns the launch id. A failed ASSERT leaves early, but TearDown still runs, which is
    // why it checks what exists.
    void SetUp() override {
        const std::string plugin = place.path() + "/test.keyloomPlugin";
        fs::create_directories(plugin + "/images");
        fs::create_directories(plugin + "/inspectors");
        std::ofstream(plugin + "/manifest.json") << kManifest;
        std::ofstream(plugin + "/images/off.svg") << "<svg/>";
        std::ofstream(plugin + "/inspectors/page.html") << "<p>settings</p>";
        // The launched process notes its options and waits; the test's own client registers in its
        // place.
        std::ofstream(plugin + "/plugin.sh") << "#!/bin/sh\necho \"$@\" > arguments.new && mv arguments.new arguments.txt\nexec sleep 600\n";
        // The host launches the script as a program, so it needs the executable bit.
        chmod((plugin + "/plugin.sh").c_str(), 0755);
        std::ofstream(place.path() + "/plan.json") << kPlan;

        HostSimulator::Options options;
        options.pluginFolder = plugin;
        options.webFolder = place.path();
        options.stateFolder = place.path() + "/state";
        options.firstStartPlan = place.path() + "/plan.json";
        // Port 0 lets the system choose a free port, so runs side by side do not collide. The real
        // number is read back from the simulator below.
        options.port = 0;
        options.portFallback = false;
        options.stopGrace = 100ms;
        simulator = std::make_unique<HostSimulator>(options);
        port = simulator->port();
        origin = "http://127.0.0.1:" + std::to_string(port);
        loop = std::thread([this] { simulator->run(); });

        // The page's channel accepts only the host's own origin, which includes the chosen port,
        // so this has to come after `origin` is built.
        page = std::make_unique<Peer>(port, "/page", origin);
        ASSERT_TRUE(page->waitOpen());
        hello = page->waitFor([](const json& f) { return f.value("type", "") == "hello"; });
        ASSERT_FALSE(hello.is_null());
        // Slots without members are empty and get no entry. For the others the first member's
        // context stands for the slot.
        for (const auto& slot : hello["slots"])
            if (slot.contains("members")) contexts[slot["id"]] = slot["members"][0]["context"];
        // The id the host launched its plug-in with, as the waiting script wrote it down.
        const std::string arguments = plugin + "/arguments.txt";
        // The script writes to another name and renames the finished file, so polling finds either
        // no file or the complete line, never half an id.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string line;
        while (line.empty() && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(arguments);
            std::getline(in, line);
            if (line.empty()) std::this_thread::sleep_for(20ms);
        }
        std::istringstream words(line);
        // The id is the word after the option: "-pluginUUID AB" gives "AB".
        for (std::string word; words >> word;)
            if (word == "-pluginUUID") words >> pluginUUID;
        ASSERT_FALSE(pluginUUID.empty()) << "the host launched nothing with -pluginUUID: " << line;
    }

    // The page leaves while the host can still answer its close. stop() then lets run() return so
    // the thread can be joined, and only after that may the simulator go, because the thread uses
    // it.
    void TearDown() override {
        page.reset();
        if (simulator) simulator->stop();
        if (loop.joinable()) loop.join();
        simulator.reset();
    }

    // Connects without an "Origin" and with the launch id, both of which the host requires.
    // Waiting for deviceDidConnect shows that the registration was accepted before the test sends
    // anything more.
    std::unique_ptr<Peer> registeredPlugin() {
        auto plugin = std::make_unique<Peer>(port, "/");
        EXPECT_TRUE(plugin->waitOpen());
        plugin->send({{"event", "registerPlugin"}, {"uuid", pluginUUID}});
        plugin->waitEvent("deviceDidConnect");
        return plugin;
    }

    // Opens the settings page of a key from the key-pad page and registers it: the host's
    // handshake as a page runs it.
    std::unique_ptr<Peer> openInspector(const std::string& context, std::string* uuid = nullptr) {
        // Marks the position before asking, so the reply to an earlier inspector is not taken for
        // this one.
        const std::size_t from = page->count();
        page->send({{"type", "inspect"}, {"context", context}});
        const json reply = page->waitFor([](const json& f) { return f.value("type", "") == "inspector"; }, from);
        EXPECT_FALSE(reply.is_null());
        auto inspector = std::make_unique<Peer>(port, "/", origin);
        EXPECT_TRUE(inspector->waitOpen());
        // The event name and id come from the host's reply, so the page registers with what it was
        // given rather than with fixed values.
        inspector->send({{"event", reply["registerEvent"]}, {"uuid", reply["uuid"]}});
        if (uuid) *uuid = reply["uuid"];
        return inspector;
    }

    TemporaryDirectory place;
    std::unique_ptr<HostSimulator> simulator;
    std::thread loop;
    int port = 0;
    std::string origin;
    std::unique_ptr<Peer> page;
    json hello;
    std::map<std::string, std::string> contexts;  // slot -> context
    std::string pluginUUID;
};

} // namespace

// Registration needs both the launch id and a peer that is not a page. The first two peers each
// lack one of these and the third has both.
TEST_F(HostSimulatorTest, OnlyTheLaunchedPlugInMayRegisterAsThePlugIn) {
    // A program that does not know the launch id.
    Peer stranger(port, "/");
    // The socket itself opens for any program; the refusal comes only with the registration
    // message, as a close.
    ASSERT_TRUE(stranger.waitOpen());
    stranger.send({{"event", "registerPlugin"}, {"uuid", "0123456789ABCDEF0123456789ABCDEF"}});
    EXPECT_TRUE(stranger.waitClosed());
    // A web page that learnt the id still is no plug-in.
    Peer webPage(port, "/", origin);
    ASSERT_TRUE(webPage.waitOpen());
    webPage.send({{"event", "registerPlugin"}, {"uuid", pluginUUID}});
    EXPECT_TRUE(webPage.waitClosed());
    // The launched plug-in's id, from a program: accepted, and told about the device and keys.
    auto plugin = registeredPlugin();
    const json appeared = plugin->waitEvent("willAppear");
    EXPECT_FALSE(appeared.is_null());
}

// Two kinds of refusal are checked. A wrong or missing origin fails the handshake, so the socket
// never opens, while an unknown inspector id gets an open socket that is closed on registration.
TEST_F(HostSimulatorTest, PagesOfOtherSitesGetNoSocketAndNoFiles) {
    Peer foreign(port, "/page", "http://evil.example");
    EXPECT_FALSE(foreign.waitOpen());
    // The address is right but the port is not, so the origin has to match in full.
    Peer lookalike(port, "/", "http://127.0.0.1:1");
    EXPECT_FALSE(lookalike.waitOpen());
    Peer program(port, "/page");  // the page's channel is for pages
    EXPECT_FALSE(program.waitOpen());
    Peer unknownInspector(port, "/", origin);
    ASSERT_TRUE(unknownInspector.waitOpen());
    unknownInspector.send({{"event", "registerPropertyInspector"}, {"uuid", "made-up"}});
    EXPECT_TRUE(unknownInspector.waitClosed());

    httplib::Client http("127.0.0.1", port);
    auto own = http.Get("/plugin/manifest.json");
    // The result is false when no response came at all, so it is checked before the status is
    // read.
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    // A site whose name was pointed at the loopback address.
    auto rebound = http.Get("/plugin/manifest.json", {{"Host", "evil.example:" + std::to_string(port)}});
    // The connection is the same as before and only the Host header differs, so the 403 depends on
    // the name asked for.
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto posted = http.Post("/plugin/manifest.json", "x", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 405);
}

TEST_F(HostSimulatorTest, ASettingsPageSpeaksForItsOwnKeyOnly) {
    auto plugin = registeredPlugin();
    const std::string own = contexts["k0,0"], other = contexts["k1,0"];
    std::string uuid;
    auto inspector = openInspector(own, &uuid);
    const json appeared = plugin->waitEvent("propertyInspectorDidAppear");
    // The plug-in learns which key's page opened from the inspect request, before the page has
    // sent any settings.
    EXPECT_EQ(appeared["context"], own);

    // Whatever context the page names, the settings are its key's.
    const std::size_t from = plugin->count();
    inspector->send({{"event", "setSettings"}, {"context", other}, {"payload", {{"server", "9"}}}});
    const json settings = plugin->waitEvent("didReceiveSettings", from);
    // The page named the other key, yet the change lands on the key it was opened for.
    EXPECT_EQ(settings["context"], own);
    EXPECT_EQ(settings["payload"]["settings"], json({{"server", "9"}}));
    EXPECT_EQ(settings["payload"]["coordinates"], json({{"column", 0}, {"row", 0}}));
    inspector->send({{"event", "sendToPlugin"}, {"action", "t.dial"}, {"context", other}, {"payload", {{"grantAccess", true}}}});
    const json sent = plugin->waitEvent("sendToPlugin", from);
    EXPECT_EQ(sent["context"], own);
    // The action is replaced as well: the page claimed "t.dial", but its key runs "t.toggle".
    EXPECT_EQ(sent["action"], "t.toggle");

    // The plug-in's answer reaches the page of that key, and the settings it stores too.
    plugin->send({{"event", "sendToPropertyInspector"}, {"context", own}, {"payload", {{"servers", json::array()}}}});
    EXPECT_EQ(inspector->waitEvent("sendToPropertyInspector")["payload"], json({{"servers", json::array()}}));
    plugin->send({{"event", "setSettings"}, {"context", own}, {"payload", {{"server", "10"}}}});
    // The search covers the page from its first frame, so it also shows that the page's own change
    // was not echoed: a frame with server "9" would have been found first.
    EXPECT_EQ(inspector->waitEvent("didReceiveSettings")["payload"]["settings"], json({{"server", "10"}}));

    // Closing it from the key-pad page tells the plug-in.
    page->send({{"type", "closeInspector"}, {"uuid", uuid}});
    EXPECT_EQ(plugin->waitEvent("propertyInspectorDidDisappear", from)["context"], own);
    // The page did not close its socket itself; the host ends it once the key-pad page asks.
    EXPECT_TRUE(inspector->waitClosed());
}

TEST_F(HostSimulatorTest, KeysPressAndReleaseAndAPageThatGoesAwayLetsGoOfWhatItHeld) {
    auto plugin = registeredPlugin();
    const std::string key = contexts["k0,0"];
    // Moved forward before each group of actions, so a keyUp from an earlier key cannot satisfy a
    // later wait.
    std::size_t from = plugin->count();
    page->send({{"type", "press"}, {"slot", "k0,0"}});
    const json down = plugin->waitEvent("keyDown", from);
    EXPECT_EQ(down["context"], key);
    EXPECT_EQ(down["payload"]["settings"], json({{"server", "1"}}));
    // The press reports the state before the change; the move to 1 comes with the release.
    EXPECT_EQ(down["payload"]["state"], 0);
    page->send({{"type", "release"}, {"slot", "k0,0"}});
    EXPECT_EQ(plugin->waitEvent("keyUp", from)["context"], key);
    // A key of two states moves on to the next when released.
    EXPECT_FALSE(page->waitFor([&](const json& f) {
                          // The type is tested first because other frames have no "slot" to index.
                          return f.value("type", "") == "slot" && f["slot"]["id"] == "k0,0" &&
                                 f["slot"]["members"][0]["state"] == 1;
                      })
                     .is_null());

    // Held on one page that then closes: released for the plug-in, so hold ticks end.
    {
        // Leaving this block runs the destructor, which closes the socket with the key still held.
        Peer other(port, "/page", origin);
        ASSERT_TRUE(other.waitOpen());
        from = plugin->count();
        other.send({{"type", "press"}, {"slot", "k1,0"}});
        // Waiting for the keyDown makes sure the host has the key as held before the page goes
        // away.
        EXPECT_EQ(plugin->waitEvent("keyDown", from)["context"], contexts["k1,0"]);
    }
    // No release was sent for this key, so the keyUp can only come from the page's close.
    EXPECT_EQ(plugin->waitEvent("keyUp", from)["context"], contexts["k1,0"]);

    // Dials: turns, presses and taps with the controller and position.
    from = plugin->count();
    // The dial goes down before it turns, which is what makes "pressed" true in the rotation
    // checked below.
    page->send({{"type", "dialDown"}, {"slot", "d0"}});
    page->send({{"type", "rotate"}, {"slot", "d0"}, {"ticks", -3}});
    page->send({{"type", "dialUp"}, {"slot", "d0"}});
    page->send({{"type", "touch"}, {"slot", "d0"}, {"x", 150}, {"y", 40}, {"hold", true}});
    const json rotate = plugin->waitEvent("dialRotate", from);
    EXPECT_EQ(rotate["payload"]["ticks"], -3);
    EXPECT_EQ(rotate["payload"]["pressed"], true);
    EXPECT_EQ(rotate["payload"]["controller"], "Encoder");
    EXPECT_EQ(plugin->waitEvent("dialUp", from)["context"], contexts["d0"]);
    const json tap = plugin->waitEvent("touchTap", from);
    // The separate x and y reach the plug-in as one array, [150, 40].
    EXPECT_EQ(tap["payload"]["tapPos"], json({150, 40}));
    EXPECT_EQ(tap["payload"]["hold"], true);
}

TEST_F(HostSimulatorTest, WhatThePlugInSetsShowsOnThePage) {
    auto plugin = registeredPlugin();
    const std::string key = contexts["k0,0"], dial = contexts["d0"];
    // Waits for a slot frame that passes the check, looking from the page's first frame, so an
    // update that came in before the call counts too. The type and id are tested before the check
    // runs.
    const auto slotUpdate = [&](const std::string& id, const std::function<bool(const json&)>& check) {
        std::string report;
        const json found = page->waitFor(
            [&](const json& f) { return f.value("type", "") == "slot" && f["slot"]["id"] == id && check(f["slot"]); }, 0,
            &report);
        EXPECT_FALSE(found.is_null()) << report;
    };
    plugin->send({{"event", "setImage"}, {"context", key}, {"payload", {{"image", "data:image/svg+xml,<svg/>"}, {"target", 0}, {"state", 0}}}});
    plugin->send({{"event", "setTitle"}, {"context", key}, {"payload", {{"title", "Lounge"}, {"target", 0}}}});
    // Image and title are set by two messages but must appear together in one frame, so a slot
    // update carries the slot's current state and not just the last change.
    slotUpdate("k0,0", [](const json& s) {
        return s["members"][0]["image"] == "data:image/svg+xml,<svg/>" && s["members"][0]["title"] == "Lounge";
    });
    // An empty image gives the manifest's picture back.
    plugin->send({{"event", "setImage"}, {"context", key}, {"payload", {{"image", "data:image/png;base64,"}, {"target", 0}, {"state", 0}}}});
    slotUpdate("k0,0", [](const json& s) { return s["members"][0]["image"] == "/plugin/images/off.svg"; });
    plugin->send({{"event", "showAlert"}, {"context", key}});
    EXPECT_FALSE(page->waitFor([&](const json& f) { return f.value("type", "") == "mark" && f["mark"] == "alert"; }).is_null());

    // Feedback items change by parts; a new layout starts from its own values.
    plugin->send({{"event", "setFeedback"}, {"context", dial}, {"payload", {{"value", "80%"}, {"indicator", {{"value", 80}, {"opacity", 1}}}}}});
    // Only the opacity is sent, so the indicator's value of 80 from the message before has to
    // survive the merge.
    plugin->send({{"event", "setFeedback"}, {"context", dial}, {"payload", {{"indicator", {{"opacity", 0.5}}}}}});
    slotUpdate("d0", [](const json& s) {
        // The bare "80%" is stored as an object with a "value" member, and the opacity has gone
        // from 1 to 0.5.
        return s["members"][0]["feedback"] ==
               json({{"value", {{"value", "80%"}}}, {"indicator", {{"value", 80}, {"opacity", 0.5}}}});
    });
    plugin->send({{"event", "setFeedbackLayout"}, {"context", dial}, {"payload", {{"layout", "../../etc/layout.json"}}}});
    // Sent right after a path that climbs out of the plug-in's folder, so the host has to go on
    // serving this connection after such a request.
    plugin->send({{"event", "setFeedbackLayout"}, {"context", dial}, {"payload", {{"layout", "$B1"}}}});
    slotUpdate("d0", [](const json& s) {
        // The items set above are gone: the new layout starts with an empty feedback object.
        return s["members"][0]["layout"] == "$B1" && s["members"][0]["feedback"] == json::object();
    });
    // Its global settings are kept for its next start, in a file of the user's alone.
    plugin->send({{"event", "setGlobalSettings"}, {"context", pluginUUID}, {"payload", {{"tokens", {"r1"}}}}});
    // Storing tokens in the global settings is what makes the host report the plug-in as
    // authorised to the page.
    EXPECT_FALSE(page->waitFor([](const json& f) { return f.value("type", "") == "authorised" && f["authorised"] == true; }).is_null());
    // Marks the position so that the settings read next are the answer to this request.
    const std::size_t from = plugin->count();
    plugin->send({{"event", "getGlobalSettings"}, {"context", pluginUUID}});
    EXPECT_EQ(plugin->waitEvent("didReceiveGlobalSettings", from)["payload"]["settings"], json({{"tokens", {"r1"}}}));
    struct stat info {};
    ASSERT_EQ(stat((place.path() + "/state/global-settings.json").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // and nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
