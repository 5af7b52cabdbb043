/*
 * Makes people in the selected voice channel appear to speak in random bursts and pauses.
 * startTalking picks the talkers, adding invented users when the channel holds too few, and queues
 * a first tick for each; talkerTick flips one talker, posts the event and queues its own
 * successor. A run ends by raising talkGeneration, since a tick carrying an older number returns
 * without queueing another. The ticks run on a single timer thread with its own timerMutex, apart
 * from the mutex that talkerTick holds while it touches the world.
 */
#include "ScriptedDiscord.h"

#include "ScriptedDiscordHelpers.h"

#include <algorithm>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace scripted;

// ---- Timed work ----

void ScriptedDiscord::schedule(Clock::time_point at, std::function<void()> task) {
    std::lock_guard<std::mutex> guard(timerMutex);
    if (timerQuit) return;
    timers.emplace(at, std::move(task));
    // The thread starts with the first task. It blocks on timerMutex until this call returns, so
    // it finds the new entry in place.
    if (!timerThread.joinable()) {
        timerThread = std::thread([this] {
            std::unique_lock<std::mutex> lock(timerMutex);
            while (!timerQuit) {
                if (timers.empty()) {
                    // No predicate is needed: after any wake the loop checks timerQuit and the
                    // queue again.
                    timerWake.wait(lock);
                    continue;
                }
                const auto first = timers.begin();
                if (first->first > Clock::now()) {
                    // A task queued with an earlier time cuts this wait short through notify_all,
                    // and the loop then picks the new first entry.
                    timerWake.wait_until(lock, first->first);
                    continue;
                }
                auto due = std::move(first->second);
                timers.erase(first);
                // The task runs unlocked because talkerTick calls schedule, which takes timerMutex
                // and would otherwise deadlock on this thread.
                lock.unlock();
                due();
                lock.lock();
            }
        });
    }
    timerWake.notify_all();
}

std::string ScriptedDiscord::startTalking(int count) { return startTalking(count, TalkPace{}); }

std::string ScriptedDiscord::startTalking(int count, TalkPace newPace, unsigned seed) {
    std::vector<Clock::duration> firstTicks;
    unsigned generation = 0;
    const std::string result = mutate([&](Batch& batch) -> std::string {
        if (count < 1) return "count must be at least 1";
        if (state.selectedVoiceChannel.empty()) return "the user is in no voice channel";
        auto* channel = state.channel(state.selectedVoiceChannel);
        std::vector<std::string> people;
        // Members already present talk first, in channel order. With 2 present and a count of 5,
        // three users are invented; with 7 present, the last two stay silent.
        for (const auto& member : channel->voice) people.push_back(member.userId);
        unsigned long long serial = 0;
        while (static_cast<int>(people.size()) < count) {
            FakeWorld::User talker;
            // Serials restart at 1 in each call, so ids already in the world are skipped.
            do {
                ++serial;
                talker.id = std::to_string(910000000000000000ULL + serial);
            } while (state.user(talker.id));
            talker.username = "talker" + std::to_string(serial);
            talker.globalName = "Talker " + std::to_string(serial);
            talker.avatar = "talker" + std::to_string(serial);
            state.users.push_back(talker);
            FakeWorld::VoiceMember member;
            member.userId = talker.id;
            channel->voice.push_back(member);
            if (auto* guild = state.guild(channel->guildId)) guild->members.push_back({talker.id, ""});
            people.push_back(talker.id);
        }
        refresh(batch);
        // Whoever is in mid-burst from the previous run is silenced before the list is dropped, or
        // they would stay lit with no tick left to end it.
        for (const auto& talker : talkers)
            if (talker.talking) setSpeaking(batch, talker.userId, false);
        talkers.clear();
        for (int i = 0; i < count; ++i) talkers.push_back({people[static_cast<std::size_t>(i)], false});
        pace = newPace;
        random.seed(seed);
        generation = ++talkGeneration;
        std::uniform_int_distribution<long long> pause(pace.pauseMin.count(), pace.pauseMax.count());
        // Everyone starts silent, so the first wait is drawn from the pause range.
        for (int i = 0; i < count; ++i) firstTicks.push_back(std::chrono::milliseconds(pause(random)));
        return "";
    });
    if (!result.empty()) return result;
    publish();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < firstTicks.size(); ++i)
        schedule(now + firstTicks[i], [this, i, generation] { talkerTick(i, generation); });
    return "";
}

void ScriptedDiscord::talkerTick(std::size_t index, unsigned generation) {
    Clock::duration next{};
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The index is checked against the current list because a restart may have replaced it
        // with a shorter one.
        if (generation != talkGeneration || index >= talkers.size()) return;
        Talker& talker = talkers[index];
        talker.talking = !talker.talking;
        Batch batch;
        const auto* channel = state.channel(state.selectedVoiceChannel);
        const bool present =
            channel && std::any_of(channel->voice.begin(), channel->voice.end(), [&](const auto& m) {
                return m.userId == talker.userId && !m.mute && !m.selfMute;
            });
        // Someone who left or was muted keeps the rhythm without being heard.
        if (present || !talker.talking) setSpeaking(batch, talker.userId, talker.talking);
        // The flag has already been flipped, so a talker who has just begun gets a burst length
        // and one who has just stopped gets a pause.
        const auto& low = talker.talking ? pace.burstMin : pace.pauseMin;
        const auto& high = talker.talking ? pace.burstMax : pace.pauseMax;
        next = std::chrono::milliseconds(std::uniform_int_distribution<long long>(low.count(), high.count())(random));
        discord.post(std::move(batch.events));
    }
    changed();
    schedule(Clock::now() + next, [this, index, generation] { talkerTick(index, generation); });
}

// Queued ticks are not removed; each finds the generation changed when it falls due and ends
// there. Invented users stay in the channel.
void ScriptedDiscord::stopTalking() {
    mutate([&](Batch& batch) {
        ++talkGeneration;
        for (const auto& talker : talkers)
            if (talker.talking) setSpeaking(batch, talker.userId, false);
        talkers.clear();
        return std::string();
    });
}
