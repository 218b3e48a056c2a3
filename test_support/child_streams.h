// The standard streams of the test child program: bytes as written, with no line-end
// translation (Windows' C runtime writes CR LF in text mode). Called once, first thing in main.
#pragma once

namespace kavrel::test_support {

void use_binary_streams();

}  // namespace kavrel::test_support
