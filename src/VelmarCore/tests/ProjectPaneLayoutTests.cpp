/*
 * Pins how a pane layout keeps a horizontal and a vertical weight for each resource UUID. Values
 * enter through setWeights, JSON decoding or direct assignment to the public resourceWeights map;
 * the first two normalise before storing, the last doesn't, so weights() normalises again on
 * reading. The JSON form is one flat array that alternates identifier and weights object, which is
 * why pair order, repeated identifiers and odd lengths get tests of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VelmarCore/ProjectPaneLayout.h"

using namespace VelmarCore;
using Weights = ProjectPaneLayout::Weights;

namespace {
const UUID a = *UUID::fromString("0F8FAD5B-D9CB-469F-A165-70867728950E");
const UUID b = *UUID::fromString("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
}  // namespace

TEST(ProjectPaneLayout, NormalizesComponents) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double input, expected;
    };
    // The accepted range is 0.000001 to 1000000. Finite positive values outside it move to the
    // nearer bound, so 2000000 gives 1000000 and 1e-9 gives 0.000001. Zero, negative, infinite and
    // NaN inputs carry no usable proportion and become the neutral 1, so infinity does not end at
    // the upper bound.
    const std::vector<Case> cases{
        {0.5, 0.5},       {2000000, 1000000}, {1e-9, 0.000001}, {0, 1},   {-0.0, 1}, {-3, 1},
        {inf, 1},         {-inf, 1},          {std::nan(""), 1}, {1e6, 1e6}, {1e-6, 1e-6},
        {std::numeric_limits<double>::denorm_min(), 0.000001},  {123.456, 123.456},
    };
    for (const auto& c : cases) {
        ProjectPaneLayout layout;
        layout.setWeights(Weights(c.input, 2), a);
        // Checking the map as well as the getter shows that setWeights stores the normalised
        // number; weights() alone would hide a raw one.
        EXPECT_EQ(layout.resourceWeights.at(a).horizontal, c.expected) << c.input;
        EXPECT_EQ(layout.weights(a).horizontal, c.expected) << c.input;
    }
}

TEST(ProjectPaneLayout, ReadsAndStoresWeights) {
    ProjectPaneLayout layout;
    // An identifier without an entry reads as 1 by 1.
    EXPECT_EQ(layout.weights(a), Weights(1, 1));

    layout.setWeights(Weights(0.5, 2000000), a);
    EXPECT_EQ(layout.weights(a), Weights(0.5, 1000000));

    // A direct assignment is kept as is, but reading normalises it.
    layout.resourceWeights.at(a).horizontal = 5000000;
    EXPECT_EQ(layout.resourceWeights.at(a).horizontal, 5000000);
    // Index 1 is the weights object, since index 0 holds its identifier. Writing takes the raw map
    // value, so 5000000 reaches the JSON although weights() reports 1000000.
    EXPECT_EQ(layout.toJSON()["resourceWeights"][1]["horizontal"], 5000000);
    EXPECT_EQ(layout.weights(a).horizontal, 1000000);
}

TEST(ProjectPaneLayout, RetainResources) {
    ProjectPaneLayout layout;
    layout.setWeights(Weights(2, 3), a);
    layout.setWeights(Weights(4, 5), b);
    // Retaining only removes: a goes because it isn't listed, and the random identifier gets no
    // entry, which leaves b alone.
    layout.retainResources({b, UUID::random()});
    EXPECT_EQ(layout.resourceWeights.size(), 1u);
    EXPECT_TRUE(layout.resourceWeights.contains(b));
    layout.retainResources({});
    EXPECT_TRUE(layout.resourceWeights.empty());
}

TEST(ProjectPaneLayout, JSONForm) {
    EXPECT_EQ(ProjectPaneLayout().toJSON(), JSON::parse(R"({"resourceWeights":[]})"));
    for (const char* empty : {"{}", R"({"resourceWeights":null})", R"({"resourceWeights":[]})"}) {
        auto layout = decodeText<ProjectPaneLayout>(empty);
        ASSERT_TRUE(layout) << empty;
        EXPECT_TRUE(layout->resourceWeights.empty()) << empty;
    }

    struct Case {
        const char* weights;
        Weights expected;
    };
    const std::vector<Case> cases{
        {"{}", Weights(1, 1)},
        {R"({"horizontal":null,"vertical":null,"depth":9})", Weights(1, 1)},
        {R"({"horizontal":-2,"vertical":0.25})", Weights(1, 0.25)},
        {R"({"horizontal":1e9})", Weights(1000000, 1)},
    };
    for (const auto& c : cases) {
        // The identifier is in lower case here and must still match a; writing, checked further
        // down, gives upper case.
        auto layout = decodeText<ProjectPaneLayout>(
            std::string(R"({"resourceWeights":["0f8fad5b-d9cb-469f-a165-70867728950e",)") + c.weights + "]}");
        ASSERT_TRUE(layout) << c.weights;
        // Reading the map directly proves that decoding itself normalises: -2 becomes 1 and 1e9
        // becomes 1000000 before weights() is involved.
        EXPECT_EQ(layout->resourceWeights.at(a), c.expected) << c.weights;
    }

    ProjectPaneLayout one;
    one.setWeights(Weights(2, 3), a);
    EXPECT_EQ(one.toJSON(), JSON::parse(R"({"resourceWeights":["0F8FAD5B-D9CB-469F-A165-70867728950E",
        {"horizontal":2.0,"vertical":3.0}]})"));
}

TEST(ProjectPaneLayout, PairOrderAndRepeats) {
    const std::string pa = R"("0F8FAD5B-D9CB-469F-A165-70867728950E",{"horizontal":2})";
    const std::string pb = R"("7C9E6679-7425-40DE-944B-E07FC1F90AE7",{"vertical":3})";
    auto first = decodeText<ProjectPaneLayout>(R"({"resourceWeights":[)" + pa + "," + pb + "]}");
    auto second = decodeText<ProjectPaneLayout>(R"({"resourceWeights":[)" + pb + "," + pa + "]}");
    ASSERT_TRUE(first && second);
    // Equality ignores the order of pairs in the array.
    EXPECT_EQ(*first, *second);

    auto repeated = decodeText<ProjectPaneLayout>(
        R"({"resourceWeights":[)" + pa + R"(,"0F8FAD5B-D9CB-469F-A165-70867728950E",{"horizontal":7}]})");
    ASSERT_TRUE(repeated);
    // For a repeated identifier the later pair wins, so 7 replaces 2 and the document is still
    // accepted.
    EXPECT_EQ(repeated->resourceWeights.at(a).horizontal, 7);
}

TEST(ProjectPaneLayout, RefusesMalformedDocuments) {
    // One bad element refuses the whole document. Weights of the wrong type are not converted or
    // replaced by 1, unlike a missing or null weight, which JSONForm accepts.
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"resourceWeights":["0F8FAD5B-D9CB-469F-A165-70867728950E",{},"7C9E6679-7425-40DE-944B-E07FC1F90AE7"]})",
         "three elements"},
        {R"({"resourceWeights":{}})", "object instead of array"},
        {R"({"resourceWeights":["pane-1",{}]})", "identifier not a UUID"},
        {R"({"resourceWeights":[7,{}]})", "identifier not a string"},
        {R"({"resourceWeights":["0F8FAD5B-D9CB-469F-A165-70867728950E",[1,1]]})", "weights not an object"},
        {R"({"resourceWeights":["0F8FAD5B-D9CB-469F-A165-70867728950E",{"horizontal":"2"}]})", "text weight"},
        {R"({"resourceWeights":["0F8FAD5B-D9CB-469F-A165-70867728950E",{"vertical":true}]})", "Boolean weight"},
    };
    for (const auto& [text, why] : cases) EXPECT_FALSE(decodeText<ProjectPaneLayout>(text)) << why;
}
