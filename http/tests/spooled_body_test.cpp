// Reply bodies held outside one string: the spooled body in memory and spilled to a temporary
// file, with its lead, read back in pieces of any size; and the pieces a reply is written in:
// the head with the first piece, the exact Content-Length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/reply.h"
#include "http/spooled_body.h"

namespace kavrel::http {
namespace {

std::string read_all(BodySource& source, std::size_t capacity) {
  std::string out, buffer(capacity, '\0');
  while (const std::size_t n = source.read(buffer.data(), buffer.size())) out.append(buffer, 0, n);
  return out;
}

// Text of `size` bytes that shows where each byte came from.
std::string pattern(std::size_t size, char first) {
  std::string text(size, first);
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

TEST(SpooledBody, ReadsBackLeadAndEveryAppendInOrder) {
  struct Case {
    const char* name;
    std::size_t memory_limit;
    std::vector<std::size_t> appends;
    bool spilled;
  };
  const Case cases[] = {
      {"empty", 16, {}, false},
      {"in memory", 1000, {10, 0, 990}, false},
      {"spills at the first byte over", 1000, {1000, 1}, true},
      {"spills at once", 0, {1}, true},
      {"large pieces after the spill", 100, {150, 70000, 3, 200000}, true},
  };
  for (const Case& c : cases) {
    for (std::size_t capacity : {1u, 7u, 65536u}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(capacity));
      SpooledBody body(c.memory_limit);
      std::string expected;
      char first = 'A';
      for (std::size_t size : c.appends) {
        const std::string piece = pattern(size, first++);
        body.append(piece);
        expected += piece;
      }
      body.set_lead("{lead}");
      expected = "{lead}" + expected;
      EXPECT_EQ(body.spilled(), c.spilled);
      EXPECT_EQ(body.size(), expected.size());
      EXPECT_EQ(read_all(body, capacity), expected);
    }
  }
}

TEST(HttpReplyWriter, SendsHeadWithFirstPieceAndExactLength) {
  for (std::size_t size : {0u, 10u, 65536u, 65537u, 300001u}) {
    SCOPED_TRACE(size);
    auto body = std::make_shared<SpooledBody>(1000);
    const std::string text = pattern(size, 'a');
    body->append(text);
    HttpReply reply(200, JSON_CONTENT_TYPE, "");
    reply.body_source = body;

    ReplyPieces pieces(reply);
    std::vector<std::string> writes;
    for (std::string_view piece; !(piece = pieces.next()).empty();) writes.emplace_back(piece);
    EXPECT_TRUE(pieces.next().empty());
    std::string all;
    for (const std::string& w : writes) {
      EXPECT_LE(w.size(), 65536u + 200u);  // a piece, the first one with the head
      all += w;
    }
    const std::string head = serialize_reply(reply);
    ASSERT_EQ(all.substr(0, head.size()), head);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(all.substr(head.size()), text);
    EXPECT_EQ(writes.size(), size <= 65536 ? 1u : 1u + (size - 1) / 65536);  // full pieces only
  }
}

TEST(HttpReplyWriter, AReplyWithoutSourceOrToHeadIsItsSerialisedBytes) {
  HttpReply plain(404, JSON_CONTENT_TYPE, "{\"status\": \"error\"}");
  HttpReply head(200, JSON_CONTENT_TYPE, "", false);
  auto body = std::make_shared<SpooledBody>(0);
  body->append("0123456789");
  head.body_source = body;
  for (const HttpReply* reply : {&plain, &head}) {
    ReplyPieces pieces(*reply);
    const std::string first(pieces.next());
    // The Date header may change between the two serialisations, so compare around it.
    const std::string expected = serialize_reply(*reply);
    EXPECT_EQ(first.size(), expected.size());
    EXPECT_EQ(first.substr(first.find("\r\nContent-Type")), expected.substr(expected.find("\r\nContent-Type")));
    EXPECT_TRUE(pieces.next().empty());
  }
}

}  // namespace
}  // namespace kavrel::http
