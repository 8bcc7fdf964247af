/*
 * Pins the JSON text that carries a pane drag. encoded() has to produce one exact byte sequence,
 * while decoded() also reads looser spellings of the same object and answers nullopt for the
 * payloads it refuses. The tests share no state and draw fresh random UUIDs.
 */
#include <gtest/gtest.h>

#include "VelmarTerminal/ProjectPaneDrag.h"

using VelmarCore::UUID;
using VelmarTerminal::ProjectPaneDrag;

TEST(ProjectPaneDrag, RoundTripsThroughItsCompactForm) {
    const ProjectPaneDrag drag(UUID::random(), UUID::random());
    const auto bytes = drag.encoded();
    // Two 36-character UUIDs make 72 bytes; the braces, quotes, colons, comma and two 9-letter
    // names add 31.
    EXPECT_EQ(bytes.size(), 103u);
    EXPECT_EQ(bytes.find_first_of(" \n\t\r"), std::string::npos);
    EXPECT_EQ(bytes, VelmarCore::encodeJSON(drag.toJSON()));
    EXPECT_EQ(bytes, "{\"projectID\":\"" + drag.projectID().uuidString() + "\",\"sessionID\":\"" +
                         drag.sessionID().uuidString() + "\"}");
    EXPECT_EQ(ProjectPaneDrag::decoded(bytes), drag);
    EXPECT_EQ(ProjectPaneDrag::contentType, "local.dravenli.velmarix.project-pane");
}

TEST(ProjectPaneDrag, ReadersAreLenientAboutOrderCaseAndExtraMembers) {
    const auto project = UUID::random(), session = UUID::random();
    const ProjectPaneDrag expected(project, session);
    auto lower = [](std::string s) {
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string reordered = "{ \"extra\": [1, 2], \"sessionID\": \"" + lower(session.uuidString()) +
                                  "\", \"projectID\": \"" + project.uuidString() + "\" }";
    EXPECT_EQ(ProjectPaneDrag::decoded(reordered), expected);
}

TEST(ProjectPaneDrag, RefusesWhatIsNotAPaneDrag) {
    const std::string p = UUID::random().uuidString(), s = UUID::random().uuidString();
    // An array and null are valid JSON too, but the top level has to be an object.
    const std::vector<std::string> refused = {
        "{\"projectID\":\"" + p + "\"}",
        "{\"projectID\":\"" + p + "\",\"sessionID\":42}",
        "{\"projectID\":\"" + p + "\",\"sessionID\":\"not-a-uuid\"}",
        "{\"projectID\":\"" + p + "\",\"sessionID\":\"" + s + "\"",
        "[\"" + p + "\",\"" + s + "\"]",
        "",
        "null",
    };
    for (const auto& payload : refused) EXPECT_EQ(ProjectPaneDrag::decoded(payload), std::nullopt) << payload;

    // A valid object padded to exactly 1,024 bytes is too large; 1,023 passes.
    std::string object = "{\"projectID\":\"" + p + "\",\"sessionID\":\"" + s + "\"}";
    // The spaces go in before the closing brace, where JSON allows them, so only the size changes.
    // For 1,024 the 103-byte object gives 102 bytes, 921 spaces and the brace. A size below the
    // object's own would wrap the unsigned subtraction.
    auto padded = [&](std::size_t size) { return object.substr(0, object.size() - 1) + std::string(size - object.size(), ' ') + "}"; };
    EXPECT_EQ(padded(1024).size(), 1024u);
    EXPECT_EQ(ProjectPaneDrag::decoded(padded(1024)), std::nullopt);
    EXPECT_NE(ProjectPaneDrag::decoded(padded(1023)), std::nullopt);
}
