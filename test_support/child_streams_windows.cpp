// Windows: standard input, output and error in binary mode.
#include "test_support/child_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace kavrel::test_support {

void use_binary_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kavrel::test_support
