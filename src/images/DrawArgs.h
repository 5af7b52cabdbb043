#pragma once

#include <string>

// What each key face is drawn from. An empty string counts as absent.
namespace Images {

enum class UserActionBadgeType : int {
    None = 0,
    Count = 1,
    Mute = 2,
    Unmute = 3,
    AudioIncrease = 4,
    AudioDecrease = 5,
    AudioSet = 6,
    ChatJoined = 7,
    ChatLeft = 8,
};

enum class FaderHandleType : int { None = 0, Microphone = 1, Headphones = 2, ProfilePicture = 3 };

enum class AudioDeviceAction : int {
    None = 0,
    Vol6 = 1,
    Vol5 = 2,
    Vol4 = 3,
    Vol3 = 4,
    Vol2 = 5,
    Vol1 = 6,
    IncreaseVolume = 7,
    DecreaseVolume = 8,
    IsMuted = 9,
    IsUnmuted = 10,
};

enum class AudioDeviceType : int { Headphones = 0, Microphone = 1, HeadphonesAndMicrophone = 2 };

// One user's round picture with its voice decorations.
struct DrawVoiceStateArgs {
    std::string avatarUrl;  // empty: no user
    bool speaking = false;
    bool dimmed = false;
    bool mutedByUs = false;
    bool mutedByThem = false;  // shown only when mutedByUs is false
    bool deafened = false;
};

struct DrawUserArgs {
    bool active = false;
    DrawVoiceStateArgs voiceState;
    UserActionBadgeType badge = UserActionBadgeType::None;
    int count = -1;
    std::string fontFamily;
};

struct DrawUserCarouselArgs {
    DrawVoiceStateArgs current;
    DrawVoiceStateArgs next;
};

struct DrawFaderArgs {
    bool active = false;
    double emptyPercent = 0;  // 0 full, 100 empty
    bool vertical = false;
    bool increaseHalf = false;
    std::string color;
    FaderHandleType handle = FaderHandleType::None;
    DrawVoiceStateArgs voiceState;
};

// A negative count hides its badge.
struct DrawServerArgs {
    bool active = false;
    bool loading = false;
    std::string iconUrl;
    std::string acronym;
    int usersTalkingCount = -1;
    int userCount = -1;
    int notificationCount = -1;
    std::string fontFamily;
};

struct DrawVoiceActivityArgs {
    bool active = false;
    int connectionQuality = -1;  // 0..3, anything else hides the bars
    int talkingCount = -1;
    DrawVoiceStateArgs user1;
    DrawVoiceStateArgs user2;
    DrawVoiceStateArgs user3;
    std::string fontFamily;
};

struct DrawAudioDeviceArgs {
    bool active = false;
    bool background = false;
    AudioDeviceAction action = AudioDeviceAction::None;
    AudioDeviceType type = AudioDeviceType::Headphones;
};

struct DrawNotificationsArgs {
    bool active = false;
    int count = -1;
    std::string fontFamily;
};

struct DrawEmojiArgs {
    bool active = false;
    std::string emoji;  // an emoji sequence or an "https://" image URL
};

} // namespace Images
