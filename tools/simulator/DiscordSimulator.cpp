/*
 * Runs a scripted Discord client together with its fake web API and lets things happen in it
 * without outside help. Starting the client, control operations and the world's random events are
 * timed tasks in one queue, which loop() works off one after the other on a private thread. The
 * constructor waits for the first task, the client's start, and throws if that fails. Control
 * operations come in through control(), are decided in runControl() and answer through a callback
 * on that thread. summary() works on a copy of the world and adds the client's flags, which are
 * atomics because the queue's thread writes them.
 */
#include "DiscordSimulator.h"

#include <algorithm>
#include <future>
#include <set>
#include <stdexcept>

using json = nlohmann::json;

namespace {

// The same name is used to read the grants at start-up and to write them in saveGrants(), so
// changing it would lose the tokens kept so far.
const char* const kGrantsFile = "discord-grants.json";
// How long a restarted client stays away, as the desktop client takes a moment to come back.
constexpr auto kRestartPause = std::chrono::milliseconds(1500);
// Both limits of the random wait between two life ticks, in milliseconds and inclusive. The lower
// one is also the fixed delay before the first tick.
constexpr int kLifeMinMs = 12000;
constexpr int kLifeMaxMs = 30000;

// Built once on first use and handed out by reference. lifeTick() picks an index up to size() - 1,
// so the list must not become empty.
const std::vector<std::string>& chatter() {
    static const std::vector<std::string> lines = {
        "anyone up for a round later?", "the new build is out", "brb, coffee", "that dial is so smooth",
        "who broke the staging server?", "lunch in 10", "pushed the fix", "can someone review my change?",
        "meeting moved to 3pm", "nice work on the release"};
    return lines;
}

// An empty global name counts as none, so the username is the fallback in both cases.
std::string displayName(const FakeWorld::User& user) {
    return user.globalName && !user.globalName->empty() ? *user.globalName : user.username;
}

} // namespace

// Builds the parts in the order in which they depend on each other: web API, OAuth, client, then
// the world that drives the client. It returns only after the client has started.
DiscordSimulator::DiscordSimulator(Options options) : config(std::move(options)) {
    std::string error;
    auto loaded = FakeWorld::load(config.worldFile, error);
    if (!loaded) throw std::runtime_error(config.worldFile + ": " + error);
    if (!config.lively) loaded->timeline = json::array();

    web = std::make_unique<FakeWebApi>();
    // A session may last for days: nothing is kept for tests to inspect.
    web->setRecording(false);
    oauth = std::make_unique<FakeOAuth>(*web);
    // Imported before the client starts, so that refresh tokens from an earlier run are known by
    // the time a plug-in can connect.
    if (config.state) oauth->importRefreshGrants(config.state->read(kGrantsFile));
    FakeDiscord::Options clientOptions;
    clientOptions.loggedInUser = loaded->self.id;
    clientOptions.recordSent = false;
    clientOptions.recordReceived = false;
    client = std::make_unique<FakeDiscord>(*oauth, clientOptions);
    world = std::make_unique<ScriptedDiscord>(*client, *oauth, *loaded);
    world->setObserver([this] { notify(); });

    // The thread starts only now, when the objects its tasks work on exist.
    thread = std::thread([this] { loop(); });
    std::promise<std::string> started;
    auto result = started.get_future();
    // The start runs on the Discord thread, which owns the process object, and its result comes
    // back through the promise. The promise is captured by reference, so this function has to wait
    // for the result below.
    schedule(Clock::now(), [this, &started] { started.set_value(startClient()); });
    const std::string failure = result.get();
    // A failed start has to end the thread here: the destructor does not run for an object whose
    // constructor throws, and destroying a joinable std::thread would terminate the program.
    if (!failure.empty()) {
        {
            std::lock_guard<std::mutex> guard(queueMutex);
            quitting = true;
        }
        queueWake.notify_all();
        thread.join();
        throw std::runtime_error(failure);
    }
    if (config.lively) {
        world->playTimeline();
        if (config.talkers > 0) world->startTalking(config.talkers);
        schedule(Clock::now() + std::chrono::milliseconds(kLifeMinMs), [this] { lifeTick(); });
    }
}

// Joins the thread first, because its tasks and the stopClient() at its end still use the client.
// Tasks left in the queue are dropped, so a control() callback may never be called. The parts then
// go in the reverse order of their creation, each before the one it was built on.
DiscordSimulator::~DiscordSimulator() {
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        quitting = true;
    }
    queueWake.notify_all();
    if (thread.joinable()) thread.join();
    world->setObserver(nullptr);
    world.reset();
    client.reset();
    oauth.reset();
    web.reset();
}

// The addresses and credentials are read from the fake servers themselves, so the plug-in is
// launched with the client id and secret that the OAuth part was set up with.
std::vector<std::pair<std::string, std::string>> DiscordSimulator::pluginEnvironment() const {
    return {{"KEYLOOM_DISCORD_API_BASE", web->apiBase()},
            {"KEYLOOM_DISCORD_CDN_BASE", web->cdnBase()},
            {"KEYLOOM_DISCORD_CLIENT_ID", oauth->options().clientId},
            {"KEYLOOM_DISCORD_CLIENT_SECRET", oauth->options().clientSecret}};
}

// The observer runs while this mutex is held, and the mutex is not recursive: an observer that
// called setObserver(), or anything that ends in notify() on the same thread, would deadlock.
void DiscordSimulator::setObserver(std::function<void()> changed) {
    std::lock_guard<std::mutex> guard(observerMutex);
    observer = std::move(changed);
}

void DiscordSimulator::notify() const {
    // Called under the lock, so that setObserver(nullptr) returns only once no call is under way;
    // the observer only queues work.
    std::lock_guard<std::mutex> guard(observerMutex);
    if (observer) observer();
}

void DiscordSimulator::saveGrants() const {
    if (config.state) config.state->write(kGrantsFile, oauth->exportRefreshGrants());
}

// Tasks are sorted by due time; those with equal times run in the order they were scheduled. The
// wake-up is needed even while the loop sleeps towards a later task, because the new one may be
// due earlier.
void DiscordSimulator::schedule(Clock::time_point at, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(queueMutex);
        queue.emplace(at, std::move(task));
    }
    queueWake.notify_all();
}

// Sleeps until the earliest task is due. Each wake-up goes back to the top and looks again, which
// covers spurious wake-ups, a new earlier task and quitting alike.
void DiscordSimulator::loop() {
    std::unique_lock<std::mutex> guard(queueMutex);
    while (!quitting) {
        if (queue.empty()) {
            queueWake.wait(guard);
            continue;
        }
        const auto next = queue.begin()->first;
        if (Clock::now() < next) {
            queueWake.wait_until(guard, next);
            continue;
        }
        // The task leaves the queue before the lock is released, since other threads may change
        // the queue while it runs.
        auto task = std::move(queue.begin()->second);
        queue.erase(queue.begin());
        // Running without the lock lets a task call schedule() itself, as lifeTick() and the
        // restart do.
        guard.unlock();
        task();
        guard.lock();
    }
    guard.unlock();
    // The process belongs to this thread, so a client that still runs is stopped here and not in
    // the destructor.
    stopClient();
}

// Returns an empty string on success, also when the client already runs, and the reason otherwise.
// If no port can be had the process is taken away again, so the process does not stay behind
// without its RPC server.
std::string DiscordSimulator::startClient() {
    if (clientRunning) return "";
    try {
        process.emplace("Discord");
    } catch (const std::exception& e) {
        return std::string("cannot start the process named Discord: ") + e.what();
    }
    const int port = client->start();
    if (!port) {
        process.reset();
        return "Discord's ports 6463-6472 are all taken (another Discord, or another simulator, is running)";
    }
    // The port is stored before the flag, so whoever sees the client running also finds its port.
    clientPort = port;
    clientRunning = true;
    notify();
    return "";
}

// Undoes startClient() in reverse order. The flag makes a second call return at once, so "quit"
// and the end of loop() can both call it.
void DiscordSimulator::stopClient() {
    if (!clientRunning) return;
    client->stop();
    process.reset();
    clientRunning = false;
    notify();
}

// The operation is copied into the task because the caller's object may be gone when it runs. The
// callback may be empty; otherwise it runs on the Discord thread, and a caller that belongs
// elsewhere has to hand the result over, as HostSimulator does with post().
void DiscordSimulator::control(const json& operation, std::function<void(const std::string&)> done) {
    schedule(Clock::now(), [this, operation, done = std::move(done)] {
        const std::string result = runControl(operation);
        if (done) done(result);
    });
}

std::string DiscordSimulator::runControl(const json& operation) {
    if (!operation.is_object() || !operation.contains("op") || !operation["op"].is_string())
        return "an operation is an object with a string \"op\"";
    const std::string op = operation["op"];
    if (op == "quit") {
        stopClient();
        return "";
    }
    if (op == "start") return startClient();
    if (op == "restart") {
        // A restart returns at once and leaves the start to a later task, so the thread stays free
        // meanwhile. The flag refuses a second restart in that time; a plain "start" is accepted
        // and turns the later one into a no-op.
        if (restarting) return "Discord is restarting";
        stopClient();
        restarting = true;
        schedule(Clock::now() + kRestartPause, [this] {
            // Cleared before startClient() notifies, so that a summary read because of that call
            // no longer says "restarting".
            restarting = false;
            startClient();
        });
        return "";
    }
    if (op == "refuse_authorization") {
        client->failCommand("AUTHORIZE", 5000,
                            "OAuth2 Error: access_denied: The resource owner or authorization server denied the request");
        return "";
    }
    if (op == "toggle") {
        const std::string what = operation.value("what", std::string());
        if (what != "mute" && what != "deaf") return "toggle \"mute\" or \"deaf\"";
        // Reads the present setting and asks for its opposite: "mute" while unmuted becomes a
        // change of mute to true.
        const auto now = world->world().settings;
        const bool on = what == "mute" ? !now.mute : !now.deaf;
        return world->changeVoiceSettings({{what, on}});
    }
    // Only these names are passed on to the world. A new world operation has to be added here too,
    // or it is refused as unknown.
    static const std::set<std::string> worldOperations = {"join",    "leave",        "speak",        "voice_state",
                                                          "message", "notification", "select_voice", "voice_settings",
                                                          "talk",    "quiet"};
    if (!worldOperations.count(op)) return "unknown operation " + op;
    return world->apply(operation);
}

// Lets one random thing happen. Of the numbers 0 to 5, 0 and 1 give a message, 2 a mention of the
// user, 3 a direct message, and 4 and 5 let someone enter or leave the selected voice channel. If
// the chosen kind is impossible the tick falls through to that last one. The pointers used here
// point into the local copy, so they outlast changes to the world.
void DiscordSimulator::lifeTick() {
    const FakeWorld now = world->world();
    const FakeWorld::Channel* lounge = now.channel(now.selectedVoiceChannel);
    std::vector<const FakeWorld::User*> people;
    // Bots and users whose id begins with "91" do not act by themselves.
    for (const auto& user : now.users)
        if (!user.bot && user.id.rfind("91", 0) != 0) people.push_back(&user);
    if (!people.empty()) {
        // The distribution includes both ends, so the list must not be empty: size() - 1 would
        // wrap around.
        const auto pick = [&](auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)]; };
        const FakeWorld::User* someone = pick(people);
        std::string textChannel;
        for (const auto& channel : now.channels)
            if (channel.type == 0 && channel.canView && !channel.guildId.empty()) {
                textChannel = channel.id;
                break;
            }
        // The last suitable conversation wins here, while the search for a text channel above
        // stops at the first.
        std::string dm;
        for (const auto& channel : now.channels)
            if (channel.type == 1 && !channel.recipients.empty()) dm = channel.id;
        const int what = std::uniform_int_distribution<int>(0, 5)(random);
        json operation;
        if (what <= 1 && !textChannel.empty()) {
            operation = {{"op", "message"}, {"channel", textChannel}, {"author", someone->id}, {"content", pick(chatter())}};
        } else if (what == 2 && !textChannel.empty()) {
            operation = {{"op", "message"},
                         {"channel", textChannel},
                         {"author", someone->id},
                         {"content", "<@" + now.self.id + "> " + pick(chatter())}};
        } else if (what == 3 && !dm.empty()) {
            const auto* channel = now.channel(dm);
            operation = {{"op", "message"}, {"channel", dm}, {"author", channel->recipients.front()}, {"content", pick(chatter())}};
        } else if (lounge) {
            // Someone who is not one of the talkers comes in, or goes back where they were.
            const auto seated = now.voiceChannelOf(someone->id);
            // The talkers were the first people of the channel when they started.
            bool talker = false;
            // A negative setting counts as 0, and there are no more talkers than seats taken: with
            // 3 talkers and two people seated, both count. A talker seated here matches neither
            // branch below and stays.
            const std::size_t talkers = std::min(static_cast<std::size_t>(std::max(config.talkers, 0)), lounge->voice.size());
            for (std::size_t i = 0; i < talkers; ++i) talker = talker || lounge->voice[i].userId == someone->id;
            if (seated && seated->id == lounge->id && !talker)
                operation = {{"op", "leave"}, {"user", someone->id}};
            else if (!seated || seated->id != lounge->id)
                operation = {{"op", "join"}, {"user", someone->id}, {"channel", lounge->id}};
        }
        if (!operation.is_null()) world->apply(operation);
    }
    // Done at the end of each tick, whether or not something happened, or the world would fall
    // silent after one quiet tick.
    const int wait = std::uniform_int_distribution<int>(kLifeMinMs, kLifeMaxMs)(random);
    schedule(Clock::now() + std::chrono::milliseconds(wait), [this] { lifeTick(); });
}

json DiscordSimulator::summary() const {
    const FakeWorld now = world->world();
    const std::set<std::string> speaking = world->speakingNow();
    const std::string cdn = world->cdnBase();
    json people = json::array();
    // Null for someone who sits in no voice channel; the four voice flags below are then false.
    const auto voiceOf = [&](const std::string& id) -> const FakeWorld::VoiceMember* {
        for (const auto& channel : now.channels)
            for (const auto& member : channel.voice)
                if (member.userId == id) return &member;
        return nullptr;
    };
    for (const auto& user : now.users) {
        const auto* channel = now.voiceChannelOf(user.id);
        const auto* voice = voiceOf(user.id);
        const auto local = now.localSettings.find(user.id);
        people.push_back({{"id", user.id},
                          {"name", displayName(user)},
                          {"avatar", now.avatarUrl(user, cdn)},
                          {"bot", user.bot},
                          {"speaking", speaking.count(user.id) > 0},
                          {"channel", channel ? channel->id : ""},
                          {"mute", voice && voice->mute},
                          {"deaf", voice && voice->deaf},
                          {"selfMute", voice && voice->selfMute},
                          {"selfDeaf", voice && voice->selfDeaf},
                          // What the user set for them on this client: the user volume keys and dials.
                          {"localVolume", local == now.localSettings.end() ? 100.0 : local->second.volume},
                          {"localMute", local != now.localSettings.end() && local->second.mute}});
    }
    json voice = json::array(), text = json::array();
    for (const auto& channel : now.channels) {
        const auto* guild = now.guild(channel.guildId);
        const std::string where = guild ? guild->name : "Direct messages";
        if (FakeWorld::isVoice(channel.type)) {
            json members = json::array();
            for (const auto& member : channel.voice) members.push_back(member.userId);
            voice.push_back({{"id", channel.id}, {"name", channel.name}, {"guild", where}, {"members", members}});
        } else if ((channel.type == 0 || channel.type == 5 || FakeWorld::isPrivate(channel.type)) && channel.canView) {
            // A private conversation without a name is called after its recipients, separated by
            // commas. Ids that the world does not know are left out.
            std::string name = channel.name;
            if (FakeWorld::isPrivate(channel.type) && name.empty())
                for (const auto& id : channel.recipients)
                    if (const auto* who = now.user(id)) name += (name.empty() ? "" : ", ") + displayName(*who);
            text.push_back({{"id", channel.id}, {"name", name}, {"guild", where}});
        }
    }
    // Falls back to the id, so that a device missing from the list still shows as something.
    const auto deviceName = [](const std::vector<FakeWorld::Device>& devices, const std::string& id) {
        for (const auto& device : devices)
            if (device.id == id) return device.name;
        return id;
    };
    // The last soundboard sound played, by name: what the soundboard keys did.
    const std::vector<json> played = world->playedSounds();
    std::string lastSound;
    if (!played.empty())
        if (const auto* sound = now.sound(played.back().value("guild_id", ""), played.back().value("sound_id", "")))
            lastSound = sound->name;
    // The mode tells this summary apart from the one HostSimulator sends when it has no simulated
    // client, which holds only the mode "real".
    return {{"mode", "simulated"},
            {"running", clientRunning.load()},
            {"restarting", restarting.load()},
            {"port", clientPort.load()},
            {"self",
             {{"id", now.self.id},
              {"name", displayName(now.self)},
              {"avatar", now.avatarUrl(now.self, cdn)},
              {"speaking", speaking.count(now.self.id) > 0},
              {"mute", now.settings.mute},
              {"deaf", now.settings.deaf},
              {"inputVolume", now.settings.inputVolume},
              {"outputVolume", now.settings.outputVolume},
              {"inputDevice", deviceName(now.settings.inputDevices, now.settings.inputDeviceId)},
              {"outputDevice", deviceName(now.settings.outputDevices, now.settings.outputDeviceId)},
              {"soundsPlayed", played.size()},
              {"lastSound", lastSound},
              {"voiceChannel", now.selectedVoiceChannel},
              {"textChannel", now.selectedTextChannel}}},
            {"people", people},
            {"voiceChannels", voice},
            {"textChannels", text}};
}
