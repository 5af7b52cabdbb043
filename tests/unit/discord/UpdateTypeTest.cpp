/*
 * Pins the numeric value of the update flags and the behaviour of the operators that combine them.
 * The first test compares flags with literal bit values, the second runs the bitwise, bool and
 * assigning operators, and the third covers the helper that asks whether a mask shares a bit with
 * a list of flags. The tests share no state, so their order does not matter.
 */
#include "discord/DiscordManager.h"

#include <gtest/gtest.h>

using U = DiscordManager::UpdateType;

TEST(UpdateType, FlagValues) {
    // Redraw is a combination, not a bit of its own: 0x112 is Authenticated 0x100, Appear 0x10 and
    // Refresh 0x2 together.
    const struct {
        U flag;
        std::uint64_t value;
    } flags[] = {
        {U::Major, 0x1},
        {U::Refresh, 0x2},
        {U::PropertyInspector, 0x4},
        {U::Appear, 0x10},
        {U::SettingsReceived, 0x40},
        {U::Authenticated, 0x100},
        {U::VoiceStateCreate, 0x200},
        {U::VoiceStateDelete, 0x400},
        {U::VoiceStateUpdate, 0x800},
        {U::SpeakingStart, 0x1000},
        {U::SpeakingStop, 0x2000},
        {U::VoiceConnectionStatus, 0x4000},
        {U::MessageCreate, 0x8000},
        {U::ChatterExpired, 0x10000},
        {U::SelectedVoiceChannel, 0x20000},
        {U::ServerList, 0x40000},
        {U::ChannelList, 0x80000},
        {U::ChannelMembers, 0x100000},
        {U::ServerWidget, 0x200000},
        {U::ServerStatus, 0x400000},
        {U::Notification, 0x800000},
        {U::VoiceSettings, 0x1000000},
        {U::Mute, 0x2000000},
        {U::Deaf, 0x4000000},
        {U::InputVolume, 0x8000000},
        {U::OutputVolume, 0x10000000},
        {U::PttMode, 0x20000000},
        {U::InputDevice, 0x40000000},
        {U::OutputDevice, 0x80000000},
        {U::InputDeviceList, 0x100000000},
        {U::OutputDeviceList, 0x200000000},
        {U::Soundboard, 0x400000000},
        {U::GuildActivity, 0x800000000},
        {U::SelectVoiceChannelFailed, 0x1000000000},
        {U::Redraw, 0x112},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.value);
        EXPECT_EQ(static_cast<std::uint64_t>(f.flag), f.value);
    }
    // SelectVoiceChannelFailed is bit 36, so a 32-bit underlying type could not hold the set.
    EXPECT_EQ(sizeof(U), 8u);
}

TEST(UpdateType, Operators) {
    EXPECT_EQ(U::Major | U::Appear, static_cast<U>(0x11));
    EXPECT_EQ((U::Redraw & U::Appear), U::Appear);
    EXPECT_EQ(U::Mute ^ U::Mute, U::None);
    EXPECT_EQ(~U::None, static_cast<U>(~0ull));
    EXPECT_FALSE(U::Deaf & U::Mute);
    EXPECT_TRUE(U::Redraw & U::Refresh);

    // Multiplying by a bool keeps the mask on true and gives None on false, in either operand
    // order, so a flag can be added conditionally without a branch.
    EXPECT_EQ(U::Mute * false, U::None);
    EXPECT_EQ(U::Mute * true, U::Mute);
    EXPECT_EQ(true * U::Deaf, U::Deaf);
    EXPECT_EQ(false * U::Deaf, U::None);

    U a = U::Mute;
    // Comparing addresses proves that the operator returns a itself and not a copy.
    EXPECT_EQ(&(a |= U::Deaf), &a);
    EXPECT_EQ(a, U::Mute | U::Deaf);
    a &= U::Deaf;
    EXPECT_EQ(a, U::Deaf);
    a ^= U::Major;
    EXPECT_EQ(a, U::Deaf | U::Major);
    a *= true;
    EXPECT_EQ(a, U::Deaf | U::Major);
    a *= false;
    EXPECT_EQ(a, U::None);
}

TEST(UpdateType, UpdateIsAny) {
    EXPECT_TRUE(DiscordManager::UpdateIsAny(U::Appear, U::Redraw, U::Mute));
    EXPECT_FALSE(DiscordManager::UpdateIsAny(U::Deaf, U::Redraw, U::Mute));
    // One shared bit is enough: Major matches nothing in the list, but Deaf does.
    EXPECT_TRUE(DiscordManager::UpdateIsAny(U::Deaf | U::Major, U::Redraw, U::Mute, U::Deaf));
    EXPECT_FALSE(DiscordManager::UpdateIsAny(static_cast<U>(0x8), U::Redraw, U::Mute, U::Deaf, U::Major))
        << "bit 3 is no flag";
    EXPECT_FALSE(DiscordManager::UpdateIsAny(U::None, U::Redraw));
}
