#include <iostream>

#include "platform/standardoutput.h"

namespace velkor::platform {

std::ostream& standardoutput() { return std::cout; }

}  // namespace velkor::platform
