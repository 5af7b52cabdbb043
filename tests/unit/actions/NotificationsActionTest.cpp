// The notifications key: the sender's face for five seconds, then the bell; a press opens the last
// notification's channel or blinks; its timers end with the key.
#include "actions/NotificationsAction.h"

#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "support/ChannelKeysTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;
using namespace std::chrono_literals;

const char* const kNotifications = "com.tavrin.discord.notifications";

class NotificationsTest : public ChannelKeyTest {
protected:
    static json notification(const std::string& channel, const std::string& iconUrl) {
        return {{"channel_id", channel}, {"icon_url", iconUrl}, {"title", "Bob (#general, Lab)"}, {"body", "hi"}};
    }
    // What the host shows: the sender with the channel's count, or the bell with the total.
    static std::string sender(const std::string& iconUrl, int count) {
        Images::DrawUserArgs args;
        args.active = true;
        args.voiceState.avatarUrl = iconUrl;
        args.badge = Images::UserActionBadgeType::Count;
        args.count = count;
        args.fontFamily = "sans-serif";
        return Images::drawUser(args);
    }
    static std::string bell(int count) {
        Images::DrawNotificationsArgs args;
        args.active = true;
        args.count = count;
        args.fontFamily = "sans-serif";
        return Images::drawNotifications(args);
    }
    void notify(NotificationsAction& key, const std::string& channel, const std::string& iconUrl) {
        DiscordContext::notificationCreate(notification(channel, iconUrl));
        key.update(U::Notification | U::Major);
    }

    const std::string bob = servePicture("/avatars/77/bob.png", 77);
    const std::string carol = servePicture("/avatars/78/carol.png", 78);
    // Faces are drawn only from pictures at hand: these are, so every face here is drawn at once.
    const bool fetched = !Images::queryRoundedBase64Image(bob).empty() && !Images::queryRoundedBase64Image(carol).empty();
};

TEST_F(NotificationsTest, TheSendersFaceShowsForFiveSecondsAfterTheLatestNotification) {
    auto& key = place<NotificationsAction>(kNotifications, "n", json::object());
    notify(key, "902", bob);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", sender(bob, 1), 0)});
    advance(4999ms);
    EXPECT_TRUE(framesOf("n").empty());
    advance(1ms);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", bell(1), 0)});

    // A second notification two seconds after another re-arms the wait.
    notify(key, "902", bob);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", sender(bob, 2), 0)});
    advance(2s);
    notify(key, "903", carol);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", sender(carol, 1), 0)}) << "that channel's count";
    advance(3s);
    key.update(U::ChatterExpired | U::Major);
    EXPECT_TRUE(framesOf("n").empty()) << "the first wait was called off; the face is unchanged";
    advance(2s);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", bell(3), 0)});

    // A sender picture that is not a web address is not fetched: the bell.
    notify(key, "903", "file:///etc/passwd");
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", bell(4), 0)});
}

TEST_F(NotificationsTest, APressOpensTheChannelOfTheLastNotification) {
    auto& key = place<NotificationsAction>(kNotifications, "n", json::object());
    notify(key, "902", bob);
    notify(key, "903", carol);
    framesOf("n");
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_EQ(sent(), Strings{R"(SELECT_TEXT_CHANNEL {"args":{"channel_id":"903"}})"});
    EXPECT_EQ(framesOf("n"), (Strings{setImage("n", sender(carol, 0), 0), showOk("n")})) << "the count is cleared";
    EXPECT_EQ(DiscordContext::getNotificationCount(""), 0);
}

TEST_F(NotificationsTest, APressWithNothingToOpenBlinksTheCount) {
    auto& key = place<NotificationsAction>(kNotifications, "n", json::object());
    key.update(U::Appear | U::Major);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", bell(0), 0)});
    key.onKeyUp(json::object());
    Strings blink;
    advance(0ms);
    for (int step = 1; step < 10; ++step) {
        for (auto& frame : framesOf("n")) blink.push_back(frame);
        advance(74ms);
        EXPECT_TRUE(framesOf("n").empty()) << "75 ms apart";
        advance(1ms);
    }
    for (auto& frame : framesOf("n")) blink.push_back(frame);
    Strings expected;
    for (int step = 0; step < 10; ++step) expected.push_back(setImage("n", bell(step % 2 == 0 ? -1 : 0), 0));
    EXPECT_EQ(blink, expected) << "hidden first, shown last";
    EXPECT_TRUE(sent().empty());
}

TEST_F(NotificationsTest, ARemovedKeyIsNeverWrittenToAgain) {
    // In the middle of a blink.
    auto& blinking = place<NotificationsAction>(kNotifications, "blink", json::object());
    blinking.onKeyUp(json::object());
    advance(100ms);
    EXPECT_EQ(framesOf("blink").size(), 3u) << "the face, then two steps of the blink";
    remove(kNotifications, "blink");
    advance(1s);
    EXPECT_TRUE(framesOf("blink").empty());

    // In the middle of the sender's five seconds, with a new key in its place by then.
    auto& waiting = place<NotificationsAction>(kNotifications, "wait", json::object());
    notify(waiting, "902", bob);
    advance(1s);
    remove(kNotifications, "wait");
    place<NotificationsAction>(kNotifications, "wait", json::object());
    advance(10s);
    EXPECT_TRUE(framesOf("wait").empty()) << "the removed key's redraw reached the new one";
}

TEST_F(NotificationsTest, WithoutASessionTheFaceIsClearedAndKeyDownAlerts) {
    auto& key = place<NotificationsAction>(kNotifications, "n", json::object());
    manager->operational = false;
    key.updateIcon(U::Appear);
    EXPECT_EQ(framesOf("n"), Strings{setImage("n", "", 0)});
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_EQ(framesOf("n"), Strings{showAlert("n")});
    EXPECT_TRUE(sent().empty());
}

} // namespace
