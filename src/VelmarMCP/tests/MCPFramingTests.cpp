/*
 * These tests follow a message from raw bytes to a decoded object and back. MCPLineStream cuts a
 * descriptor into lines, MCPJSON checks and decodes a line or encodes an object, MCPRequestID
 * narrows a decoded value to a usable id, and MCPLineTransport writes a line out. The stream tests
 * write into a Pipe and read through drain, which turns the stream's end into a final text so that
 * lines and ending compare as one list. The stream's reader works ahead of its caller up to a
 * queue limit, and several tests depend on that.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPLineTransport.h"
#include "VelmarMCP/MCPRequestID.h"

using namespace VelmarMCP;

namespace {

std::string nested(std::size_t depth) {
    // depth brackets inside the top-level object: {"a":[[...]]}
    return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

struct Pipe {
    // The members hide the system calls of the same names, which is why the calls in this struct
    // are written with a leading "::". A value of -1 means already closed.
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0) ::close(read);
    }
    // Loops because a write may take only part of the bytes. It blocks while the pipe is full, so
    // a text larger than the pipe needs a reader at work.
    void send(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(write, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    // Resetting to -1 makes a second call harmless: the destructor calls this again after a test
    // has closed the end itself, and by then the number may belong to another descriptor.
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Everything the stream gives until its end, the end last (as a text).
std::vector<std::string> drain(MCPLineStream& stream) {
    std::vector<std::string> out;
    for (;;) {
        auto next = stream.next();
        if (auto* line = std::get_if<std::string>(&next)) {
            out.push_back(*line);
            continue;
        }
        // An end without an error is a normal end of input; one that carries an error means
        // reading failed.
        auto error = std::get<MCPLineEnd>(next).error;
        out.push_back(!error ? "<end>" : "<read>");
        return out;
    }
}

}  // namespace

TEST(MCPJSON, DecodeKeepsWithinTheLimitsAndTellsBatchesFromGarbage) {
    // 31 arrays inside the top-level object make 32 open brackets, the deepest nesting accepted.
    EXPECT_TRUE(MCPJSON::decode(nested(31)));
    // The string sits at the full depth and is itself full of brackets, so counting any of them
    // would refuse the line. The escaped quote in its middle must not end the string, or the four
    // brackets after it would count.
    EXPECT_TRUE(MCPJSON::decode("{\"a\":" + std::string(31, '[') + "\"[[[[{{\\\"[[[[\"" + std::string(31, ']') + "}"));
    EXPECT_EQ(MCPJSON::decode(nested(32)).error(), MCPJSONError::malformed);  // 33 open brackets

    struct Case {
        std::string line;
        MCPJSONError error;
    };
    // The error depends on whether the text parses: valid JSON whose top level is not an object is
    // an invalid request, while blank, broken or badly encoded text is malformed. 1e999 is beyond
    // the range of a double, and \xc0\xaf is an overlong UTF-8 form. The explicit lengths 9 and 8
    // keep the NUL bytes, which a plain literal would cut off.
    const std::vector<Case> cases = {
        {"[]", MCPJSONError::invalidRequest},
        {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", MCPJSONError::invalidRequest},
        {"\"text\"", MCPJSONError::invalidRequest},
        {"7", MCPJSONError::invalidRequest},
        {"null", MCPJSONError::invalidRequest},
        {"", MCPJSONError::malformed},
        {" \t", MCPJSONError::malformed},
        {"\r", MCPJSONError::malformed},
        {"{", MCPJSONError::malformed},
        {"}{", MCPJSONError::malformed},
        {"{\"a\":\"open}", MCPJSONError::malformed},
        {"{\"a\":[}", MCPJSONError::malformed},
        {"{\"a\":\"\xff\"}", MCPJSONError::malformed},
        {"{\"a\":\"\xc0\xaf\"}", MCPJSONError::malformed},
        {"{\"a\":1e999}", MCPJSONError::malformed},
        {"{\"a\":1} x", MCPJSONError::malformed},
        {std::string("{\"a\":1}\0x", 9), MCPJSONError::malformed},
        {std::string("{\"a\":1}\0", 8), MCPJSONError::malformed},
    };
    for (const auto& c : cases) {
        auto decoded = MCPJSON::decode(c.line);
        ASSERT_FALSE(decoded) << c.line;
        EXPECT_EQ(decoded.error(), c.error) << c.line;
    }

    // Lines are split on the line feed alone, so a sender that ends them with CRLF leaves the
    // carriage return for decode to accept.
    auto crlf = MCPJSON::decode("{\"id\":1}\r");
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->at("id"), JSONValue::number(1));

    // Exactly the limit decodes; one byte more does not.
    std::string exact = "{\"a\":\"" + std::string(MCPJSON::lineLimit - 8, 'x') + "\"}";
    // The text around the x's takes eight bytes, six before and two after, hence the limit minus
    // 8.
    ASSERT_EQ(exact.size(), MCPJSON::lineLimit);
    EXPECT_TRUE(MCPJSON::decode(exact));
    // A trailing space is legal JSON whitespace, so length alone can be the reason for this
    // refusal.
    EXPECT_EQ(MCPJSON::decode(exact + " ").error(), MCPJSONError::malformed);
}

TEST(MCPJSON, NestingPreScanCountsBracketsOutsideStringsOnly) {
    EXPECT_TRUE(MCPJSON::nestingIsBounded("{\"a\":\"[[[{{{\"}"));
    EXPECT_TRUE(MCPJSON::nestingIsBounded("[}"));  // kinds are the parser's business
    // Equal numbers of opening and closing brackets are not enough: here the closing one comes
    // before anything is open.
    EXPECT_FALSE(MCPJSON::nestingIsBounded("]["));
    EXPECT_FALSE(MCPJSON::nestingIsBounded("{"));
    EXPECT_FALSE(MCPJSON::nestingIsBounded("{\"a\":\"\\\"}"));  // the escaped quote leaves the string open
    // Depth 32 passes and 33 fails, the same bound that decode shows above.
    EXPECT_TRUE(MCPJSON::nestingIsBounded(std::string(32, '[') + std::string(32, ']')));
    EXPECT_FALSE(MCPJSON::nestingIsBounded(std::string(33, '[') + std::string(33, ']')));
}

TEST(MCPJSON, EncodeWritesCompactSortedTextWithPlainIntegers) {
    JSONObject message = {{"jsonrpc", JSONValue::string("2.0")},
                          {"id", JSONValue::number(1)},
                          {"result", JSONValue::object({})}};
    // Keys come out sorted although the message was built in another order, and whole numbers
    // carry no fraction.
    EXPECT_EQ(*MCPJSON::encode(message), R"({"id":1,"jsonrpc":"2.0","result":{}})");

    JSONObject values = {{"z", JSONValue::object({{"b", JSONValue::number(-32600)}, {"a", JSONValue::number(1.5)}})},
                         {"path", JSONValue::string("a/b\n\"\x01")},
                         {"big", JSONValue::number(1e300)},
                         {"list", JSONValue::array({JSONValue::boolean(true), JSONValue::null()})}};
    // Sorting reaches nested objects too. The slash stays plain here, while encodeValue with true
    // as its second argument escapes it below.
    EXPECT_EQ(*MCPJSON::encode(values),
              R"({"big":1e+300,"list":[true,null],"path":"a/b\n\"\u0001","z":{"a":1.5,"b":-32600}})");
    EXPECT_EQ(*MCPJSON::encodeValue(JSONValue::string("a/b"), true), R"("a\/b")");

    // A number too large for a plain integer reads back as the same double.
    auto round = MCPJSON::decode(*MCPJSON::encode({{"n", JSONValue::number(9007199254740993.0 * 3)}}));
    // The literal is 2^53 + 1, which a double rounds to 2^53, so the number compared is 3 × 2^53 =
    // 27021597764222976.
    EXPECT_EQ(round->at("n"), JSONValue::number(9007199254740993.0 * 3));

    // JSON has no way to write infinity, and a string that is not valid UTF-8 is refused with the
    // same error.
    EXPECT_EQ(MCPJSON::encode({{"n", JSONValue::number(std::numeric_limits<double>::infinity())}}).error(),
              MCPJSONEncodeError::unencodable);
    EXPECT_EQ(MCPJSON::encode({{"s", JSONValue::string("\xff")}}).error(), MCPJSONEncodeError::unencodable);

    // {"a":"..."} of exactly the limit is written; one byte more is too large.
    JSONObject exact = {{"a", JSONValue::string(std::string(MCPJSON::lineLimit - 8, 'x'))}};
    EXPECT_EQ(MCPJSON::encode(exact)->size(), MCPJSON::lineLimit);
    // One x more than above, so the encoded text is one byte over the limit.
    exact["a"] = JSONValue::string(std::string(MCPJSON::lineLimit - 7, 'x'));
    EXPECT_EQ(MCPJSON::encode(exact).error(), MCPJSONEncodeError::tooLarge);
}

TEST(MCPRequestID, AcceptsIntegersAndShortTextsInTheirOwnForm) {
    // Wraps the value in an object because decode accepts nothing else at the top level.
    const auto id = [](const char* json) { return MCPRequestID::make(MCPJSON::decode(std::string("{\"v\":") + json + "}")->at("v")); };
    EXPECT_EQ(id("7"), MCPRequestID::number(7));
    EXPECT_EQ(id("7.0"), MCPRequestID::number(7));
    EXPECT_EQ(id("7e0"), MCPRequestID::number(7));
    EXPECT_EQ(id("-3"), MCPRequestID::number(-3));
    EXPECT_EQ(id("0"), MCPRequestID::number(0));
    // 2^53 - 1 is the largest id accepted in either direction; 2^53 is among the refused values
    // below.
    EXPECT_EQ(id("9007199254740991"), MCPRequestID::number(9007199254740991));
    EXPECT_EQ(id("-9007199254740991"), MCPRequestID::number(-9007199254740991));
    EXPECT_EQ(id("\"\""), MCPRequestID::string(""));
    EXPECT_EQ(id("\"7\""), MCPRequestID::string("7"));
    // The number 7 and the text "7" are different ids, so an answer to one cannot be matched to
    // the other.
    EXPECT_NE(id("\"7\""), id("7"));
    EXPECT_NE(std::hash<MCPRequestID>{}(*id("\"7\"")), std::hash<MCPRequestID>{}(*id("7")));
    for (const char* refused : {"1.5", "9007199254740992", "true", "null", "[]", "{}"}) EXPECT_FALSE(id(refused)) << refused;
    // Texts may have up to 256 characters; 257 is refused, and so is an absent value.
    EXPECT_TRUE(MCPRequestID::make(JSONValue::string(std::string(256, 'x'))));
    EXPECT_FALSE(MCPRequestID::make(JSONValue::string(std::string(257, 'x'))));
    EXPECT_FALSE(MCPRequestID::make(std::optional<JSONValue>()));

    // An id is written back in its own kind: 7.0 returns as the integer 7, and "7" stays a text.
    EXPECT_EQ(*MCPJSON::encode({{"id", id("7.0")->json()}}), R"({"id":7})");
    EXPECT_EQ(*MCPJSON::encode({{"id", id("\"7\"")->json()}}), R"({"id":"7"})");
}

TEST(MCPLineStream, SplitsOnLineFeedsOnlyAndReplacesOverlongLines) {
    Pipe pipe;
    MCPLineStream stream(pipe.read);
    const std::string exact(MCPJSON::lineLimit, 'a');
    const std::string overlong(MCPJSON::lineLimit + 1, 'b');
    const std::string big(10000, 'c');  // assembled across reads
    // Covers a carriage return that stays in its line, an empty line, and an overlong line that
    // arrives as an empty text in its place. decode calls an empty text malformed, so such a line
    // still shows up as an error.
    pipe.send("one\ntwo\r\n\n" + exact + "\n" + overlong + "\nnext\n" + big + "\n");
    pipe.send("spl");
    // These eight bytes hold a NUL and complete the "spl" sent before, giving one line of ten
    // bytes.
    pipe.send(std::string("it\0zero\n", 8));
    // No line feed follows, yet the rest is delivered as a line when the pipe closes.
    pipe.send("last");
    pipe.closeWrite();
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"one", "two\r", "", exact, "", "next", big,
                                                       std::string("split\0zero", 10), "last", "<end>"}));
}

TEST(MCPLineStream, EndsAtOnceOnEmptyInputAndDeliversATrailingOverlongLine) {
    {
        Pipe pipe;
        MCPLineStream stream(pipe.read);
        pipe.closeWrite();
        EXPECT_EQ(drain(stream), std::vector<std::string>{"<end>"});
    }
    {
        Pipe pipe;
        MCPLineStream stream(pipe.read);
        // The overlong text has no line feed, so only the end of input completes it. It still
        // counts as one line, replaced by an empty text.
        pipe.send(std::string(MCPJSON::lineLimit + 5, 'x'));
        pipe.closeWrite();
        EXPECT_EQ(drain(stream), (std::vector<std::string>{"", "<end>"}));
    }
}

TEST(MCPLineStream, AThirtyThirdCompleteLineWaitsInThePipeUntilThereIsRoom) {
    Pipe pipe;
    // Declared after the pipe, so the stream is destroyed first, while the descriptor it reads is
    // still open.
    MCPLineStream stream(pipe.read);
    std::string burst;
    std::vector<std::string> expected;
    for (int i = 1; i <= 1000; ++i) {
        expected.push_back("line" + std::to_string(i));
        burst += expected.back() + "\n";
    }
    expected.push_back("<end>");
    // The burst is 7893 bytes. It has to fit because the reader stops taking bytes when its queue
    // is full, and send would then block for good.
    ASSERT_LT(burst.size(), 65536u) << "must fit the pipe";
    pipe.send(burst);
    pipe.closeWrite();
    stream.waitUntilWaiting(MCPLineStream::queueLimit);
    // The reader holds back: what its first read did not take stays in the pipe.
    int unread = 0;
    ASSERT_EQ(::ioctl(pipe.read, FIONREAD, &unread), 0);
    EXPECT_GE(static_cast<std::size_t>(unread), burst.size() - MCPLineStream::readSize);
    EXPECT_EQ(drain(stream), expected) << "nothing lost, in order, and a normal end";
}

TEST(MCPLineStream, AnAbandonedStreamWhoseQueueIsFullReadsOnToTheEnd) {
    Pipe pipe;
    std::string burst;
    for (int i = 0; i < 40; ++i) burst += "line\n";
    {
        MCPLineStream stream(pipe.read);
        pipe.send(burst);
        // Makes sure the reader is already held back by a full queue when the stream is destroyed
        // at the end of this block.
        stream.waitUntilWaiting(MCPLineStream::queueLimit);
    }
    // Several times what the pipe holds: the write returns only if the
    // reader, released, reads on and discards.
    pipe.send(std::string(std::size_t{1} << 21, 'x') + "\n");
    pipe.closeWrite();
}

TEST(MCPLineStream, ReadFailureEndsTheStreamAndDropsThePartialLine) {
    // A descriptor that cannot be read: a write-only pipe end.
    Pipe pipe;
    MCPLineStream stream(pipe.write);
    // The read fails rather than finding an end, so the marker is "<read>" and not "<end>".
    EXPECT_EQ(drain(stream), std::vector<std::string>{"<read>"});
}

TEST(MCPLineTransport, OutputWritesOneLineAndReportsAClosedPipe) {
    Pipe pipe;
    ASSERT_TRUE(MCPLineTransport::output("{\"a\":1}", pipe.write));
    char buffer[16] = {};
    // Seven bytes of text plus the line feed that output adds.
    ASSERT_EQ(::read(pipe.read, buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "{\"a\":1}\n");
    ::close(pipe.read);
    pipe.read = -1;
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE has to be ignored first: by default, writing to a pipe without a reader kills the
    // process before the write can return EPIPE.
    auto failed = MCPLineTransport::output("x", pipe.write);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), EPIPE);
}
