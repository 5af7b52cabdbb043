/*
 * Runs JSON arguments through a nested rule set and compares the resulting message word for word.
 * One schema serves all cases: each text is parsed, checked against it, and yields either no
 * message or one that names the offending value by its path.
 */
#include "ArgsSchema.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using Schema = ArgsSchema;

namespace {

// The rules of a voice-settings request, nested as Discord's are.
const Schema& settings() {
    // Built on the first call and then shared by reference. A member without required() may be
    // absent, which is why an empty object passes, while a shortcut entry needs both type and
    // code.
    static const Schema schema = Schema::object(
        {{"input", Schema::object({{"device_id", Schema::string()}, {"volume", Schema::number().min(0).max(100)}})},
         {"mode", Schema::object({{"type", Schema::string().valid({"PUSH_TO_TALK", "VOICE_ACTIVITY"})},
                                  {"shortcut", Schema::array(Schema::object({{"type", Schema::number().integer().min(0).max(3).required()},
                                                                             {"code", Schema::number().required()}}))}})},
         {"channel_id", Schema::string().nullable()},
         {"mute", Schema::boolean()}});
    return schema;
}

} // namespace

TEST(ArgsSchema, RefusesWhatDiscordsValidatorRefusesInItsWords) {
    struct Case {
        const char* args;
        const char* failure;  // "" when accepted
    };
    // Bounds are inclusive: a volume of 100 passes and 100.5 fails. Paths join members with dots
    // and array positions with a zero-based index, so the second shortcut entry is
    // mode.shortcut[1]. The root has no name of its own and is reported as "value".
    const Case cases[] = {
        {R"({})", ""},
        {R"({"mute":true,"input":{"volume":100,"device_id":"mic"},"channel_id":null})", ""},
        {R"({"input":{"volume":100.5}})", R"("input.volume" must be less than or equal to 100)"},
        {R"({"input":{"volume":-1}})", R"("input.volume" must be greater than or equal to 0)"},
        {R"({"input":{"volume":"50"}})", R"("input.volume" must be a number)"},
        {R"({"input":{"device_id":""}})", R"("input.device_id" is not allowed to be empty)"},
        {R"({"input":{"available_devices":[]}})", R"("input.available_devices" is not allowed)"},
        {R"({"mute":1})", R"("mute" must be a boolean)"},
        {R"({"channel_id":5})", R"("channel_id" must be a string)"},
        {R"({"mode":{"type":"ALWAYS"}})", R"("mode.type" must be one of [PUSH_TO_TALK, VOICE_ACTIVITY])"},
        {R"({"mode":{"shortcut":[{"type":0,"code":12},{"type":4,"code":1}]}})",
         R"("mode.shortcut[1].type" must be less than or equal to 3)"},
        {R"({"mode":{"shortcut":[{"type":1.5,"code":1}]}})", R"("mode.shortcut[0].type" must be an integer)"},
        {R"({"mode":{"shortcut":[{"type":1}]}})", R"("mode.shortcut[0].code" is required)"},
        {R"({"input":null})", R"("input" must be of type object)"},
        {R"([])", R"("value" must be of type object)"},
        {R"({"volume":1})", R"("volume" is not allowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto failure = settings().check(json::parse(c.args));
        // An accepted input has no message, and value_or turns that into the empty string the
        // table uses for success.
        EXPECT_EQ(failure.value_or(""), c.failure);
    }
}
