// Reading the console one character at a time, which differs per platform.
#pragma once

namespace tavrel::platform::os {

// Reads one character from the C file descriptor: 1 when read, 0 at end of input, -1 on error.
int readCharacter(int fd, char &c);

}  // namespace tavrel::platform::os
