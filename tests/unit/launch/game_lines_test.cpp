/*
 * Checks what happens to a game's output between its pipe and the page. Bytes read from the pipe
 * lose their secrets first, are then cut into lines of bounded length and sent through a channel,
 * and the forwarder passes them to the shell in batches and keeps a bounded copy. The redactor and
 * the splitter carry state from one read to the next, so the tests feed them the same text in
 * different pieces and call finish() at the end to get what they still hold. The later tests run
 * the reader, channel and forwarder as coroutines on one io_context, and look at the results once
 * run() has returned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "launch/game_lines.h"
#include "launch/game_output.h"
#include "support/recording_shell.h"

namespace vorn {
namespace {

// One splitter takes all the chunks, so a line begun in one chunk is completed by a later one.
// Lines come back with their line feeds still on.
std::vector<std::string> split_all(const std::vector<std::string>& chunks, std::size_t max = kMaxGameLineBytes) {
    LineSplitter splitter(max);
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) splitter.feed(chunk, lines);
    // finish() gives the tail that had no line feed, and nothing when there is none: "\n\n" gives
    // two lines, not three.
    if (auto last = splitter.finish()) lines.push_back(*last);
    return lines;
}

TEST(GameLines, RawLinesBecomeThePagesText) {
    struct Case {
        const char* label;
        std::string raw;
        std::string text;
    };
    // Only the run of CR and LF at the very end goes; a CR inside the line stays. In the last case
    // \xff is one invalid sequence and the cut-off \xe2\x82 another, so three bad bytes become two
    // replacement characters.
    const std::vector<Case> cases = {
        {"CR LF", "hello\r\n", "hello"},
        {"several CR before LF", "hello\r\r\r\n", "hello"},
        {"LF then CR mixed", "hello\n\r\n", "hello"},
        {"only a line feed", "\n", ""},
        {"inner CR and outer spaces stay", "  a\rb  \n", "  a\rb  "},
        {"invalid UTF-8", "ok\xff\xfe!\n", "ok\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"one replacement per invalid sequence", "c\xff\xe2\x82\n", "c\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(game_line_text(c.raw), c.text) << c.label;
}

// The stream redacted whole, split in two at every place, and byte by byte, gives `redacted`.
void expect_redacted_however_split(std::string_view label, std::string_view text,
                                   const std::vector<std::string>& secrets, std::string_view redacted) {
    // The split runs from 0 to the full length, both included, so an empty first feed and an empty
    // second feed are tried too. Each split needs a new redactor, since one holds bytes back
    // between feeds.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        SecretRedactor redactor(secrets);
        std::string out = redactor.feed(text.substr(0, at));
        out += redactor.feed(text.substr(at));
        out += redactor.finish();
        EXPECT_EQ(out, redacted) << label << ", split at " << at;
    }
    // With one byte per feed no call ever sees a whole secret, so this passes only if the redactor
    // remembers what it has read and holds back what may yet turn out to be part of one.
    SecretRedactor redactor(secrets);
    std::string out;
    for (char byte : text) out += redactor.feed(std::string_view(&byte, 1));
    EXPECT_EQ(out + redactor.finish(), redacted) << label << ", byte by byte";
}

TEST(SecretRedactor, RedactsWhereverTheStreamIsSplit) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> secrets;
        std::string redacted;
    };
    // Together the cases fix what counts as a piece of a secret: half of it or 16 bytes, whichever
    // is less. For 8 bytes that is 4, so "3456" goes and "345" stays; for 24 bytes it is 12; for
    // the 41-byte token it is 16, so 15 bytes stay. A secret shorter than 8 bytes is not looked
    // for. Pieces that overlap give one mark, while two whole secrets side by side give two.
    const std::vector<Case> cases = {
        {"every occurrence", "a=12345678 b=12345678.", {"12345678"}, "a=<redacted> b=<redacted>."},
        {"shorter than 8 bytes stays", "a=1234567", {"1234567"}, "a=1234567"},
        {"no secret at all", "abc", {""}, "abc"},
        {"a false start before the secret", "1231234567812", {"12345678"}, "123<redacted>12"},
        {"two secrets", "tok=12345678 code=abcdefgh!", {"12345678", "abcdefgh"}, "tok=<redacted> code=<redacted>!"},
        {"a short beginning at the end is given back", "end 123", {"12345678"}, "end 123"},
        {"a short beginning at a line end is given back", "a 123\nb 123\r\n", {"12345678"}, "a 123\nb 123\r\n"},
        {"all but the last byte at the end", "end 1234567", {"12345678"}, "end <redacted>"},
        {"half of it at the end", "end 1234", {"12345678"}, "end <redacted>"},
        {"all but the last byte at a line end", "a 1234567\nb", {"12345678"}, "a <redacted>\nb"},
        {"half of it before a carriage return", "a 1234\r\nb", {"12345678"}, "a <redacted>\r\nb"},
        {"all but the last byte, then more text", "a 1234567 b", {"12345678"}, "a <redacted> b"},
        {"all but the first byte", "a 2345678 b", {"12345678"}, "a <redacted> b"},
        {"half of it from the middle", "a 3456 b", {"12345678"}, "a <redacted> b"},
        {"less than half from the middle stays", "a 345 b 456\n", {"12345678"}, "a 345 b 456\n"},
        {"two in a row are two", "1234567812345678", {"12345678"}, "<redacted><redacted>"},
        {"pieces of two secrets that overlap are one", "x111122223333x", {"11112222", "22223333"}, "x<redacted>x"},
        {"the token but its last character, then the whole token",
         "tail: mc-SECRET-token-0123456789abcdefghijklmn\nmc-SECRET-token-0123456789abcdefghijklmno",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "tail: <redacted>\n<redacted>"},
        {"the token but its last character at the end", "tail: mc-SECRET-token-0123456789abcdefghijklmn",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "tail: <redacted>"},
        {"a fifth of the token at the end", "tail: mc-SECRE", {"mc-SECRET-token-0123456789abcdefghijklmno"},
         "tail: mc-SECRE"},
        {"the token but its last character, then dots", "tok=mc-SECRET-token-0123456789abcdefghijklmn...\n",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "tok=<redacted>...\n"},
        {"the token but its last character, then a word", "tok=mc-SECRET-token-0123456789abcdefghijklmn (cut)\n",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "tok=<redacted> (cut)\n"},
        {"the token but its last character, in quotes",
         "{\"accessToken\":\"mc-SECRET-token-0123456789abcdefghijklmn\"}\n",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "{\"accessToken\":\"<redacted>\"}\n"},
        {"the token but its first character", "tok=c-SECRET-token-0123456789abcdefghijklmno\n",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "tok=<redacted>\n"},
        {"half of the token from its middle", "x=SECRET-token-01234567 y", {"mc-SECRET-token-0123456789abcdefghijklmno"},
         "x=<redacted> y"},
        {"16 bytes of the token from its middle, less than half of it", "x=SECRET-token-012 y",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "x=<redacted> y"},
        {"15 bytes of the token from its middle stay", "x=SECRET-token-01 y",
         {"mc-SECRET-token-0123456789abcdefghijklmno"}, "x=SECRET-token-01 y"},
        {"a secret of 24 bytes: half of it goes", "x=abcdefghijkl y", {"abcdefghijklmnopqrstuvwx"}, "x=<redacted> y"},
        {"a secret of 24 bytes: less than half stays", "x=abcdefghijk y", {"abcdefghijklmnopqrstuvwx"},
         "x=abcdefghijk y"},
    };
    for (const auto& c : cases) expect_redacted_however_split(c.label, c.text, c.secrets, c.redacted);
}

// Text over the characters of a web token, the same in every run.
std::string token_like(std::size_t length) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::uint32_t seed = 1;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The
        // shift passes over the low bits, which in such a generator repeat after a few steps: the
        // lowest six come round every 64.
        seed = seed * 1664525u + 1013904223u;
        text += kAlphabet[(seed >> 16) % kAlphabet.size()];
    }
    return text;
}

// `line` with `eol` after every `width` bytes and at its end, as a console or a logger wraps it.
std::string wrapped(std::string_view line, std::size_t width, std::string_view eol) {
    std::string out;
    // The last piece may be shorter than `width`, and it gets its `eol` too. A length that is a
    // multiple of `width` adds no empty line: 400 bytes at 80 give five lines.
    for (std::size_t at = 0; at < line.size(); at += width) {
        out += line.substr(at, width);
        out += eol;
    }
    return out;
}

// A game that prints its own command line, wrapped, shows no line of the token: each line holds
// far less than half of it.
TEST(SecretRedactor, ATokenWrappedIntoLinesShowsNoLineOfIt) {
    // With 25 bytes before the token, 80 columns cut it into pieces of 55, four times 80, and 25
    // bytes; 199 columns cut it into 174, 199 and 27. All are under half of 400 but over 16 bytes,
    // so each must be redacted by itself. Changing these lengths could leave a piece too short to
    // be redacted.
    const std::string token = token_like(400);
    const std::string before = "Launching: --accessToken ";
    const std::string after = " --version 1.21";
    // Where the token's bytes stand, to tell what the output should be.
    const std::string stand_in(token.size(), '\x01');
    auto redacted_form = [](std::string text) {
        for (std::size_t at; (at = text.find('\x01')) != std::string::npos;) {
            text.replace(at, text.find_first_not_of('\x01', at) - at, "<redacted>");
        }
        return text;
    };
    struct Case {
        std::string label;
        std::string line;
        std::string line_with_stand_in;
    };
    std::vector<Case> cases;
    // 199 is one less than half the token, the widest line that still holds less than half of it.
    for (std::size_t width : {80u, 199u}) {
        for (std::string_view eol : {"\n", "\r\n"}) {
            const auto label = fmt::format("{} columns, {}", width, eol.size() == 1 ? "LF" : "CRLF");
            cases.push_back({label, wrapped(before + token + after, width, eol),
                             wrapped(before + stand_in + after, width, eol)});
        }
    }
    // 400 is five lines of 80: every line is a piece.
    cases.push_back({"80 columns, the token alone", wrapped(token, 80, "\n"), wrapped(stand_in, 80, "\n")});
    // Here the pieces are 150 and 250 bytes, one below half of the token and one above. Both go,
    // and the line end between them stays.
    cases.push_back({"a line end in the middle", token.substr(0, 150) + "\r\n" + token.substr(150) + "\n",
                     stand_in.substr(0, 150) + "\r\n" + stand_in.substr(150) + "\n"});
    for (const auto& c : cases) {
        expect_redacted_however_split(c.label, c.line, {token}, redacted_form(c.line_with_stand_in));
    }
}

TEST(GameLines, TheSplitterCutsAtLineFeedsAcrossReads) {
    // The empty chunk in the middle neither ends a line nor adds one.
    EXPECT_EQ(split_all({"one\ntw", "o\n", "", "thr", "ee"}),
              (std::vector<std::string>{"one\n", "two\n", "three"}));
    EXPECT_EQ(split_all({"\n\n"}), (std::vector<std::string>{"\n", "\n"}));
    EXPECT_TRUE(split_all({}).empty());
}

// The cap does not count the line feed: "xxxx\n" is five bytes under a cap of 4. A full piece
// therefore has to wait for the next byte, or the line feed arriving in the next read would become
// an empty line of its own.
TEST(GameLines, AnEndlessLineIsDeliveredInCappedPieces) {
    // 10 bytes of "x" against a cap of 4: three pieces, nothing held back.
    EXPECT_EQ(split_all({"xxxxxxxxxx"}, 4), (std::vector<std::string>{"xxxx", "xxxx", "xx"}));
    // A line of exactly the cap keeps its own line feed.
    EXPECT_EQ(split_all({"xxxx", "\nyy\n"}, 4), (std::vector<std::string>{"xxxx\n", "yy\n"}));
    // A character of two bytes is never split at the cap.
    const std::string e_acute = "\xC3\xA9";
    // A cut after four bytes would fall between the two bytes of the character, so the first piece
    // stops at three and the character moves whole into the next.
    const auto pieces = split_all({"xxx" + e_acute + "z"}, 4);
    EXPECT_EQ(pieces, (std::vector<std::string>{"xxx", e_acute + "z"}));

    LineSplitter splitter;
    std::vector<std::string> lines;
    // Three full pieces must come out of feed() itself, before finish(), which shows that a line
    // without end does not pile up in memory. Only the 5 bytes beyond them are left for finish().
    const std::string huge(kMaxGameLineBytes * 3 + 5, 'h');
    for (std::size_t at = 0; at < huge.size(); at += 8192) splitter.feed(std::string_view(huge).substr(at, 8192), lines);
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& l : lines) EXPECT_EQ(l.size(), kMaxGameLineBytes);
    EXPECT_EQ(splitter.finish(), std::string(5, 'h'));
}

// The texts of the lines the page receives when `raw` is the whole output of a game's stream.
std::vector<std::string> page_lines_of(const std::string& raw, std::vector<std::string> secrets) {
    // `raw` must fit in the pipe's buffer: nothing reads while it is written, so a larger one
    // would block the write for good.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    // The pipe holds the whole output at once, so it is written before anything reads it.
    const bool written = ::write(fds[1], raw.data(), raw.size()) == static_cast<ssize_t>(raw.size());
    ::close(fds[1]);
    // The write end is closed by now, so the reader meets the end of the file after the last byte
    // instead of waiting for more.
    EXPECT_TRUE(written);
    boost::asio::io_context io;
    testing::RecordingShell shell;
    auto channel = std::make_shared<GameLineChannel>();
    // The descriptor owns the read end from here on and closes it, so there is no close of fds[0].
    auto pipe = std::make_shared<boost::asio::posix::stream_descriptor>(io, fds[0]);
    boost::asio::co_spawn(io, read_game_stream(pipe, "out", GameLineChannel::Sender(channel), std::move(secrets)),
                          boost::asio::detached);
    boost::asio::co_spawn(io, forward_game_log(shell, "inst", std::make_shared<GameLogBuffer>(), channel),
                          boost::asio::detached);
    io.run();
    std::vector<std::string> texts;
    // The batches are flattened, so callers see the lines in order however they were grouped.
    for (const auto& [event, payload] : shell.events()) {
        for (const auto& line : payload["lines"]) texts.push_back(line["text"]);
    }
    return texts;
}

// A client that logs its own long command line cuts the line at the cap, and a secret may lie
// across the cut: no line, nor two lines read together, may hold it.
TEST(GameOutputReader, SecretsAreRedactedBeforeALongLineIsCut) {
    const std::string token = "mc-access-token-0123456789";
    // The token has 26 bytes and the code 17. If the line were cut before it was redacted, a token
    // starting 10 bytes before the cut would leave those 10 bytes at the end of a line, less than
    // half of it and so not redacted.
    const std::string code = "handoff-code-0123";
    // The secrets start at every place from wholly before the cut to wholly after it.
    for (std::size_t before = kMaxGameLineBytes - token.size() - 1; before <= kMaxGameLineBytes + 1; ++before) {
        const std::string padding(before, 'x');
        const auto lines = page_lines_of(padding + token + "\n" + padding + code + " end\n", {token, code});
        // Joining the lines takes the cuts out again, so a secret spread over two lines would show
        // up here although neither line holds it whole.
        std::string joined;
        for (const auto& line : lines) {
            EXPECT_LE(line.size(), kMaxGameLineBytes);
            joined += line;
        }
        EXPECT_EQ(joined, padding + "<redacted>" + padding + "<redacted> end") << before;
    }
}

// The channel and the forwarder, run on one thread with a shell that records events.
class Forwarding : public ::testing::Test {
protected:
    boost::asio::io_context io;
    testing::RecordingShell shell;
    std::shared_ptr<GameLogBuffer> buffer = std::make_shared<GameLogBuffer>();
    std::shared_ptr<GameLineChannel> channel = std::make_shared<GameLineChannel>(50);

    // The lambda captures nothing and takes the sender and the count as parameters. The coroutine
    // keeps its parameters in its own frame, while the lambda object is gone before the coroutine
    // first runs, so a capture would dangle.
    void send_lines(int count) {
        boost::asio::co_spawn(
            io,
            [](GameLineChannel::Sender sender, int n) -> boost::asio::awaitable<void> {
                // Each send is awaited before the next begins, which keeps the lines in order.
                for (int i = 0; i < n; ++i) {
                    GameLogLine line{"out", "line " + std::to_string(i)};
                    auto sending = sender.send(std::move(line));
                    co_await std::move(sending);
                }
            }(GameLineChannel::Sender(channel), count),
            boost::asio::detached);
    }

    // Coroutines spawned earlier only start in run(), so call send_lines() first. Once run() has
    // returned, the io_context would need a restart, so a test calls this once.
    void forward() {
        boost::asio::co_spawn(io, forward_game_log(shell, "inst", buffer, channel), boost::asio::detached);
        io.run();
    }
};

TEST_F(Forwarding, ManyLinesArriveOnceInOrderInBatchesOfAtMost400) {
    send_lines(6000);
    forward();
    // Counts on across the batches, so a line lost, repeated or out of order shows as a wrong
    // number at the first place it happens.
    std::size_t next = 0;
    for (const auto& [event, payload] : shell.events()) {
        ASSERT_EQ(event, "game://log");
        EXPECT_EQ(payload["instance_id"], "inst");
        EXPECT_LE(payload["lines"].size(), kLogBatchLines);
        // These 15 characters are the opening brace, the quoted key and its colon: the instance
        // comes first in the payload's text.
        EXPECT_EQ(payload.dump().substr(0, 15), R"({"instance_id":)");
        // Each line carries its place in the whole output, after the keys it had before.
        for (const auto& line : payload["lines"]) {
            ASSERT_EQ(line.dump(), fmt::format(R"({{"stream":"out","text":"line {0}","seq":{0}}})", next));
            ++next;
        }
    }
    EXPECT_EQ(next, 6000u);
    const auto kept = buffer->copy();
    ASSERT_EQ(kept.size(), GameLogBuffer::kMaxLines);
    EXPECT_EQ(kept.front().text, "line 0");
    EXPECT_EQ(kept.front().seq, 0u);
    EXPECT_EQ(kept[1].text, "line 1001");
    EXPECT_EQ(kept[1].seq, 1001u);
    EXPECT_EQ(kept.back().text, "line 5999");
    EXPECT_EQ(kept.back().seq, 5999u);
}

TEST_F(Forwarding, AGoneForwarderMakesSendsFailWithoutBlocking) {
    channel->close_receiver();
    // Starts as true, so the test also fails if no send ever gives a result. The coroutine writes
    // to it by reference, so it has to live until run() returns.
    bool sent = true;
    boost::asio::co_spawn(
        io,
        [](GameLineChannel::Sender sender, bool& result) -> boost::asio::awaitable<void> {
            // Each round overwrites the result, so what is checked at the end is the last send.
            for (int i = 0; i < 100; ++i) {
                GameLogLine line{"out", "x"};
                auto sending = sender.send(std::move(line));
                result = co_await std::move(sending);
            }
        }(GameLineChannel::Sender(channel), sent),
        boost::asio::detached);
    io.run();
    EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace vorn
