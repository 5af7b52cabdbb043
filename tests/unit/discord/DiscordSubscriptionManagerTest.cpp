// The shared, counted subscription table and its holders.
#include "discord/DiscordSubscriptionManager.h"

#include "support/DiscordTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using json = nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// Expected frame for the message event of one channel. "args" stands before "evt" because the JSON
// keys are sorted.
std::string messages(const std::string& command, const std::string& channel) {
    return command + R"( {"args":{"channel_id":")" + channel + R"("},"evt":"MESSAGE_CREATE"})";
}

// A voice channel takes five events, one frame each. Tests compare whole lists, so the order here
// must match the order of sending.
Strings voiceEvents(const std::string& command, const std::string& channel) {
    Strings frames;
    for (const char* event : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START",
                              "SPEAKING_STOP"})
        frames.push_back(command + R"( {"args":{"channel_id":")" + channel + R"("},"evt":")" + event + R"("})");
    return frames;
}

// Channels of one server: text, announcement and thread.
const json kServerChannels = json::parse(R"({"channels":[
    {"id":"899","name":"general","type":0},{"id":"904","name":"news","type":5},
    {"id":"905","name":"a thread","type":11},{"id":"900","name":"Voice A","type":2}]})");

// Gives each test two holders that share the one static table, so a count of 2 means that both
// hold the id.
class SubscriptionTest : public DiscordStateTest {
protected:
    // Releases first before second; left to themselves, members are destroyed in reverse order.
    // Both go before the base fixture is torn down.
    ~SubscriptionTest() override {
        first.reset();
        second.reset();
    }
    int count(const std::string& id) {
        // Kept in a local variable so that find() and end() refer to the same map even if table()
        // returns a copy.
        const auto table = DiscordSubscriptionManager::table();
        const auto it = table.find(id);
        return it == table.end() ? 0 : it->second.refCount;
    }

    std::unique_ptr<DiscordSubscriptionManager> first = std::make_unique<DiscordSubscriptionManager>();
    std::unique_ptr<DiscordSubscriptionManager> second = std::make_unique<DiscordSubscriptionManager>();
};

TEST_F(SubscriptionTest, TwoHoldersShareOneSubscription) {
    first->subText("899");
    second->subText("899");
    first->subText("899");  // held already by this holder
    EXPECT_EQ(sent(), Strings{messages("SUBSCRIBE", "899")});
    // One per holder: the repeated call by first changes neither the count nor the frames.
    EXPECT_EQ(count("899"), 2);

    first->unsubText("899");
    first->unsubText("899");  // not held any more
    EXPECT_TRUE(sent().empty());
    // Only the first of the two calls counts. If the second did too, the count would reach 0 and
    // second would lose its events.
    EXPECT_EQ(count("899"), 1);
    second->unsubText("899");
    EXPECT_EQ(sent(), Strings{messages("UNSUBSCRIBE", "899")});
    EXPECT_TRUE(DiscordSubscriptionManager::table().empty());
}

TEST_F(SubscriptionTest, AHolderHoldsAnIdOnceWhateverItsType) {
    first->subText("900");
    first->subVoice("900");
    EXPECT_EQ(sent(), Strings{messages("SUBSCRIBE", "900")});
    first->unsubVoice("900");
    EXPECT_EQ(sent(), Strings{messages("UNSUBSCRIBE", "900")}) << "the id is withdrawn, as the text channel it is";

    // Now the table entry is a voice one with a count of 2 after first joins as text. Destroying
    // second lowers it to 1 in silence, and the last release withdraws the five voice events, not
    // MESSAGE_CREATE.
    second->subVoice("900");
    EXPECT_EQ(sent(), voiceEvents("SUBSCRIBE", "900"));
    first->subText("900");  // the table keeps the type of the first subscription
    second.reset();
    EXPECT_TRUE(sent().empty());
    first->unsubAll();
    EXPECT_EQ(sent(), voiceEvents("UNSUBSCRIBE", "900"));
}

TEST_F(SubscriptionTest, AServerSubscribesTheMessagesOfItsTextChannelsAndThreads) {
    first->subGuild("500");
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})"});
    // Gives 905 a count of 1 before the server's channel list arrives; the server then raises it
    // to 2 without a frame.
    second->subText("905");
    sent();
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, kServerChannels));
    EXPECT_EQ(sent(), Strings{messages("SUBSCRIBE", "899")}) << "905 was subscribed already; 904 is an announcement";
    EXPECT_EQ(count("905"), 2);
    EXPECT_EQ(manager->getGuildIdFromChannelId("904"), "500");
    EXPECT_FALSE(DiscordContext::getTextChannel("500", "904").is_null());
    // The entry notes which channels the server took, so that exactly these are given back later.
    EXPECT_EQ(DiscordSubscriptionManager::table().at("500").channels, (Strings{"899", "905"}));

    second->subGuild("500");
    EXPECT_TRUE(sent().empty()) << "counted: no second GET_CHANNELS";
    second->unsubGuild("500");
    EXPECT_TRUE(sent().empty());
    // Takes server 500 to 0, which releases its noted channels: 899 falls from 1 to 0 and is
    // withdrawn, 905 only from 2 to 1.
    first.reset();
    EXPECT_EQ(sent(), Strings{messages("UNSUBSCRIBE", "899")}) << "905 stays for the other holder";
    EXPECT_EQ(count("905"), 1);
    EXPECT_EQ(count("500"), 0);
}

TEST_F(SubscriptionTest, AServerLetGoBeforeItsChannelsArriveSubscribesNothing) {
    first->subGuild("500");
    // Removes the entry while GET_CHANNELS is still unanswered. The answer must look the server up
    // again and not assume it is still held, or subscriptions without a holder would remain.
    first->unsubGuild("500");
    sent();
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, kServerChannels));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(DiscordSubscriptionManager::table().empty());
    EXPECT_EQ(manager->getGuildIdFromChannelId("899"), "500") << "the answer still fills the lookup table";
    EXPECT_FALSE(DiscordContext::getTextChannelList("500").is_null());

    first->subGuild("501");
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, json::parse(R"({"error":"no channels"})")));
    // An answer without a channel list keeps the server's entry, with no channels to give back.
    EXPECT_EQ(DiscordSubscriptionManager::table().at("501").channels, Strings{});
}

TEST_F(SubscriptionTest, ANewConnectionGetsEveryHeldChannelAgain) {
    first->subGuild("500");
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, kServerChannels));
    second->subVoice("900");
    sent();

    // Sends from the table, so 905, held only through the server, is included. Ids sort as text:
    // 500, 899, 900, 905.
    DiscordSubscriptionManager::resubscribeAll();
    Strings again = {messages("SUBSCRIBE", "899")};
    for (const auto& frame : voiceEvents("SUBSCRIBE", "900")) again.push_back(frame);
    again.push_back(messages("SUBSCRIBE", "905"));
    EXPECT_EQ(sent(), again) << "in id order; the server itself has nothing of its own to subscribe";
}

} // namespace
