/*
 * Exercises the layout of a simulated device: actions are placed on keys and dials, moved, grouped
 * into multi-actions, removed, saved and restored. A Profile is built with its columns, rows and
 * dials and a maker of contexts, and looks up in a Manifest what an action may do. The editing
 * calls return an empty string on success and the reason otherwise. The counting context maker
 * makes identities predictable, so the order of calls in a case decides which context each action
 * gets, and reordering them changes the expected values.
 */
#include "Profile.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

// Five actions that differ in where they may go. Only key.a and key.b may join a multi-action; the
// others leave SupportedInMultiActions out, which reads as false. The folder need not exist, since
// no pictures are named.
Manifest manifest() {
    std::string error;
    auto parsed = Manifest::parse(json::parse(R"({"CodePath": "x", "Actions": [
        {"UUID": "key.a", "Controllers": ["Keypad"], "SupportedInMultiActions": true},
        {"UUID": "key.b", "Controllers": ["Keypad"], "SupportedInMultiActions": true},
        {"UUID": "key.solo", "Controllers": ["Keypad"]},
        {"UUID": "dial", "Controllers": ["Encoder"]},
        {"UUID": "both", "Controllers": ["Keypad", "Encoder"]}]})"),
                                  "/nonexistent", nullptr, error);
    // An ASSERT_ macro returns without a value and so does not compile in a function that returns
    // one; hence EXPECT_TRUE.
    EXPECT_TRUE(parsed) << error;
    return *parsed;
}

// Contexts c1, c2, ... in the order they are made.
Profile::ContextMaker counter() {
    // The number sits behind a shared pointer so that copies of the returned function go on with
    // one count instead of each starting again at c1. A new call of counter() does start again at
    // c1.
    auto next = std::make_shared<int>(0);
    return [next] { return "c" + std::to_string(++*next); };
}

// The first member tells a dial from a key. A dial keeps its index in the column's place and has
// row 0.
SlotId key(int column, int row) { return {false, column, row}; }
SlotId dial(int index) { return {true, index, 0}; }

} // namespace

TEST(SlotId, TextNamesKeysByColumnAndRowAndDialsByIndex) {
    EXPECT_EQ(key(3, 1).text(), "k3,1");
    EXPECT_EQ(dial(2).text(), "d2");
    // Parsing and writing back must give the same text, two-digit columns included.
    for (const char* text : {"k0,0", "k12,3", "d0", "d7"}) EXPECT_EQ(SlotId::parse(text)->text(), text);
    // The whole text has to match, so a tail as in "k1,1x" or "d1,0" is refused, as are a missing
    // number and a minus sign. "k99999,1" has the right form but too large a number.
    for (const char* bad : {"", "k", "k1", "k1,", "k,1", "k-1,0", "x1,1", "d", "d1,0", "k1,1x", "k99999,1"})
        EXPECT_FALSE(SlotId::parse(bad)) << bad;
}

// The rows run in order against one profile, so the outcome of a row depends on those before it:
// k0,0 is taken in the second row because the first filled it, while d0 is still free for "dial"
// after key.a was refused there. With 5 columns, 3 rows and 2 dials the last key is k4,2 and the
// last dial d1, so k5,0 and d2 do not exist.
TEST(Profile, PlacesActionsOnlyWhereTheyFit) {
    const Manifest m = manifest();
    Profile profile(5, 3, 2, counter());
    struct Case {
        SlotId slot;
        const char* action;
        std::string error;
    };
    const Case cases[] = {
        {key(0, 0), "key.a", ""},
        {key(0, 0), "key.b", "k0,0 is taken"},
        {dial(0), "key.a", "key.a does not go on a dial"},
        {key(1, 0), "dial", "dial does not go on a key"},
        {dial(0), "dial", ""},
        {dial(1), "both", ""},
        {key(1, 0), "both", ""},
        {key(5, 0), "key.a", "there is no key k5,0"},
        {dial(2), "dial", "there is no dial d2"},
        {key(2, 0), "nothing", "the plug-in has no such action"},
    };
    for (const auto& c : cases) EXPECT_EQ(profile.place(c.slot, c.action, m), c.error) << c.slot.text() << " " << c.action;
    // The dial is the second successful placement and has c2, although three placements were
    // refused in between: a refusal uses up no context.
    EXPECT_EQ(profile.slot(key(0, 0))->members.front().context, "c1");
    EXPECT_EQ(profile.find("c2")->slot, dial(0));
}

TEST(Profile, MovesExchangeKeysOrFillAnEmptyOneButNeverCrossToDials) {
    const Manifest m = manifest();
    Profile profile(5, 3, 2, counter());
    profile.place(key(0, 0), "key.a", m);
    profile.place(key(1, 0), "key.b", m);
    profile.place(dial(0), "dial", m);
    // Both keys are occupied, so their contents change places: key.a with c1 goes to k1,0 and
    // key.b with c2 to k0,0.
    EXPECT_EQ(profile.move(key(0, 0), key(1, 0)), "");
    EXPECT_EQ(profile.slot(key(0, 0))->members.front().action, "key.b");
    EXPECT_EQ(profile.slot(key(1, 0))->members.front().action, "key.a");
    EXPECT_EQ(profile.move(key(1, 0), key(4, 2)), "");
    EXPECT_EQ(profile.slot(key(1, 0)), nullptr);
    EXPECT_EQ(profile.find("c1")->slot, key(4, 2));  // the context moves with its action
    // d1 is empty, so the refusal is about the kind of slot and not about space.
    EXPECT_EQ(profile.move(key(0, 0), dial(1)), "keys and dials do not exchange places");
    EXPECT_EQ(profile.move(key(3, 0), key(2, 0)), "k3,0 is empty");
    EXPECT_EQ(profile.remove(key(0, 0)), "");
    EXPECT_EQ(profile.remove(key(0, 0)), "k0,0 is empty");
}

// Three placements use c1 to c3. Grouping then makes two contexts, first c4 for the multi-action
// itself and then c5 for the added key.b, while key.a keeps c1 as the first member.
TEST(Profile, GroupingMakesAMultiActionOfTheActionsThatAllowIt) {
    const Manifest m = manifest();
    Profile profile(5, 3, 2, counter());
    profile.place(key(0, 0), "key.a", m);
    profile.place(key(1, 0), "key.solo", m);
    profile.place(dial(0), "dial", m);
    EXPECT_EQ(profile.group(key(0, 0), "key.b", m), "");
    const auto* multi = profile.slot(key(0, 0));
    ASSERT_TRUE(multi->multi);
    EXPECT_EQ(multi->context, "c4");  // the multi-action's own, made when it formed
    ASSERT_EQ(multi->members.size(), 2u);
    EXPECT_EQ(multi->members[1].context, "c5");
    EXPECT_TRUE(profile.find("c5")->multi);

    // The permission is asked of both sides: here the added action lacks it, in the next line the
    // one already on the key. The message names whichever action stands in the way.
    EXPECT_EQ(profile.group(key(0, 0), "key.solo", m), "key.solo cannot be part of a multi-action");
    EXPECT_EQ(profile.group(key(1, 0), "key.a", m), "key.solo cannot be part of a multi-action");
    EXPECT_EQ(profile.group(dial(0), "both", m), "dials hold no multi-actions");
    EXPECT_EQ(profile.group(key(2, 0), "key.a", m), "k2,0 is empty");

    // Members are addressed by position and close up after a removal, so key.b moves from 1 to 0.
    // The key remains a multi-action with one member, which is why the next call gets the answer
    // about the last member and not the one about holding no multi-action.
    EXPECT_EQ(profile.removeMember(key(0, 0), 0), "");
    EXPECT_EQ(profile.slot(key(0, 0))->members.front().action, "key.b");
    EXPECT_EQ(profile.removeMember(key(0, 0), 0), "the last member goes with the key");
    EXPECT_EQ(profile.removeMember(key(1, 0), 0), "k1,0 holds no multi-action");
}

// The contexts here are c1 for key.a, c2 for the multi-action, c3 for key.b, c4 for key.solo on
// k2,1 and c5 for the dial. So the title and state set through c4 belong to key.solo.
TEST(Profile, ASavedLayoutComesBackAsItWasAndWhatNoLongerFitsIsNamed) {
    const Manifest m = manifest();
    Profile profile(5, 3, 2, counter());
    profile.place(key(0, 0), "key.a", m, {{"volume", 5}});
    profile.group(key(0, 0), "key.b", m);
    profile.place(key(2, 1), "key.solo", m);
    profile.instance("c4")->title = "Mine";
    profile.instance("c4")->state = 1;
    profile.place(dial(1), "dial", m);

    std::string error;
    const json saved = profile.toJson();
    // The new counter would begin at c1 again, yet the restored layout equals the saved one,
    // contexts included: they are taken from the JSON and not made anew.
    const auto restored = Profile::fromJson(saved, m, counter(), error);
    ASSERT_TRUE(restored) << error;
    EXPECT_EQ(restored->toJson(), saved);
    EXPECT_EQ(restored->instance("c1")->settings, json({{"volume", 5}}));

    // A slot that does not fit is left out and named, and the rest still loads. k3,2 claims c1,
    // which k0,0 already holds, and it is k3,2 that goes.
    json damaged = saved;
    damaged["slots"]["k2,1"]["actions"][0]["action"] = "gone";       // the plug-in dropped it
    damaged["slots"]["k9,9"] = damaged["slots"]["d1"];                // outside the device
    damaged["slots"]["k3,2"] = {{"actions", {{{"action", "key.a"}, {"context", "c1"}}}}};  // a context used twice
    std::vector<std::string> dropped;
    const auto partly = Profile::fromJson(damaged, m, counter(), error, &dropped);
    ASSERT_TRUE(partly) << error;
    // The names are in text order, not in the order of the edits above, where k9,9 came before
    // k3,2.
    EXPECT_EQ(dropped, (std::vector<std::string>{"k2,1", "k3,2", "k9,9"}));
    EXPECT_TRUE(partly->slot(key(0, 0)));
    EXPECT_TRUE(partly->slot(dial(1)));

    // Faults of the document as a whole give no profile at all: not an object, another version, no
    // device, or a device with zero columns.
    for (const json& bad : {json(nullptr), json{{"version", 2}}, json{{"version", 1}, {"slots", json::object()}},
                            json{{"version", 1}, {"device", {{"columns", 0}, {"rows", 3}, {"dials", 0}}}, {"slots", json::object()}}}) {
        EXPECT_FALSE(Profile::fromJson(bad, m, counter(), error)) << bad.dump();
    }
}

// The plan is keyed by slot text and its entries hold either one "action" or a "multi" list. An
// entry that cannot be placed is passed over without failing the start: retired.action is unknown
// to the manifest, and "dial" does not go on a key.
TEST(Profile, AFirstStartFollowsThePlanThenFindsAPlaceForEveryOtherAction) {
    const Manifest m = manifest();
    const json plan = json::parse(R"({
      "k1,0": {"action": "key.b", "settings": {"server": "500"}},
      "k4,2": {"multi": [{"action": "key.a"}, {"action": "key.solo"}, {"action": "key.b", "settings": {"x": 1}}]},
      "d1": {"action": "dial"},
      "k2,0": {"action": "retired.action"},
      "k3,0": {"action": "dial"}
    })");
    const Profile profile = Profile::firstStart(5, 3, 2, plan, m, counter());
    EXPECT_EQ(profile.slot(key(1, 0))->members.front().settings, json({{"server", "500"}}));
    const auto* multi = profile.slot(key(4, 2));
    ASSERT_TRUE(multi && multi->multi);
    ASSERT_EQ(multi->members.size(), 2u);  // key.solo is not allowed in a multi-action
    EXPECT_EQ(multi->members[1].settings, json({{"x", 1}}));
    EXPECT_EQ(profile.slot(dial(1))->members.front().action, "dial");
    EXPECT_EQ(profile.slot(key(3, 0)), nullptr);  // a dial action planned on a key stays off it
    // What the plan did not place goes on the first free keys.
    EXPECT_EQ(profile.slot(key(0, 0))->members.front().action, "key.solo");
    // After the plan, key.solo and "both" are left, as key.a is already inside the multi-action.
    // k0,0 goes to key.solo, k1,0 is taken, and k2,0 is free because retired.action was not
    // placed. "both" lands on a key although d0 is free.
    EXPECT_EQ(profile.slot(key(2, 0))->members.front().action, "both");
    // Three slots from the plan (k1,0, k4,2 and d1) and two filled afterwards (k0,0 and k2,0).
    EXPECT_EQ(profile.slots().size(), 5u);
}
