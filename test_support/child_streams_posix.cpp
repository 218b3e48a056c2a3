// POSIX streams carry bytes as they are: nothing to do.
#include "test_support/child_streams.h"

namespace kavrel::test_support {

void use_binary_streams() {}

}  // namespace kavrel::test_support
