/*
 * Tests the two renderings of base::Error. display gives the message, with "(os error N)" added
 * for OS errors. description gives a debug form: a quoted, escaped string for text errors, Custom
 * { kind, error } for made errors, and Os { code, kind, message } for OS errors. OS expectations
 * are built from std::error_code::message at run time, so they follow the platform's own wording.
 * A death test checks what base::fatal writes for an Error.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/fatal.hpp"

namespace {

using base::Error;
using base::ErrorKind;

// The expected texts use the running platform's message, so the test holds wherever it is built.
std::string os_message(std::error_code code) {
  return code.message();
}

TEST(Error, DisplayAndDescription) {
  const std::error_code pipe = std::make_error_code(std::errc::broken_pipe);
  const std::error_code refused = std::make_error_code(std::errc::connection_refused);
  const std::error_code reset = asio::error::connection_reset;
  // EDOM has no named kind, so it maps to Uncategorized, as the case below expects.
  const std::error_code domain(EDOM, std::system_category());
  const struct {
    Error error;
    std::string display;
    std::string description;
  } cases[] = {
      {Error("BLOCK_PATH not found"), "BLOCK_PATH not found", R"("BLOCK_PATH not found")"},
      {Error("say \"hi\"\n"), "say \"hi\"\n", R"("say \"hi\"\n")"},
      {Error::make(base::ErrorKind::InvalidInput, "Invalid block number"), "Invalid block number",
       R"(Custom { kind: InvalidInput, error: "Invalid block number" })"},
      {Error::make(base::ErrorKind::TimedOut, "Timed out waiting for handshake response"),
       "Timed out waiting for handshake response",
       R"(Custom { kind: TimedOut, error: "Timed out waiting for handshake response" })"},
      {Error::make(base::ErrorKind::UnexpectedEof, "unexpected end of file"),
       "unexpected end of file",
       R"(Custom { kind: UnexpectedEof, error: "unexpected end of file" })"},
      {Error::make(base::ErrorKind::InvalidData, "x"), "x",
       R"(Custom { kind: InvalidData, error: "x" })"},
      {Error::make(base::ErrorKind::Other, "x"), "x", R"(Custom { kind: Other, error: "x" })"},
      {Error::from_os(pipe), os_message(pipe) + " (os error " + std::to_string(EPIPE) + ")",
       "Os { code: " + std::to_string(EPIPE) + ", kind: BrokenPipe, message: \"" +
           os_message(pipe) + "\" }"},
      {Error::from_os(refused),
       os_message(refused) + " (os error " + std::to_string(ECONNREFUSED) + ")",
       "Os { code: " + std::to_string(ECONNREFUSED) + ", kind: ConnectionRefused, message: \"" +
           os_message(refused) + "\" }"},
      // Asio's own system category is mapped by the error number.
      {Error::from_os(reset), os_message(reset) + " (os error " + std::to_string(ECONNRESET) + ")",
       "Os { code: " + std::to_string(ECONNRESET) + ", kind: ConnectionReset, message: \"" +
           os_message(reset) + "\" }"},
      {Error::from_os(domain), os_message(domain) + " (os error " + std::to_string(EDOM) + ")",
       "Os { code: " + std::to_string(EDOM) + ", kind: Uncategorized, message: \"" +
           os_message(domain) + "\" }"},
      {Error::from_errno(ENOENT), "No such file or directory (os error 2)",
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.description(), c.description);
  }
  // from_os keeps the error code it was given, so callers can still compare it.
  EXPECT_EQ(Error::from_os(std::make_error_code(std::errc::timed_out)).os_error,
            std::make_error_code(std::errc::timed_out));
  // A plain-text Error has kind Text, and equality compares kind as well as message, so the same
  // "a" made as Other differs.
  EXPECT_EQ(Error("a").kind, base::ErrorKind::Text);
  EXPECT_EQ(Error("a"), base::Error("a"));
  EXPECT_NE(Error("a"), Error::make(base::ErrorKind::Other, "a"));
}

TEST(ErrorDeathTest, FatalCheckOnAnErrorWritesItsDescription) {
  // The anchors require the whole output: reason, ": ", the error's description and one line end.
  EXPECT_DEATH(base::fatal("Failed to load settings", Error("BLOCK_PATH not found")),
               "^Failed to load settings: \"BLOCK_PATH not found\"\n$");
}

}  // namespace
